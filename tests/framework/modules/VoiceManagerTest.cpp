// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "framework/modules/VoiceManager.h"

#include "framework/shell/LocalEvents.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace Vuvazi;

namespace
{
/** A module whose pool size and channel count a test chooses. */
class TestSynth : public InternalSynth
{
public:
    TestSynth(std::int64_t poolSize, std::int32_t outputs = 1, std::int32_t level = 0)
        : InternalSynth(nullptr, nullptr, "synth"), poolSize(poolSize), outputs(outputs), level(level)
    {
    }
    std::string getPluginKey() override { return "@TestSynth"; }
    std::string getPluginName() override { return "Test Synth"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return outputs; }
    std::int32_t getNumParameters() override { return 0; }
    std::string getParameterName(std::int32_t) override { return {}; }
    void parameterChanged(std::int32_t, float) override {}
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}
    // Level 1 cuts the manager down to one voice whatever the pool size says; PoolLimits checks
    // this with a pool of 8.
    std::int32_t getProcessingLevel() override { return level; }
    std::int64_t getVoicePoolSize() override { return poolSize; }

    std::int64_t poolSize;
    std::int32_t outputs;
    std::int32_t level;
};

/** A voice that adds its velocity / 100 to its channels and ends after a set number of renders. */
class TestVoice : public IVoiceWithFadeout
{
public:
    explicit TestVoice(InternalSynth* synth) : IVoiceWithFadeout(synth) {}
    std::int32_t getNumChannels() override { return channels; }
    // Adds to what the channel already holds: 1 per voice in the first channel, 2 in the second.
    // Two mono voices therefore leave 2 in each frame from offset to offset + frames - 1, and
    // frames outside that range stay untouched.
    bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        ++renders;
        for (std::int32_t c = 0; c < channels; ++c)
            for (std::int32_t i = 0; i < frames; ++i)
                outputs[c][offset + i] += static_cast<float>(c + 1);
        // A negative count never ends the voice. With 2 the first render leaves 1 and returns
        // true, the second leaves 0 and returns false, which tells the manager to take the voice
        // back.
        return rendersLeft < 0 || --rendersLeft > 0;
    }
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        // The base handles the release first; the velocity and the count are then noted for the
        // tests.
        IVoiceWithFadeout::noteOff(channel, note, velocity);
        releaseVelocity = velocity;
        ++releases;
    }
    void reset() override { ++resets; }

    std::int32_t channels = 1;
    // Nothing here restores this when the voice is lent again, so a reused voice keeps what its
    // last note left, and a test that depends on it sets it after starting the note.
    int rendersLeft = -1;
    int renders = 0;
    int releases = 0;
    int resets = 0;
    // A velocity is an unsigned byte, so -1 can only mean that no release has arrived.
    int releaseVelocity = -1;
};

struct VoiceManagerFixture : ::testing::Test
{
    // Builds a new synth and gives it a new manager. Calling it again destroys the earlier synth,
    // so voices and manager pointers taken before that must not be used any more.
    void make(std::int64_t poolSize, std::int32_t outputs = 1)
    {
        synth = std::make_unique<TestSynth>(poolSize, outputs);
        manager = new VoiceManager<TestVoice>(synth.get());
        synth->setVoiceManager(manager);
    }
    // Gives null when the pool has no voice left. The cast holds because the manager's pool is
    // made of TestVoices.
    TestVoice* start(std::uint8_t note, std::uint8_t velocity = 100, std::int8_t channel = 0)
    {
        return static_cast<TestVoice*>(manager->noteOn(note, velocity, channel, nullptr));
    }

    std::unique_ptr<TestSynth> synth;
    // Borrowed: the synth owns the manager, and the pointer is good only until the synth or its
    // manager is replaced.
    VoiceManager<TestVoice>* manager = nullptr;
};

/** A manager that counts how often its voice limit is reached. */
class CountingManager : public VoiceManager<TestVoice>
{
public:
    using VoiceManager::VoiceManager;
    void onVoiceLimitReached(IVoice*) override { ++limitReached; }
    int limitReached = 0;
};
} // namespace

// The capacity is the pool size, and the voice limit is half of it rounded down but at least 1: 8
// gives 4, 3 gives 1, and 1 stays 1.
TEST_F(VoiceManagerFixture, PoolLimits)
{
    struct Case
    {
        std::int64_t pool;
        std::int32_t limit;
    };
    for (const Case c : {Case{8, 4}, Case{1, 1}, Case{3, 1}, Case{256, 128}})
    {
        SCOPED_TRACE(c.pool);
        TestSynth s(c.pool);
        VoiceManager<TestVoice> m(&s);
        EXPECT_EQ(m.getCapacity(), c.pool);
        EXPECT_EQ(m.getVoiceLimit(), c.limit);
    }
    // At processing level 1 the pool of 8 shrinks to a single voice, while the channel count still
    // follows the two outputs.
    TestSynth mono(8, 2, 1);
    VoiceManager<TestVoice> single(&mono);
    EXPECT_EQ(single.getCapacity(), 1);
    EXPECT_EQ(single.getNumChannels(), 2);
}

TEST_F(VoiceManagerFixture, NinthNoteOfAPoolOfEightIsDropped)
{
    synth = std::make_unique<TestSynth>(8);
    // Kept in a local because the hook counter is only on this type; the fixture's own manager
    // pointer stays null in this test.
    auto* counting = new CountingManager(synth.get());
    synth->setVoiceManager(counting);
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(counting->noteOn(static_cast<std::uint8_t>(60 + i), 100, 0, nullptr), nullptr);
    // The limit of 4 only raises the hook and refuses nothing. The fifth to the eighth note still
    // start, which makes four calls; the ninth finds the pool empty, gets null and adds no call.
    EXPECT_EQ(counting->noteOn(70, 100, 0, nullptr), nullptr);
    EXPECT_EQ(counting->getNumActiveVoices(), 8);
    EXPECT_EQ(counting->limitReached, 4); // from the fifth note on
    // Younger voices carry larger start stamps.
    EXPECT_LT(counting->getActiveVoice(0)->startOrder, counting->getActiveVoice(7)->startOrder);
}

TEST_F(VoiceManagerFixture, VelocitiesThatStartReleased)
{
    struct Case
    {
        std::uint8_t velocity;
        bool held;
        int releaseVelocity;
    };
    // The release velocity is 256 minus the start velocity, kept to eight bits: 200 gives 56, 128
    // gives 128, and 0 wraps round to 0. A velocity of 100 starts a held voice with no release at
    // all, and the voice keeps the velocity it was given.
    for (const Case c : {Case{100, true, -1}, Case{0, false, 0}, Case{200, false, 56}, Case{128, false, 128}})
    {
        SCOPED_TRACE(int(c.velocity));
        make(4);
        TestVoice* v = start(60, c.velocity);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->held, c.held);
        EXPECT_EQ(v->releaseVelocity, c.releaseVelocity);
        EXPECT_EQ(v->velocity, c.velocity);
    }
}

// With the pedal down a note-off clears held at once but only stores its velocity; lifting the
// pedal delivers the stored releases. The pedal belongs to one channel, so the same key on channel
// 1 stays held throughout.
TEST_F(VoiceManagerFixture, SustainDefersReleases)
{
    make(8);
    TestVoice* a = start(60);
    TestVoice* b = start(60); // the same key twice under the pedal
    TestVoice* c = start(62);
    TestVoice* other = start(60, 100, 1);
    manager->setSustain(0, true);
    // One note-off reaches both voices that play key 60 on this channel, which is why a and b
    // later report the same 40.
    manager->noteOff(60, 40, 0);
    manager->noteOff(62, 0, 0);
    for (TestVoice* v : {a, b, c})
    {
        EXPECT_FALSE(v->held);
        EXPECT_EQ(v->releases, 0);
    }
    EXPECT_EQ(a->pendingReleaseVelocity, 40);
    EXPECT_EQ(c->pendingReleaseVelocity, 1); // a zero release still waits for the pedal
    EXPECT_TRUE(other->held);

    // Pressing a pedal that is already down must not be taken for a change and deliver what is
    // waiting.
    manager->setSustain(0, true); // no change
    EXPECT_EQ(a->releases, 0);
    manager->setSustain(0, false);
    EXPECT_EQ(a->releaseVelocity, 40);
    EXPECT_EQ(b->releaseVelocity, 40);
    EXPECT_EQ(c->releaseVelocity, 1);
    // A second press and lift finds nothing left to deliver, so the count stays at 1.
    manager->setSustain(0, true);
    manager->setSustain(0, false);
    EXPECT_EQ(a->releases, 1); // each deferred release is delivered once
    EXPECT_EQ(other->releases, 0);
    // A release is stamped later than the start of its voice.
    EXPECT_GT(b->releaseOrder, b->startOrder);

    // Valid channels run from 0 to 15; -1 and 16 are the nearest numbers on either side and have
    // to be ignored without touching a pedal.
    manager->setSustain(-1, true); // no pedal outside the sixteen channels
    manager->setSustain(16, true);
    EXPECT_FALSE(manager->isSustainDown(-1));
}

TEST_F(VoiceManagerFixture, AllNotesOff)
{
    make(8);
    TestVoice* a = start(60, 100, 0);
    TestVoice* b = start(61, 100, 3);
    // Ends one channel only, with release velocity 127; the -1 further down stands for all
    // channels.
    manager->allNotesOff(3);
    EXPECT_EQ(a->releases, 0);
    EXPECT_EQ(b->releaseVelocity, 127);
    manager->allNotesOff(-1);
    EXPECT_EQ(a->releaseVelocity, 127);
    EXPECT_EQ(b->releases, 2); // held plays no part
}

TEST_F(VoiceManagerFixture, MonoVoicesAreCopiedIntoEveryChannel)
{
    make(4, 2);
    // Filled with 9 so that cleared frames can be told from untouched ones.
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    float* outputs[] = {left.data(), right.data()};
    // With no voice playing the call answers false, yet it still clears the outputs, as the zeros
    // in the right buffer show.
    EXPECT_FALSE(manager->processReplacing(nullptr, outputs, 0, 8));
    EXPECT_EQ(right, std::vector<float>(8, 0.0f)); // nothing rendered, nothing copied

    start(60);
    start(61);
    // Two voices add 1 each to the first channel, giving 2 in frames 2 to 5, and that channel is
    // copied to the second output. The zeros around them were left by the first call, since this
    // one touches only its own four frames.
    EXPECT_TRUE(manager->processReplacing(nullptr, outputs, 2, 4));
    const std::vector<float> expected{0, 0, 2, 2, 2, 2, 0, 0};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(right, expected);
}

// Voices with fewer channels than the module has outputs are repeated over the rest: output 2
// takes channel 0 and output 3 takes channel 1.
TEST_F(VoiceManagerFixture, TwoChannelVoicesIntoFourOutputs)
{
    make(2, 4);
    start(60)->channels = 2;
    std::vector<std::vector<float>> buffers(4, std::vector<float>(4, 0.0f));
    float* outputs[] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
    manager->processReplacing(nullptr, outputs, 0, 4);
    EXPECT_EQ(buffers[2], buffers[0]);
    EXPECT_EQ(buffers[3], buffers[1]);
    // The two channels hold 1 and 2. Without this check four silent or four equal buffers would
    // pass as well.
    EXPECT_NE(buffers[0], buffers[1]);
}

TEST_F(VoiceManagerFixture, FinishedAndStoppedVoicesGoBackToThePool)
{
    make(4);
    std::vector<float> out(16, 0.0f);
    float* outputs[] = {out.data()};
    TestVoice* finishing = start(60);
    // Survives the first pass and ends in the second, so the active count goes from 3 to 2 when
    // the stopped voice is dropped, and then to 1.
    finishing->rendersLeft = 2;
    TestVoice* stopped = start(61);
    stopped->stopRequested = true;
    start(62);
    manager->renderVoices(nullptr, outputs, 0, 16);
    EXPECT_EQ(stopped->renders, 0); // dropped without being rendered
    EXPECT_EQ(manager->getNumActiveVoices(), 2);
    manager->renderVoices(nullptr, outputs, 0, 16);
    EXPECT_EQ(manager->getNumActiveVoices(), 1);
    EXPECT_EQ(manager->getNumFreeVoices(), 3);

    // Called with true, the voices are counted only after the next render pass, which must find
    // nothing left to sound and have all four back in the pool.
    manager->stopAllVoices(true);
    EXPECT_TRUE(manager->renderVoices(nullptr, outputs, 0, 16) == false);
    EXPECT_EQ(manager->getNumFreeVoices(), 4);

    TestVoice* removed = start(63);
    // Takes the voice out of the active list at once, without waiting for a render.
    removed->remove();
    EXPECT_EQ(manager->getNumActiveVoices(), 0);
    manager->releaseVoice(removed); // not lent out: nothing changes
    EXPECT_EQ(manager->getNumFreeVoices(), 4);
    // Reaches voices that lie in the pool too: this one was given back before the call. The count
    // of exactly 1 also shows that lending and returning it did not reset it.
    manager->resetVoices();
    EXPECT_EQ(removed->resets, 1);
    // Pool indices run from 0 to 3 here. One past the end gives null, and so does asking for an
    // active voice when none is playing.
    EXPECT_NE(manager->getPoolVoice(3), nullptr);
    EXPECT_EQ(manager->getPoolVoice(4), nullptr);
    EXPECT_EQ(manager->getActiveVoice(0), nullptr);
    EXPECT_EQ(manager->getLastActiveVoice(), nullptr);
}

TEST_F(VoiceManagerFixture, FadingVoicesAreCounted)
{
    make(4);
    std::vector<float> out(4, 0.0f);
    float* outputs[] = {out.data()};
    // This voice's render never advances its fade, so the voice is still fading when the pass
    // looks at it and is the one counted among the two.
    start(60)->startFadeOut(1.0f / 128.0f);
    start(61);
    manager->renderVoices(nullptr, outputs, 0, 4);
    EXPECT_EQ(manager->getFadingVoices(), 1);
}

TEST(VoiceFade, SquareLawRampEndsOnThe129thCall)
{
    TestVoice voice(nullptr);
    voice.markAllocated();
    voice.startFadeOut(voice.defaultFadeStep);
    EXPECT_TRUE(voice.isFadingOut());
    for (int i = 1; i <= 128; ++i)
    {
        const float expected = (128.0f - i) / 128.0f;
        ASSERT_FLOAT_EQ(voice.nextFadeGain(), expected * expected) << i;
        ASSERT_FALSE(voice.isFinished()) << i;
    }
    EXPECT_EQ(voice.nextFadeGain(), 0.0f);
    EXPECT_TRUE(voice.isFadedOut());
    EXPECT_TRUE(voice.isFinished());

    voice.markAllocated(); // a new note starts unfaded
    EXPECT_FALSE(voice.isFinished());
    // A step of 0 means silence at once, without any call for a gain.
    voice.startFadeOut(0.0f);
    EXPECT_TRUE(voice.isFadedOut());

    // Clears the finished fade-out first. The fade-in of 0.25 then gives 0.0625, 0.25, 0.5625 and
    // 1, and stays at 1 once it has arrived and stopped counting as fading.
    voice.resetFade();
    voice.startFadeIn(0.25f);
    EXPECT_TRUE(voice.isFadingIn());
    for (float g : {0.25f, 0.5f, 0.75f, 1.0f, 1.0f})
        EXPECT_FLOAT_EQ(voice.nextFadeGain(), g * g);
    EXPECT_FALSE(voice.isFadingIn());
}

namespace
{
/** A voice without a fade: it derives from IVoice alone. */
class PlainVoice : public IVoice
{
public:
    using IVoice::IVoice;
    std::int32_t getNumChannels() override { return 1; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
};
} // namespace

TEST(VoiceFade, AVoiceIsFadingOutOnlyWhileItsOwnFadeOutRuns)
{
    struct Case
    {
        const char* name;
        float outStep; // below 0: no fade-out started
        float inStep;  // below 0: no fade-in started
        int steps;
        bool fading;
    };
    // A step of 0.25 needs four calls to reach 0 and a fifth to be done, so one call leaves the
    // voice fading and five leave it faded out. A fade-in and a finished fade-out both count as
    // not fading out.
    const Case cases[] = {
        {"fresh", -1.0f, -1.0f, 0, false},     {"fading out", 0.25f, -1.0f, 1, true},
        {"faded out", 0.25f, -1.0f, 5, false}, {"silenced at once", 0.0f, -1.0f, 0, false},
        {"fading in", -1.0f, 0.25f, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestVoice voice(nullptr);
        voice.markAllocated();
        if (c.inStep >= 0.0f) voice.startFadeIn(c.inStep);
        if (c.outStep >= 0.0f) voice.startFadeOut(c.outStep);
        for (int i = 0; i < c.steps; ++i)
            voice.nextFadeGain();
        // Render loops hold voices as IVoice pointers, so the base type has to give the same
        // answer as the voice's own type.
        const IVoice& asVoice = voice;
        EXPECT_EQ(voice.isFadingOut(), c.fading);
        EXPECT_EQ(asVoice.isFadingOut(), c.fading);
    }
    // A voice without a fade never fades out, whatever its fields hold.
    PlainVoice plain(nullptr);
    plain.stopRequested = true;
    plain.held = true;
    EXPECT_FALSE(plain.isFadingOut());
}

// A pool of one at level 1, rendered through renderPass. The count is set anew by each pass: 0
// before the fade starts and 1 after it.
TEST(VoiceManagerRenderPass, TheOneVoicePassCountsItsFadeOut)
{
    TestSynth mono(1, 1, 1);
    auto* manager = new VoiceManager<TestVoice>(&mono);
    mono.setVoiceManager(manager);
    std::vector<float> out(4, 0.0f);
    float* outputs[] = {out.data()};
    auto* voice = static_cast<TestVoice*>(manager->noteOn(60, 100, 0, nullptr));
    ASSERT_NE(voice, nullptr);
    manager->renderPass(nullptr, outputs, 0, 4);
    EXPECT_EQ(manager->getFadingVoices(), 0);
    voice->startFadeOut(1.0f / 128.0f);
    manager->renderPass(nullptr, outputs, 0, 4);
    EXPECT_EQ(manager->getFadingVoices(), 1);
}

namespace
{
/** A parent voice that logs what its children tell it. */
class ParentVoice : public TestVoice
{
public:
    using TestVoice::TestVoice;
    void childVoiceAttached(IVoice*) override { log += "a"; }
    void childVoiceDetached(IVoice*) override { log += "d"; }
    // One letter per call in the order the calls arrive, so a single comparison checks both their
    // number and their order.
    std::string log;
};
} // namespace

TEST_F(VoiceManagerFixture, LinkedVoicesTellTheirParent)
{
    make(2);
    // Lives on this function's stack and is gone before the fixture's synth, so its child has to
    // be detached before the test returns.
    ParentVoice parent(nullptr);
    IVoice* child = synth->startLinkedVoice(60, 100, 2, &parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parentVoice, &parent);
    synth->stopLinkedVoice(child);
    EXPECT_FALSE(child->held);
    // Called with false, the voices go back at once. The child leaves its parent on the way, which
    // adds the "d" and clears its pointer.
    manager->stopAllVoices(false);
    EXPECT_EQ(parent.log, "ad");
    EXPECT_EQ(child->parentVoice, nullptr);
    // Lends a voice without starting a note: one of the two leaves the pool and stays out until
    // releaseVoice returns it.
    IVoice* taken = synth->takePoolVoice();
    EXPECT_NE(taken, nullptr);
    EXPECT_EQ(manager->getNumFreeVoices(), 1);
    manager->releaseVoice(taken);
}

TEST_F(VoiceManagerFixture, SteadyRenderingAllocatesNothing)
{
    make(64, 2);
    std::vector<float> left(128), right(128);
    float* outputs[] = {left.data(), right.data()};
    // Read after the pool and the buffers exist, so only what the blocks themselves allocate can
    // count.
    const long allocationsBefore = TestSupport::allocationCount();
    // Each note lasts three renders, so at most 24 voices play at a time and the pool of 64 never
    // runs dry. The pedal goes down in even blocks and up in odd ones, which brings deferred and
    // delivered releases into the measured run.
    for (int block = 0; block < 100; ++block)
    {
        for (int n = 0; n < 8; ++n)
        {
            TestVoice* v = start(static_cast<std::uint8_t>(36 + (block + n) % 48));
            if (v != nullptr) v->rendersLeft = 3;
        }
        manager->noteOff(40, 64, 0);
        manager->setSustain(0, block % 2 == 0);
        manager->processReplacing(nullptr, outputs, 0, 128);
    }
    EXPECT_EQ(TestSupport::allocationCount() - allocationsBefore, 0);
}

namespace
{
/** A parent voice that also logs a child that ends while still attached to it. */
class WatchingParent : public ParentVoice
{
public:
    using ParentVoice::ParentVoice;
    // The letter must not turn up where voices are detached before they are destroyed.
    void childVoiceDestroyed(IVoice*) override { log += "x"; }
};

/** A voice that counts how many of its kind are alive. */
class CountedVoice : public TestVoice
{
public:
    explicit CountedVoice(InternalSynth* synth) : TestVoice(synth) { ++alive; }
    ~CountedVoice() override { --alive; }
    // Shared by all managers of this voice type, so a test can expect 0 only once the managers it
    // made are gone.
    static inline int alive = 0;
};

/** A voice that asks for more alignment than the default allocation gives. */
class alignas(64) WideVoice : public TestVoice
{
public:
    using TestVoice::TestVoice;
    // Makes the voice own some wide data, so overlapping storage has something to run into.
    float lanes[16] = {};
};

/** A voice larger than a piece of a pool's storage. */
class BigVoice : public TestVoice
{
public:
    using TestVoice::TestVoice;
    float history[6000] = {};
};

/** Checks that the pool's voices are distinct, aligned for V and fully in place. */
template <class V> void expectVoicesInPlace(std::int64_t pool)
{
    // Writes a different number into each voice in one loop and reads them back in another, so
    // voices that overlap would spoil each other's number. The addresses are also checked against
    // the alignment and, once sorted, for their distance.
    SCOPED_TRACE(pool);
    TestSynth s(pool);
    VoiceManager<V> m(&s);
    std::vector<std::uintptr_t> addresses;
    for (std::int64_t i = 0; i < pool; ++i)
    {
        auto* voice = static_cast<V*>(m.getPoolVoice(i));
        ASSERT_NE(voice, nullptr);
        const auto address = reinterpret_cast<std::uintptr_t>(voice);
        EXPECT_EQ(address % alignof(V), 0u);
        addresses.push_back(address);
        voice->rendersLeft = static_cast<int>(i); // every voice's memory is its own
    }
    // The pool does not promise rising addresses, so they are sorted before neighbours are
    // compared.
    std::sort(addresses.begin(), addresses.end());
    for (std::size_t i = 1; i < addresses.size(); ++i)
        EXPECT_GE(addresses[i] - addresses[i - 1], sizeof(V));
    for (std::int64_t i = 0; i < pool; ++i)
        EXPECT_EQ(static_cast<V*>(m.getPoolVoice(i))->rendersLeft, static_cast<int>(i));
}
} // namespace

// Two of the five voices are lent to a parent when the manager is taken away. Teardown has to
// detach those first and only then destroy the voices.
TEST(VoiceManagerStorage, EveryVoiceEndsOnceAfterTheLentOnesLeaveTheirParents)
{
    TestSynth s(5);
    s.setVoiceManager(new VoiceManager<CountedVoice>(&s));
    // The pool builds all its voices up front, before any note is played.
    EXPECT_EQ(CountedVoice::alive, 5);
    WatchingParent parent(nullptr);
    ASSERT_NE(s.startLinkedVoice(60, 100, 0, &parent), nullptr);
    ASSERT_NE(s.startLinkedVoice(62, 100, 0, &parent), nullptr);
    // Setting null drops the manager, and the pool goes with it.
    s.setVoiceManager(nullptr);
    // Both children were detached before any voice ended: the parent never saw one end.
    EXPECT_EQ(parent.log, "aadd");
    EXPECT_EQ(CountedVoice::alive, 0);
}

TEST(VoiceManagerStorage, VoicesKeepTheirAlignmentSideBySide)
{
    // Pools of one piece and of many, and voices larger than a piece.
    for (const std::int64_t pool : {1, 3, 64, 1000})
        expectVoicesInPlace<WideVoice>(pool);
    for (const std::int64_t pool : {1, 5})
        expectVoicesInPlace<BigVoice>(pool);
}

// The answer turns true with the first voice lent and stays so after the voice is back; only a new
// manager starts from false. Pedal moves and note-offs on an idle pool do not count.
TEST_F(VoiceManagerFixture, APoolTellsWhetherItEverLentAVoice)
{
    make(4);
    EXPECT_FALSE(manager->hasLentVoices());
    manager->setSustain(0, true);
    manager->allNotesOff(-1);
    EXPECT_FALSE(manager->hasLentVoices());
    // Lent and given back still counts: the voice may have changed meanwhile.
    IVoice* taken = synth->takePoolVoice();
    ASSERT_NE(taken, nullptr);
    manager->releaseVoice(taken);
    EXPECT_TRUE(manager->hasLentVoices());

    make(4);
    EXPECT_FALSE(manager->hasLentVoices());
    ASSERT_NE(start(60), nullptr);
    manager->stopAllVoices(false);
    EXPECT_TRUE(manager->hasLentVoices());
    // A note refused by a full pool lends nothing.
    TestSynth empty(0);
    VoiceManager<TestVoice> none(&empty);
    EXPECT_EQ(none.noteOn(60, 100, 0, nullptr), nullptr);
    EXPECT_FALSE(none.hasLentVoices());
}

namespace
{
/** A voice whose output shows the order the voices rendered in: it halves what the channel
    holds and adds its note; it ends after a set number of renders (never when negative). */
class OrderVoice : public IVoiceWithFadeout
{
public:
    explicit OrderVoice(InternalSynth* synth) : IVoiceWithFadeout(synth) {}
    std::int32_t getNumChannels() override { return channels; }
    bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        // The halving makes the result depend on the order. On an empty channel, note 40 and then
        // 50 give 40 and then 20 + 50 = 70, while 50 and then 40 give 25 + 40 = 65. A plain sum
        // would be 90 either way.
        for (std::int32_t c = 0; c < channels; ++c)
            for (std::int32_t i = 0; i < frames; ++i)
                outputs[c][offset + i] = outputs[c][offset + i] * 0.5f + static_cast<float>(note + c);
        return rendersLeft < 0 || --rendersLeft > 0;
    }
    std::int32_t channels = 1;
    int rendersLeft = -1;
};

/** Renders with renderPass, or with a copy of the render loop as it was before renderPass. */
class PassManager : public VoiceManager<OrderVoice>
{
public:
    using VoiceManager::VoiceManager;
    bool renderAsBefore(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
    {
        std::int64_t n = activeCount;
        if (n <= 0)
        {
            // An empty pass has to clear the count, or a fade from the last pass would go on being
            // reported.
            fadingVoices = 0;
            return false;
        }
        std::int64_t fading = 0;
        std::int32_t channelsWritten = 0;
        std::int64_t position = 0;
        while (position < n)
        {
            IVoice* voice = active[position];
            // Counted before the voice renders, so a fading voice that ends or is dropped in this
            // very pass is still included.
            if (voice->isFadingOut()) ++fading;
            // The last voice looked at decides this number, even when it is dropped without
            // rendering.
            channelsWritten = voice->getNumChannels();
            if (voice->stopRequested || !voice->render(inputs, outputs, offset, frames))
            {
                // After the removal the same position is looked at again, because the last active
                // voice has moved into the gap. Advancing here would skip that voice for the whole
                // pass.
                releaseVoice(voice);
                removeActiveAt(position);
                n = activeCount;
                continue;
            }
            ++position;
        }
        return finishRender(outputs, offset, frames, channelsWritten, fading);
    }
};

/** A manager of its own render: renderPass must reach the override. */
class OwnRenderManager : public IVoiceManager
{
public:
    OwnRenderManager() : IVoiceManager(1, 1) {}
    bool renderVoices(float**, float**, std::int32_t, std::int32_t) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};
} // namespace

// Drives two equal managers through the same random steps, one rendering with renderPass and the
// other with the loop kept above. After each step the buffers, counts and order of voices must
// agree exactly.
TEST(VoiceManagerRenderPass, RendersAsTheLoopItReplacesOverRandomVoices)
{
    std::uint32_t seed = 86u;
    const auto next = [&seed](std::uint32_t range)
    {
        // The fixed seed makes a failing round repeatable. The low eight bits are dropped because
        // in a generator of this kind they repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        const std::int64_t pool = 1 + next(5);
        const std::int32_t outputs = 1 + static_cast<std::int32_t>(next(3));
        // One round in four runs at level 1, where the pool holds a single voice whatever size was
        // drawn.
        const std::int32_t level = next(4) == 0 ? 1 : 0;
        TestSynth synthA(pool, outputs, level);
        TestSynth synthB(pool, outputs, level);
        auto* a = new PassManager(&synthA);
        auto* b = new PassManager(&synthB);
        synthA.setVoiceManager(a);
        synthB.setVoiceManager(b);
        // The largest offset is 15 and the largest frame count 32, so rendering reaches at most
        // frame 47 minus 1 and stays inside the 48.
        std::vector<std::vector<float>> bufA(static_cast<std::size_t>(outputs), std::vector<float>(48, 0.0f));
        std::vector<std::vector<float>> bufB = bufA;
        std::vector<float*> outA, outB;
        for (std::int32_t c = 0; c < outputs; ++c)
        {
            outA.push_back(bufA[static_cast<std::size_t>(c)].data());
            outB.push_back(bufB[static_cast<std::size_t>(c)].data());
        }
        for (int step = 0; step < 40; ++step)
        {
            // Of ten numbers, three start a note, one stops a voice, one fades a voice and the
            // other five render. Stop and fade turn into a render when nothing is playing.
            const std::uint32_t what = next(10);
            if (what < 3)
            {
                const auto note = static_cast<std::uint8_t>(40 + next(30));
                const std::int32_t channels = 1 + static_cast<std::int32_t>(next(3));
                // Runs from -1 to 4: -1 never ends, and both 0 and 1 end with the first render.
                const int renders = static_cast<int>(next(6)) - 1;
                for (PassManager* m : {a, b})
                    if (auto* voice = static_cast<OrderVoice*>(m->noteOn(note, 100, 0, nullptr)))
                    {
                        // A voice writes to as many output pointers as it has channels, so the
                        // number is capped at the outputs that exist.
                        voice->channels = std::min(channels, outputs);
                        voice->rendersLeft = renders;
                    }
            }
            else if (what == 3 && a->activeVoiceCount() > 0)
            {
                const std::int64_t i = next(static_cast<std::uint32_t>(a->activeVoiceCount()));
                a->getActiveVoice(i)->stopRequested = true;
                b->getActiveVoice(i)->stopRequested = true;
            }
            else if (what == 4 && a->activeVoiceCount() > 0)
            {
                const std::int64_t i = next(static_cast<std::uint32_t>(a->activeVoiceCount()));
                // The voice's render does not advance the fade, so it goes on being counted as
                // fading until the voice leaves.
                static_cast<OrderVoice*>(a->getActiveVoice(i))->startFadeOut(1.0f / 4.0f);
                static_cast<OrderVoice*>(b->getActiveVoice(i))->startFadeOut(1.0f / 4.0f);
            }
            else
            {
                const std::int32_t offset = static_cast<std::int32_t>(next(16));
                // May be 0, so passes without a single frame are compared as well.
                const std::int32_t frames = static_cast<std::int32_t>(next(33));
                const bool ranA = a->renderPass(nullptr, outA.data(), offset, frames);
                const bool ranB = b->renderAsBefore(nullptr, outB.data(), offset, frames);
                ASSERT_EQ(ranA, ranB);
            }
            // Compares whole buffers, which also catches a write outside the frames of this pass.
            ASSERT_EQ(bufA, bufB) << step;
            ASSERT_EQ(a->activeVoiceCount(), b->activeVoiceCount());
            ASSERT_EQ(a->getFadingVoices(), b->getFadingVoices());
            ASSERT_EQ(a->getNumFreeVoices(), b->getNumFreeVoices());
            for (std::int64_t i = 0; i < a->activeVoiceCount(); ++i)
                ASSERT_EQ(a->getActiveVoice(i)->note, b->getActiveVoice(i)->note) << i;
        }
    }
}

TEST(VoiceManagerRenderPass, AManagerWithItsOwnRenderIsCalledThroughIt)
{
    OwnRenderManager own;
    float sample = 0.0f;
    float* outputs[] = {&sample};
    // The override answers true and counts its calls, so both the passed-on result and the single
    // call are checked.
    EXPECT_TRUE(own.renderPass(nullptr, outputs, 0, 1));
    EXPECT_EQ(own.calls, 1);
}

TEST_F(VoiceManagerFixture, VoicesLeaveAndReturnInTheOrderOfTheWalksTheyReplace)
{
    // Voices come and go in a random order, by notes, removals (some of voices not playing),
    // renders that end some and a stop of all. A model of the walks that found a voice in the
    // active list and among the lent-out ones of the pool says where every voice stands: the
    // next free voice to be taken (reused voices carry what their last note left) and the order
    // of the active list must be the model's after every step.
    constexpr std::int64_t size = 16;
    make(size);
    // The model of the pool: entries below free are at home and those from free up are lent out.
    // The next voice to leave is the one at free - 1.
    std::vector<IVoice*> items;
    for (std::int64_t i = 0; i < size; ++i)
        items.push_back(manager->getPoolVoice(i));
    std::int64_t free = size;
    std::vector<IVoice*> active;
    // Swaps the voice with the first lent entry and then moves the border past it. With free at 13
    // and the voice at 15, entries 13 and 15 change places and free becomes 14. A voice that is
    // not lent is not found, and nothing changes.
    const auto give = [&](IVoice* voice)
    {
        for (std::int64_t i = free; i < size; ++i)
            if (items[static_cast<std::size_t>(i)] == voice)
            {
                std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(free)]);
                ++free;
                return;
            }
    };
    const auto removeAt = [&](std::size_t position)
    {
        // The last voice fills the gap, so the order is not kept: removing position 1 from a, b,
        // c, d leaves a, d, c.
        active[position] = active.back();
        active.pop_back();
    };
    std::vector<float> out(4, 0.0f);
    float* outputs[] = {out.data()};
    std::uint32_t seed = 159u;
    const auto next = [&seed](std::uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 4000; ++step)
    {
        SCOPED_TRACE(step);
        // Seven of sixteen numbers start a note, four remove a voice, four render and one stops
        // all. Starts are the most frequent, so the pool of 16 fills up and refusals occur too.
        const std::uint32_t what = next(16);
        if (what < 7)
        {
            IVoice* started = start(static_cast<std::uint8_t>(next(128)));
            // Looks up the expected voice while free still has its old value. With nothing free
            // the manager has to answer null.
            ASSERT_EQ(started, free > 0 ? items[static_cast<std::size_t>(free - 1)] : nullptr);
            if (started != nullptr)
            {
                // Lending moves no entry: lowering the border is enough to turn the voice just
                // taken into the first lent one.
                --free;
                active.push_back(started);
            }
        }
        else if (what < 11)
        {
            // Any voice of the pool, playing or not: one that is not playing is left alone.
            IVoice* voice = items[next(static_cast<std::uint32_t>(size))];
            const auto found = std::find(active.begin(), active.end(), voice);
            // The model changes only for a voice that is playing, but remove is called either way,
            // so the manager itself has to leave an idle voice alone.
            if (found != active.end())
            {
                give(voice);
                removeAt(static_cast<std::size_t>(found - active.begin()));
            }
            voice->remove();
        }
        else if (what < 15)
        {
            // A count of 1 ends the voice in the coming render and -1 keeps it, so the model knows
            // beforehand which voices will go.
            for (IVoice* voice : active)
                static_cast<TestVoice*>(voice)->rendersLeft = next(3) == 0 ? 1 : -1;
            // Walks as the render does: after a removal the voice moved into the gap is examined
            // at the same position. Another order of returns would leave the pool entries arranged
            // differently.
            for (std::size_t position = 0; position < active.size();)
            {
                if (static_cast<TestVoice*>(active[position])->rendersLeft == 1)
                {
                    give(active[position]);
                    removeAt(position);
                    continue;
                }
                ++position;
            }
            manager->renderVoices(nullptr, outputs, 0, 4);
        }
        else
        {
            // Returned in the order of the active list, since each return swaps entries and so
            // settles which voice is lent next.
            for (IVoice* voice : active)
                give(voice);
            active.clear();
            manager->stopAllVoices(false);
        }
        ASSERT_EQ(manager->getNumFreeVoices(), free);
        ASSERT_EQ(manager->activeVoiceCount(), static_cast<std::int64_t>(active.size()));
        // Compares all entries, lent ones included, so a wrong swap shows in the step that made it
        // and not only when the voice is next taken.
        for (std::int64_t i = 0; i < size; ++i)
            ASSERT_EQ(manager->getPoolVoice(i), items[static_cast<std::size_t>(i)]) << "pool entry " << i;
        for (std::size_t i = 0; i < active.size(); ++i)
            ASSERT_EQ(manager->getActiveVoice(static_cast<std::int64_t>(i)), active[i]) << "active " << i;
    }
}
