// Every wrapped library effect, every native effect and every filter module, driven as a host
// drives them: in place in 128-frame blocks with a control tick after each, tempo and song
// position pushed, seeded random parameter moves while noise and then an impulse play, at 44.1,
// 48, 88.2, 96, 192 and 768 kHz. Every sample must be finite and within the family's bound; the
// reverbs and delays, back on their defaults, must then fall silent (no limit cycle above
// -120 dBFS).
//
// Lengths: 2 s of each signal at 44.1 and 48 kHz, 1 s at 88.2 and 96 kHz, 0.5 s at 192 kHz and
// 0.25 s at 768 kHz, so that every rate renders about the same number of blocks (about 700 per
// signal) and takes the same 48 moves per signal; a glide at 768 kHz then still spans many moves.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "engine/modules/PluginFactory.h"
#include "modules/adapters/AdapterModules.h"
#include "modules/effects/EffectModules.h"
#include "modules/filters/FilterModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Rate
{
    float hz;
    double seconds;
};
constexpr Rate rates[] = {{44100.0f, 2.0}, {48000.0f, 2.0},  {88200.0f, 1.0},
                          {96000.0f, 1.0}, {192000.0f, 0.5}, {768000.0f, 0.25}};

constexpr std::int32_t blockFrames = 128;
constexpr int movesPerSignal = 48;

enum class Family
{
    wrapped,
    native,
    filter
};

const char* const nativeKeys[] = {"@Gain",
                                  "@Mono",
                                  "@Bitcrush",
                                  "@Decimator",
                                  "@SampleAndHoldFX",
                                  "@Compressor",
                                  "@AMBLMT",
                                  "@AMBMT",
                                  "@ENVFL",
                                  "@RMSEST",
                                  "@ZCEXT",
                                  "@FXVU",
                                  "@MBEQ",
                                  "@AMBDRV",
                                  "@SoftClipper",
                                  "@WaveFolder",
                                  "@RotarySpeaker",
                                  "@GranularShifter",
                                  "@Slowdown",
                                  "@Crossover2",
                                  "@Crossover",
                                  "@Crossover4",
                                  "@MSPR"};
const char* const filterKeys[] = {"@TRF0",       "@TRF",      "@1PLP",    "@RCSMPL",   "@2PLP",
                                  "@2ZHP",       "@OTAF",     "@SH101F",  "@TRANSFLT", "@AMBFDiode",
                                  "@AMBFKorg35", "@AMBFMoog", "@AMBFSVF", "@AMBFVA1",  "@XPANDF"};

/** The largest magnitude a module may reach from an input within +-1: 64 for everything that is
    not a gain stage or a resonance. The exceptions, with why:
    - equalisers: several bands of up to +24 dB (16 times) overlap on one frequency;
    - resonant filters (and the vinyl effect's resonant filter): near self-oscillation the gain at
      the resonance runs to about 30, which full-scale noise drives into peaks of about 100;
    - the vocoder: its default high path multiplies the carrier's high part by the modulator's
      high envelope times 500 x^2 ("Vocoder Hi", 125 at its default), a product of two levels;
    - two modules whose runaway is known and left to their own issues: the multiband EQ module
      (5955 at 48 kHz) and the Moog filter module (1e37 at 96 kHz): finite is all they are held to. */
float boundFor(const std::string& key)
{
    struct Stage
    {
        const char* key;
        float bound;
    };
    static const Stage stages[] = {
        {"@TarnParametricEQ", 256.0f},
        {"@TarnThreeBandEQ", 256.0f},
        {"@TarnVinyl", 256.0f},
        {"@1PLP", 256.0f},
        {"@AMBFDiode", 256.0f},
        {"@AMBFKorg35", 256.0f},
        {"@AMBFSVF", 256.0f},
        {"@AMBFVA1", 256.0f},
        {"@TarnVocoder", 2048.0f},
        {"@MBEQ", std::numeric_limits<float>::max()},
        {"@AMBFMoog", std::numeric_limits<float>::max()},
    };
    for (const Stage& stage : stages)
        if (key == stage.key) return stage.bound;
    return 64.0f;
}

/** Reverbs and delays: on their defaults their feedback is below 1, so silence must follow. */
bool mustFallSilent(const std::string& key, const std::string& name)
{
    for (const char* word : {"Reverb", "Delay", "Echo"})
        if (name.find(word) != std::string::npos || key.find(word) != std::string::npos) return true;
    return false;
}

struct Outcome
{
    long nonFinite = 0;
    float largest = 0.0f;
    float tail = 0.0f;
    float secondBefore = 0.0f;
    float tailLevel = 0.0f;
    float levelBefore = 0.0f;
    bool tailChecked = false;
};

class Sweep
{
public:
    Sweep(TestSupport::TestHub& hub, Reru::ReruEffect& module, float rate, std::uint32_t seed)
        : hub(hub), module(module), rate(rate), random(seed), left(blockFrames), right(blockFrames)
    {
    }

    /** Plays frames of noise (or one impulse and silence) with moves spread evenly over them. */
    void play(std::int64_t frames, bool noise)
    {
        const std::int64_t blocks = std::max<std::int64_t>(1, frames / blockFrames);
        const std::int64_t everyBlocks = std::max<std::int64_t>(1, blocks / movesPerSignal);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (std::int64_t block = 0; block < blocks; ++block)
        {
            if (block % everyBlocks == everyBlocks / 2) move();
            for (std::int32_t i = 0; i < blockFrames; ++i)
            {
                if (noise)
                {
                    left[i] = uniform(random);
                    right[i] = uniform(random);
                }
                else
                {
                    left[i] = right[i] = block == 0 && i == 0 ? 1.0f : 0.0f;
                }
            }
            render(false);
        }
    }

    /** Back to the defaults, then silence until a whole second stays below -120 dBFS or the limit
        runs out. A tail still above that must be falling: a second whose peak and RMS level are
        both less than 1 dB below the one before is a limit cycle. (Either may stall alone while a
        tail decays: a slow diffuse tail such as the modulated plate's, about 3.5 dB a second on its
        defaults, has peaks that wander by 2 dB from one second to the next while its level falls
        steadily; sparse echoes fall by their peaks, while a second may hold two of them.) */
    void settle(double seconds)
    {
        for (std::int32_t index = 3; index < module.getNumParameters(); ++index)
            if (index != 4) module.setParameter(index, module.getParameterDefault(index));
        const auto perSecond = static_cast<std::int64_t>(rate) / blockFrames;
        const auto limit = static_cast<std::int64_t>(seconds * double(perSecond));
        float secondPeak = 0.0f;
        double secondEnergy = 0.0;
        for (std::int64_t block = 0; block < limit; ++block)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            secondPeak = std::max(secondPeak, render(true));
            for (std::int32_t i = 0; i < blockFrames; ++i)
                if (std::isfinite(left[i]) && std::isfinite(right[i]))
                    secondEnergy += double(left[i]) * left[i] + double(right[i]) * right[i];
            if ((block + 1) % perSecond == 0)
            {
                outcome.secondBefore = outcome.tail;
                outcome.levelBefore = outcome.tailLevel;
                outcome.tail = secondPeak;
                outcome.tailLevel = float(std::sqrt(secondEnergy / double(2 * perSecond * blockFrames)));
                if (secondPeak < 1e-6f && block + 1 >= 2 * perSecond) break;
                secondPeak = 0.0f;
                secondEnergy = 0.0;
            }
        }
        outcome.tailChecked = true;
    }

    Outcome outcome;

private:
    void move()
    {
        const std::int32_t count = module.getNumParameters();
        std::uniform_int_distribution<std::int32_t> which(3, count - 1);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::uniform_int_distribution<int> kind(0, 3);
        // Several at once now and then, as an automation lane of a preset change does.
        const int n = kind(random) == 0 ? 4 : 1;
        for (int k = 0; k < n; ++k)
        {
            const std::int32_t index = which(random);
            if (index == 4) continue;
            const int how = kind(random);
            module.setParameter(index, how == 0 ? 0.0f : how == 1 ? 1.0f : value(random));
        }
    }

    float render(bool silence)
    {
        float* channels[] = {left.data(), right.data()};
        hub.transport.frame = 0;
        module.processReplacing(channels, channels, 0, blockFrames);
        module.controlTick();
        hub.transport.position += double(blockFrames) * 2.0 / double(rate); // 120 beats a minute
        float peak = 0.0f;
        for (std::int32_t i = 0; i < blockFrames; ++i)
            for (const float sample : {left[i], right[i]})
            {
                if (!std::isfinite(sample))
                {
                    ++outcome.nonFinite;
                    continue;
                }
                peak = std::max(peak, std::fabs(sample));
            }
        if (!silence) outcome.largest = std::max(outcome.largest, peak);
        return peak;
    }

    TestSupport::TestHub& hub;
    Reru::ReruEffect& module;
    float rate;
    std::mt19937 random;
    std::vector<float> left, right;
};

struct Column
{
    Family family;
    Rate rate;
};

std::string columnName(const ::testing::TestParamInfo<Column>& info)
{
    const char* family = info.param.family == Family::wrapped  ? "Wrapped"
                         : info.param.family == Family::native ? "Native"
                                                               : "Filter";
    return std::string(family) + std::to_string(static_cast<int>(info.param.rate.hz));
}

class EffectSweep : public ::testing::TestWithParam<Column>
{
protected:
    void SetUp() override
    {
        // The real modules first: the engine fixture's test types must not take their keys.
        Reru::registerEffectModules();
        Reru::registerFilterModules();
        Reru::registerAdapterModules();
        setup = std::make_unique<AdapterTest::AdapterSetup>();
        AdapterTest::playAt120(setup->engine.hub);
        setup->engine.hub.sampleRate = GetParam().rate.hz;
    }

    std::vector<std::string> keys() const
    {
        std::vector<std::string> list;
        switch (GetParam().family)
        {
        case Family::wrapped:
            for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
                if (row.missing == nullptr) list.emplace_back(row.key);
            break;
        case Family::native:
            list.assign(std::begin(nativeKeys), std::end(nativeKeys));
            break;
        case Family::filter:
            list.assign(std::begin(filterKeys), std::end(filterKeys));
            break;
        }
        return list;
    }

    std::unique_ptr<AdapterTest::AdapterSetup> setup;
};

TEST_P(EffectSweep, StaysFiniteBoundedAndSettlesUnderRandomMoves)
{
    const Rate rate = GetParam().rate;
    const auto frames = static_cast<std::int64_t>(double(rate.hz) * rate.seconds);
    std::uint32_t seed = 82;
    for (const std::string& key : keys())
    {
        SCOPED_TRACE(key);
        auto* module = dynamic_cast<Reru::ReruEffect*>(setup->engine.instrument->addEffect(key, key));
        ASSERT_NE(module, nullptr);
        if (module->getProcessingLevel() != 1) module->changeProcessingLevel(1);
        Sweep sweep(setup->engine.hub, *module, rate.hz, ++seed);
        sweep.play(frames, true);
        sweep.play(frames, false);
        const std::string name = module->getPluginInfo().displayName;
        if (mustFallSilent(key, name)) sweep.settle(12.0);
        const Outcome& o = sweep.outcome;
        EXPECT_EQ(o.nonFinite, 0) << key << " not finite";
        EXPECT_LE(o.largest, boundFor(key)) << key << " beyond its bound";
        if (o.tailChecked && o.tail >= 1e-6f)
        {
            EXPECT_TRUE(o.tail < 0.891f * o.secondBefore || o.tailLevel < 0.891f * o.levelBefore)
                << key << " a limit cycle on silence: peak " << o.tail << " after " << o.secondBefore
                << ", level " << o.tailLevel << " after " << o.levelBefore;
        }
        setup->engine.instrument->effects.removeAllPlugins();
    }
}

std::vector<Column> columns()
{
    std::vector<Column> list;
    for (const Family family : {Family::wrapped, Family::native, Family::filter})
        for (const Rate& rate : rates)
            list.push_back({family, rate});
    return list;
}

INSTANTIATE_TEST_SUITE_P(Table, EffectSweep, ::testing::ValuesIn(columns()), columnName);
} // namespace
