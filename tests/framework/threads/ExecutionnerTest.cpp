/*
 * Checks the life of process-wide singletons: built on first use, then destroyed newest first, or
 * singly when destroyExecutionners() is given an instance. The test types write to lifeLog when
 * they are built and destroyed, so its text shows the order of events. Fake plugin pointers drive
 * the instance tracker, itself one of these singletons, and untracking the last of them tears
 * everything down. The singletons outlive a single test, so the fixture clears them before and
 * after.
 */
#include "framework/threads/Executionner.h"
#include "framework/shell/VstInstancesTracker.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vuvazi;

namespace
{
std::string lifeLog;

// The letter makes every instantiation a separate type, and so a separate singleton with its own
// mark in the log.
template <char Name> struct Singleton
{
    Singleton() { lifeLog += std::string("+") + Name; }
    virtual ~Singleton() { lifeLog += std::string("-") + Name; }
};
using A = Singleton<'A'>;
using B = Singleton<'B'>;
using C = Singleton<'C'>;

/** Makes A while it is being built, so A is registered first and goes last. */
struct Builder
{
    Builder()
    {
        Executionner<A>::getInstance();
        lifeLog += "+D";
    }
    ~Builder() { lifeLog += "-D"; }
};

VstPlugin* fakePlugin(int i)
{
    // Gives distinct non-null values, such as 0x2000 for 2. No object lives there, so the pointer
    // may be compared but not followed.
    return reinterpret_cast<VstPlugin*>(static_cast<uintptr_t>(0x1000 * i));
}

class Singletons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the clearing of the log, because destructors that run here still write to
        // it.
        destroyExecutionners(nullptr);
        lifeLog.clear();
    }
    void TearDown() override { destroyExecutionners(nullptr); }
};
} // namespace

TEST_F(Singletons, CreatedOnceOnFirstUse)
{
    A* a = Executionner<A>::getInstance();
    EXPECT_EQ(Executionner<A>::getInstance(), a);
    EXPECT_EQ(lifeLog, "+A");
    EXPECT_EQ(getExecutionnerCount(), 1u);
}

TEST_F(Singletons, LastInstanceTearsDownNewestFirst)
{
    // Tracking the first plugin creates the tracker, which makes it the oldest entry and so the
    // last to go.
    VstInstancesTracker::trackInstance(fakePlugin(1));
    VstInstancesTracker::trackInstance(fakePlugin(2));
    Executionner<B>::getInstance();
    Executionner<Builder>::getInstance();
    Executionner<C>::getInstance();
    EXPECT_EQ(lifeLog, "+B+A+D+C");

    EXPECT_FALSE(VstInstancesTracker::untrackInstance(fakePlugin(1)));
    EXPECT_EQ(lifeLog, "+B+A+D+C");
    EXPECT_TRUE(VstInstancesTracker::untrackInstance(fakePlugin(2)));
    // The exact reverse of creation. Builder goes before the A it made, so its destructor could
    // still use that instance.
    EXPECT_EQ(lifeLog, "+B+A+D+C-C-D-A-B");
    EXPECT_EQ(getExecutionnerCount(), 0u);
    EXPECT_EQ(Executionner<VstInstancesTracker>::getInstanceIfExists(), nullptr);

    // A new shell starts from a clean process: the tracker is the first entry again.
    VstInstancesTracker::trackInstance(fakePlugin(3));
    EXPECT_EQ(getExecutionnerCount(), 1u);
    Executionner<A>::getInstance();
    destroyExecutionners(Executionner<VstInstancesTracker>::getInstanceIfExists());
    // Two entries existed, the tracker and A. Naming the tracker removes it alone.
    EXPECT_EQ(getExecutionnerCount(), 1u);
    EXPECT_NE(Executionner<A>::getInstanceIfExists(), nullptr);
}

TEST_F(Singletons, UntrackedShellWithOthersAliveChangesNothing)
{
    VstInstancesTracker::trackInstance(fakePlugin(1));
    Executionner<A>::getInstance();
    // Plugin 1 is still tracked, so removing an unknown pointer returns false and tears nothing
    // down.
    EXPECT_FALSE(VstInstancesTracker::untrackInstance(fakePlugin(9)));
    EXPECT_EQ(lifeLog, "+A");
    EXPECT_TRUE(VstInstancesTracker::untrackInstance(fakePlugin(1)));
    EXPECT_EQ(lifeLog, "+A-A");
    // A shell that was never entered, with none left: the teardown runs all the same.
    Executionner<B>::getInstance();
    EXPECT_TRUE(VstInstancesTracker::untrackInstance(fakePlugin(2)));
    EXPECT_EQ(lifeLog, "+A-A+B-B");
}

TEST_F(Singletons, DestroyingOneKeepsTheOrderOfTheOthers)
{
    Executionner<A>::getInstance();
    B* b = Executionner<B>::getInstance();
    Executionner<C>::getInstance();
    destroyExecutionners(b);
    EXPECT_EQ(lifeLog, "+A+B+C-B");
    EXPECT_EQ(Executionner<B>::getInstanceIfExists(), nullptr);
    // Null means everything that is left, still newest first: C and then A, with the gap left by B
    // making no difference.
    destroyExecutionners(nullptr);
    EXPECT_EQ(lifeLog, "+A+B+C-B-C-A");
}
