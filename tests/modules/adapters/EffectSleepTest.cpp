// Wrapped library effects told of silence: every effect at 48 kHz runs twice, once as a module (the
// adapter flags silent pieces, and an effect whose tail has run out sleeps) and once as a twin
// whose effect is driven directly with a zero flag word, as the adapter used to. Noise, then
// silence, then noise again from the middle of a block: the module must sound as the twin until it
// sleeps, the twin must be silent for as long as the module sleeps (no tail lost), and the module
// must wake on the very block the signal returns, its onset on the twin's frame.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "modules/adapters/AdapterModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::int32_t blockFrames = 128;
constexpr std::int32_t blocksPerSecond = 375;
/** Where the second burst starts inside its block. */
constexpr std::int32_t wakeFrame = 37;
/** Below -100 dBFS: what a twin may still give while the module sleeps. */
constexpr float lostTailLimit = 1e-5f;

/** The first frame at or after from whose magnitude exceeds the library's silence threshold. */
std::int32_t firstAudible(const std::vector<float>& left, const std::vector<float>& right, std::int32_t from)
{
    for (std::int32_t i = from; i < static_cast<std::int32_t>(left.size()); ++i)
        if (std::fabs(left[i]) > 1e-6f || std::fabs(right[i]) > 1e-6f) return i;
    return -1;
}

struct Outcome
{
    float differenceAwake = 0.0f;
    float twinWhileAsleep = 0.0f;
    int sleepingBlocks = 0;
    bool wokeOnTime = false;
    float wakeBlockBeforeOnset = 0.0f;
    std::int32_t onset = -1;
    std::int32_t twinOnset = -1;
};

class Pair
{
public:
    Pair(Reru::ReruTarnEffectBase& module, Reru::ReruTarnEffectBase& twin, std::uint32_t seed)
        : module(module), twin(twin), random(seed), left(blockFrames), right(blockFrames),
          twinLeft(blockFrames), twinRight(blockFrames)
    {
    }

    /** One block of noise from frame from on (silence before it), or of silence. */
    void fill(bool noise, std::int32_t from = 0)
    {
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (std::int32_t i = 0; i < blockFrames; ++i)
        {
            const bool on = noise && i >= from;
            left[i] = on ? uniform(random) : 0.0f;
            right[i] = on ? uniform(random) : 0.0f;
        }
        twinLeft = left;
        twinRight = right;
    }

    void render()
    {
        float* channels[] = {left.data(), right.data()};
        module.processReplacing(channels, channels, 0, blockFrames);
        module.controlTick();
        // The twin: the same effect, the same song position, never told of silence.
        float* twinChannels[] = {twinLeft.data(), twinRight.data()};
        Duzar::Ruzave::vqStreamInfo& info = twin.getStreamInfo();
        info.position = twinPosition;
        std::int64_t flags = 0;
        twin.getWrappedEffect().process(twinChannels, twinChannels, blockFrames, &flags, 0);
        twinPosition += static_cast<double>(blockFrames) * info.beatsPerSample;
        twin.controlTick();
    }

    float largestDifference() const
    {
        float d = 0.0f;
        for (std::int32_t i = 0; i < blockFrames; ++i)
            d = std::max({d, std::fabs(left[i] - twinLeft[i]), std::fabs(right[i] - twinRight[i])});
        return d;
    }
    float twinPeak() const
    {
        float p = 0.0f;
        for (std::int32_t i = 0; i < blockFrames; ++i)
            p = std::max({p, std::fabs(twinLeft[i]), std::fabs(twinRight[i])});
        return p;
    }

    Outcome run()
    {
        Outcome o;
        for (int b = 0; b < blocksPerSecond / 4; ++b)
        {
            fill(true);
            render();
            o.differenceAwake = std::max(o.differenceAwake, largestDifference());
        }
        // Silence until the module has slept for a second, or 40 seconds (the delays count their
        // whole line before they sleep, and only once their echoes are silent).
        bool slept = false;
        for (int b = 0; b < 40 * blocksPerSecond && o.sleepingBlocks < blocksPerSecond; ++b)
        {
            fill(false);
            render();
            if (module.isEffectAsleep())
            {
                slept = true;
                ++o.sleepingBlocks;
                o.twinWhileAsleep = std::max(o.twinWhileAsleep, twinPeak());
            }
            else if (!slept)
                o.differenceAwake = std::max(o.differenceAwake, largestDifference());
        }
        fill(true, wakeFrame);
        render();
        o.wokeOnTime = !module.isEffectAsleep();
        for (std::int32_t i = 0; i < wakeFrame; ++i)
            o.wakeBlockBeforeOnset =
                std::max({o.wakeBlockBeforeOnset, std::fabs(left[i]), std::fabs(right[i])});
        std::vector<float> heard[4];
        for (int b = 0; b < blocksPerSecond / 2 && (o.onset < 0 || o.twinOnset < 0); ++b)
        {
            for (auto* pair : {&left, &right, &twinLeft, &twinRight})
                heard[pair - &left].insert(heard[pair - &left].end(), pair->begin(), pair->end());
            o.onset = firstAudible(heard[0], heard[1], wakeFrame);
            o.twinOnset = firstAudible(heard[2], heard[3], wakeFrame);
            fill(true);
            render();
        }
        return o;
    }

private:
    Reru::ReruTarnEffectBase& module;
    Reru::ReruTarnEffectBase& twin;
    std::mt19937 random;
    std::vector<float> left, right, twinLeft, twinRight;
    double twinPosition = 0.0;
};

class EffectSleep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reru::registerAdapterModules();
        setup = std::make_unique<AdapterTest::AdapterSetup>();
        setup->engine.hub.sampleRate = 48000.0f;
    }

    Reru::ReruTarnEffectBase* add(const char* key, const std::string& uid)
    {
        return dynamic_cast<Reru::ReruTarnEffectBase*>(setup->engine.instrument->addEffect(key, uid));
    }

    std::unique_ptr<AdapterTest::AdapterSetup> setup;
};

/** Keys whose checks differ, and why. */
struct Exception
{
    const char* key;
    /** Draws on the library's shared random source while it plays: the module and its twin
        interleave the draws, so they are compared by level, not sample by sample. */
    bool random;
    /** Kept awake by the module: it would still play after its tail countdown. */
    bool keptAwake;
    /** Works in frames or cycles whose phase the sleep keeps: its first output after waking may
        come at another point of the window or cycle than the twin's. */
    bool framed;
};
constexpr Exception exceptions[] = {
    {"@TarnTapeDelay", true, false, false},   {"@TarnModReverb", true, false, false},
    {"@TarnVinyl", true, true, false},        {"@TarnVinylNoise", true, false, false},
    {"@TarnVocalDoubler", true, true, false}, {"@TarnMaximizer", false, true, false},
    {"@TarnMultiChorus", false, true, false}, {"@TarnDimensionChorus", false, true, false},
    {"@TarnPitchShift", false, false, true},  {"@TarnSpectral", false, false, true},
    {"@TarnHalfSpeed", false, false, true},
};

TEST_F(EffectSleep, EveryWrappedEffectKeepsItsTailSleepsAndWakesOnTheFrame)
{
    std::uint32_t seed = 86;
    int sleepers = 0;
    for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
    {
        if (row.missing != nullptr) continue;
        SCOPED_TRACE(row.key);
        Exception rule{row.key, false, false, false};
        for (const Exception& e : exceptions)
            if (std::string(e.key) == row.key) rule = e;
        Reru::ReruTarnEffectBase* module = add(row.key, "a");
        Reru::ReruTarnEffectBase* twin = add(row.key, "b");
        ASSERT_NE(module, nullptr);
        ASSERT_NE(twin, nullptr);
        Pair pair(*module, *twin, ++seed);
        const Outcome o = pair.run();
        if (!rule.random)
        {
            EXPECT_EQ(o.differenceAwake, 0.0f) << "told of silence, it sounds otherwise";
        }
        if (rule.keptAwake)
        {
            EXPECT_EQ(o.sleepingBlocks, 0);
        }
        EXPECT_LE(o.twinWhileAsleep, lostTailLimit) << "slept through its tail";
        EXPECT_TRUE(o.wokeOnTime);
        if (o.sleepingBlocks > 0)
        {
            ++sleepers;
            EXPECT_LE(o.wakeBlockBeforeOnset, lostTailLimit);
        }
        if (!rule.framed)
        {
            EXPECT_EQ(o.onset, o.twinOnset);
        }
        setup->engine.instrument->effects.removeAllPlugins();
    }
    // Most of the library keeps the protocol; the demo's plate and echo must be among them.
    EXPECT_GE(sleepers, 60);
}

TEST_F(EffectSleep, TheDemosPlateAndEchoSleepOnceTheirTailsEnd)
{
    for (const char* key : {"@TarnDattorroReverb", "@TarnDelay"})
    {
        SCOPED_TRACE(key);
        Reru::ReruTarnEffectBase* module = add(key, "a");
        Reru::ReruTarnEffectBase* twin = add(key, "b");
        ASSERT_NE(module, nullptr);
        ASSERT_NE(twin, nullptr);
        Pair pair(*module, *twin, 7);
        const Outcome o = pair.run();
        EXPECT_GT(o.sleepingBlocks, 0);
        EXPECT_LE(o.twinWhileAsleep, 2e-6f);
        EXPECT_TRUE(o.wokeOnTime);
        EXPECT_EQ(o.onset, wakeFrame);
        EXPECT_EQ(o.twinOnset, wakeFrame);
        setup->engine.instrument->effects.removeAllPlugins();
    }
}
} // namespace
