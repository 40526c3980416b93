// plume-sanitize: thread
#include "framework/Registry.h"
#include "framework/modules/TimestampUid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vuvazi;

namespace
{
struct Object
{
    // registerName takes this by reference and writes the final, possibly renamed, key back into
    // it.
    std::string uid;
};

using InstrumentRegistry = Registry<Object*>;

InstrumentRegistry makeInstrumentRegistry()
{
    InstrumentRegistry registry;
    registry.renamer = appendUnderscore;
    return registry;
}

/** A manual clock: it reads a set time, and a sleep moves it on instead of waiting. */
struct ManualClock
{
    std::chrono::system_clock::time_point now;
    std::chrono::milliseconds slept{0};
    int sleeps = 0;

    TimestampUidGenerator makeGenerator()
    {
        // Both functions capture this, so the clock must outlive the generator and must not be
        // moved.
        return TimestampUidGenerator([this] { return now; },
                                     [this](std::chrono::milliseconds d)
                                     {
                                         now += d;
                                         slept += d;
                                         ++sleeps;
                                     });
    }
};

std::chrono::system_clock::time_point utc(int year, int month, int day, int h, int m, int s, int ms = 0)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever the time zone setting is, unlike mktime.
    return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

class TimestampUid : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The timestamps are formatted in local time, so the zone is fixed to make them match what
        // utc() builds. tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
} // namespace

TEST(Registry, TakenUidsGetUnderscores)
{
    auto registry = makeInstrumentRegistry();
    Object a{"u"}, b{"u"}, c{"u"}, d{"u"};
    for (Object* o : {&a, &b, &c})
        registry.registerName(o->uid, o);
    EXPECT_EQ(a.uid, "u");
    EXPECT_EQ(b.uid, "u_");
    EXPECT_EQ(c.uid, "u__");
    EXPECT_EQ(registry.lookup("u_"), &b);

    EXPECT_TRUE(registry.unregisterName("u_"));
    EXPECT_FALSE(registry.unregisterName("u_"));
    // Every request starts from the asked key, so the gap left by b is filled: "u" is taken, "u_"
    // is free, and "u___" is never tried.
    registry.registerName(d.uid, &d);
    EXPECT_EQ(d.uid, "u_");
    EXPECT_EQ(registry.lookup("u"), &a);
}

TEST(Registry, ManyObjectsAskingForOneUidAreNamedAsOneByOneWouldBe)
{
    // The walk along each renaming chain is cut short; the names must be those of the full walk,
    // whatever leaves the registry meanwhile and whichever key of a chain is asked for.
    for (const bool withStems : {false, true})
    {
        SCOPED_TRACE(withStems ? "removals forget their own chains" : "removals forget every chain");
        auto registry = makeInstrumentRegistry();
        if (withStems) registry.stemOf = withoutTrailingUnderscores;
        std::map<std::string, Object*> reference;
        // The plain full walk, used as the reference: add underscores until the key is free.
        const auto referenceName = [&reference](std::string key)
        {
            while (reference.count(key) != 0)
                key += "_";
            return key;
        };
        std::vector<std::unique_ptr<Object>> objects;
        // A fixed seed repeats the same sequence of steps, so a failing step number can be
        // reproduced and both passes see the same rolls.
        std::srand(7);
        for (int step = 0; step < 1200; ++step)
        {
            const int roll = std::rand() % 10;
            // Roughly one step in ten removes a random entry, which opens gaps inside the chains.
            // With nothing to remove, the step registers "u" instead.
            if (roll == 0 && !reference.empty())
            {
                auto victim = std::next(reference.begin(), std::rand() % static_cast<int>(reference.size()));
                // Done before the erase below, which would invalidate victim.
                ASSERT_TRUE(registry.unregisterName(victim->first));
                reference.erase(victim);
                continue;
            }
            // Most requests start at "u", some in the middle of its chain at "u__", and some on a
            // second chain, so a remembered position for one key must not be applied wrongly to
            // another.
            const std::string asked = roll == 1 ? "u__" : roll == 2 ? "v" : roll == 3 ? "v_" : "u";
            objects.push_back(std::make_unique<Object>(Object{asked}));
            const std::string expected = referenceName(asked);
            registry.registerName(objects.back()->uid, objects.back().get());
            reference[expected] = objects.back().get();
            ASSERT_EQ(objects.back()->uid, expected) << "step " << step;
        }
        EXPECT_EQ(registry.names, reference);
        // Must forget the remembered chain positions along with the names, or the next "u" would
        // be renamed although it is free.
        registry.clear();
        Object again{"u"};
        registry.registerName(again.uid, &again);
        EXPECT_EQ(again.uid, "u");
    }
}

TEST(Registry, KeysCompareByteForByte)
{
    auto registry = makeInstrumentRegistry();
    Object upper{"Osc"}, lower{"osc"}, instrument{"@ReruInstrument"}, module{"@ReruInstrument"};
    // Case matters, so "Osc" and "osc" do not collide. The two equal keys do, and the later one is
    // renamed.
    for (Object* o : {&upper, &lower, &instrument, &module})
        registry.registerName(o->uid, o);
    EXPECT_EQ(upper.uid, "Osc");
    EXPECT_EQ(lower.uid, "osc");
    EXPECT_EQ(module.uid, "@ReruInstrument_");
    EXPECT_EQ(registry.lookup("OSC"), nullptr);
}

TEST(Registry, WithoutRenamerATakenKeyIsLeftAlone)
{
    Registry<Object*> registry;
    Object a{"k"}, b{"k"};
    registry.registerName(a.uid, &a);
    registry.registerName(b.uid, &b);
    // The second object is not entered and its uid is not touched, so a caller sees the clash only
    // by looking the key up.
    EXPECT_EQ(b.uid, "k");
    EXPECT_EQ(registry.lookup("k"), &a);
    EXPECT_EQ(registry.names.size(), 1u);
}

TEST_F(TimestampUid, FormatsLocalTimeAsFourteenDigits)
{
    // Single digits are padded with zeros, and the 999 milliseconds are dropped rather than
    // rounded up to the next second.
    EXPECT_EQ(formatTimestamp(utc(2026, 3, 7, 4, 5, 9, 999)), "20260307040509");
    EXPECT_EQ(formatTimestamp(utc(1999, 12, 31, 23, 59, 59)), "19991231235959");
}

TEST_F(TimestampUid, NeverRepeatsTheLastText)
{
    struct Case
    {
        int startMs; // where in the second the first call falls
        int expectedSleeps;
    };
    // The counts fit sleeps of 500 ms. From 0 the clock reads 500 and then 1000, so two are
    // needed; from 400 it reads 900 and then 1400, again two. From 600 one sleep reaches 1100,
    // which is already the next second.
    for (const auto& c : {Case{0, 2}, Case{400, 2}, Case{600, 1}, Case{999, 1}})
    {
        SCOPED_TRACE(c.startMs);
        ManualClock clock;
        clock.now = utc(2026, 1, 2, 3, 4, 5, c.startMs);
        auto generator = clock.makeGenerator();
        EXPECT_EQ(generator.make(), "20260102030405");
        EXPECT_EQ(generator.make(), "20260102030406");
        EXPECT_EQ(clock.sleeps, c.expectedSleeps);
    }
}

TEST_F(TimestampUid, ComparesOnlyWithTheLastText)
{
    ManualClock clock;
    clock.now = utc(2026, 1, 2, 3, 4, 5);
    auto generator = clock.makeGenerator();
    EXPECT_EQ(generator.make(), "20260102030405");
    clock.now = utc(2026, 1, 2, 3, 4, 7);
    EXPECT_EQ(generator.make(), "20260102030407");
    clock.now = utc(2026, 1, 2, 3, 4, 5); // clock set back: an earlier text may come again
    // The last text was the one ending in 07, so the earlier one is returned again without a
    // sleep. Uniqueness therefore does not hold across a clock that is set back.
    EXPECT_EQ(generator.make(), "20260102030405");
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(TimestampUid, FailingSleepGivesARandomNumber)
{
    // The time never moves, so the second call is bound to repeat the text and needs the sleep,
    // which throws.
    TimestampUidGenerator generator([] { return utc(2026, 1, 2, 3, 4, 5); },
                                    [](std::chrono::milliseconds) { throw std::runtime_error("no sleep"); });
    EXPECT_EQ(generator.make(), "20260102030405");
    const std::string fallback = generator.make();
    EXPECT_FALSE(fallback.empty());
    // The fallback must still consist of digits alone. Its value is random and so is not compared.
    EXPECT_EQ(fallback.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(TimestampUid, ProcessWideGeneratorTakesAnInjectedClock)
{
    ManualClock clock;
    clock.now = utc(2030, 6, 1, 12, 0, 0);
    auto& generator = TimestampUidGenerator::processWide();
    // The clock has no lock of its own, so the generator has to call these functions from one
    // thread at a time. Time moves only by sleeping, so the second caller finds the same second
    // and has to wait it out.
    generator.setTimeSource([&] { return clock.now; }, [&](std::chrono::milliseconds d) { clock.now += d; });
    // Two threads asking at once still get distinct uids.
    std::string first, second;
    std::thread t([&] { first = makeTimestampUid(); });
    second = makeTimestampUid();
    // The thread writes first, so it must have ended before first is read.
    t.join();
    EXPECT_NE(first, second);
    // The generator outlives this test, and its functions refer to the local clock, so they are
    // replaced before the clock goes out of scope.
    generator.setTimeSource({}, {});
}
