// Every filter and native effect driven as a host drives it: noise at 0.5 for 2 s while every one
// of its own parameters (cutoff, resonance, drive, gains, modes) jumps between its extremes and
// the middle, at 44.1, 48 and 96 kHz. The output must stay finite and within its family's
// bound, and no parameter step may set off a transient more than 12 dB above the levels the
// module settles at on either side of the step (a click).
#include "tests/modules/effects/EffectRig.h"

#include "modules/filters/FilterModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Sweep
{
    double peak = 0.0;
    bool finite = true;
    /** Worst transient over the louder settled level around its step, and where it was. */
    double worstClick = 0.0;
    int worstStep = -1;
};

constexpr int steps = 16;
// Values each parameter visits: the extremes, the middle, and the edge of the one-pole's clamp
// (0.995) from which a cutoff change used to release a click.
constexpr float pattern[8] = {0.0f, 1.0f, 0.5f, 1.0f, 0.995f, 0.0f, 0.25f, 1.0f};

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}

struct Fixed
{
    std::int32_t index;
    float value;
};

/** Parameters that choose a mode, a band or a switch rather than a level or a frequency: a
    host does not sweep them, and a switch may change the sound at once. They stay at the row's
    fixed value (else their default) while the others move. */
bool isSelector(const std::string& name)
{
    for (const char* word : {"Output", "Mode", "Type", "Enabled", "Soloed", "HP", "12dB", "SEM", "Upwards",
                             "Engaged", "Taps", "Unused"})
        if (name.find(word) != std::string::npos) return true;
    return name.empty();
}

Sweep sweep(const std::string& key, float rate, const std::vector<Fixed>& fixed, const std::string& settings,
            std::int32_t moved, float warmUp)
{
    EffectTest::EffectRig rig;
    Reru::registerFilterModules();
    rig.setup.instrument->setSampleRate(rate);
    Reru::ReruEffect* effect = rig.add(key);
    EXPECT_NE(effect, nullptr) << key;
    Sweep result;
    if (effect == nullptr) return result;
    if (!settings.empty()) EffectTest::applySettings(effect, settings);
    const std::int32_t first = Reru::ReruEffect::numEffectParameters;
    const std::int32_t count = std::min(effect->getNumParameters(), first + moved);
    std::vector<bool> selector(static_cast<std::size_t>(count), false);
    for (std::int32_t p = first; p < count; ++p)
        selector[static_cast<std::size_t>(p)] = isSelector(effect->getParameterName(p));
    for (const Fixed& f : fixed)
    {
        effect->setParameter(f.index, f.value);
        selector[static_cast<std::size_t>(f.index)] = true;
    }

    const auto total = static_cast<std::size_t>(2.0f * rate);
    const std::size_t segment = total / steps;
    const std::int32_t block = 64;
    std::vector<float> out(total, 0.0f);
    std::mt19937 random(85);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    EffectTest::Stereo audio(block);
    const auto warmUpFrames = static_cast<std::size_t>(warmUp * rate);
    for (std::size_t at = 0; at < warmUpFrames; at += block)
    {
        for (std::int32_t p = first; p < count; ++p)
            if (!selector[static_cast<std::size_t>(p)])
                effect->setParameter(p, pattern[static_cast<std::size_t>(3 * (p - first)) % 8]);
        effect->controlTick();
        for (std::int32_t i = 0; i < block; ++i)
        {
            audio.left[static_cast<std::size_t>(i)] = noise(random);
            audio.right[static_cast<std::size_t>(i)] = noise(random);
        }
        EffectTest::process(effect, audio);
    }
    for (std::size_t at = 0; at < total; at += block)
    {
        if (at % segment < static_cast<std::size_t>(block))
        {
            const auto step = static_cast<int>(at / segment);
            for (std::int32_t p = first; p < count; ++p)
                if (!selector[static_cast<std::size_t>(p)])
                    effect->setParameter(p, pattern[static_cast<std::size_t>(step + 3 * (p - first)) % 8]);
        }
        effect->controlTick();
        for (std::int32_t i = 0; i < block; ++i)
        {
            audio.left[static_cast<std::size_t>(i)] = noise(random);
            audio.right[static_cast<std::size_t>(i)] = noise(random);
        }
        EffectTest::process(effect, audio);
        for (std::int32_t i = 0; i < block && at + static_cast<std::size_t>(i) < total; ++i)
        {
            const float l = audio.left[static_cast<std::size_t>(i)];
            const float r = audio.right[static_cast<std::size_t>(i)];
            if (!std::isfinite(l) || !std::isfinite(r)) result.finite = false;
            const double both = std::max(std::fabs(l), std::fabs(r));
            result.peak = std::max(result.peak, both);
            out[at + static_cast<std::size_t>(i)] = static_cast<float>(both);
        }
    }
    if (!result.finite) return result;

    // Settled: the last 40 ms of a segment. Transient: the loudest 5 ms window of the first
    // 40 ms after a step. A silent module (floor 1e-3) has nothing to click against.
    const auto settle = static_cast<std::size_t>(0.04f * rate);
    const auto window = static_cast<std::size_t>(0.005f * rate);
    for (int s = 1; s < steps; ++s)
    {
        const std::size_t start = static_cast<std::size_t>(s) * segment;
        const double before = rms(out, start - settle, settle);
        const double after = rms(out, start + segment - settle, settle);
        double transient = 0.0;
        for (std::size_t w = start; w + window <= start + settle; w += window / 2)
            transient = std::max(transient, rms(out, w, window));
        const double click = transient / std::max({before, after, 1e-3});
        if (click > result.worstClick)
        {
            result.worstClick = click;
            result.worstStep = s;
        }
    }
    return result;
}

struct Case
{
    const char* key;
    double peakBound;
    std::vector<Fixed> fixed = {};
    const char* settings = "";
    std::int32_t moved = 100; // how many own parameters move (the equaliser: band 1's only)
    bool clickChecked = true;
    /** Seconds of noise before the steps start, at the first step's values. */
    float warmUp = 0.0f;
};

// Bounds by family: filters (resonant ones ring to a fixed level at full resonance; the ladders'
// "Bass Comp" lifts the input by up to 1 + P K), gains and drives (whose top settings add their
// gain to noise at 0.5), the rest pass about their input.
constexpr double filterBound = 32.0;
constexpr double gainBound = 64.0;
constexpr double passBound = 8.0;

// Rows marked "was:" failed before their mend.
const Case cases[] = {
    {"@TRF0", filterBound},
    {"@TRF", filterBound},
    {"@1PLP", filterBound, {{6, 0.0f}}}, // was: +38 dB click from the clamp
    {"@1PLP", filterBound, {{6, 1.0f}}},
    {"@RCSMPL", filterBound},
    {"@2PLP", filterBound},
    {"@2ZHP", filterBound},
    {"@OTAF", filterBound},
    {"@SH101F", filterBound},
    {"@TRANSFLT", filterBound},
    {"@AMBFDiode", filterBound, {{8, 3.0f / 7.0f}}},
    {"@AMBFDiode", filterBound, {{8, 1.0f}}},        // was: ANM_LPF4 at 9e37
    {"@AMBFDiode", filterBound, {{8, 4.0f / 7.0f}}}, // was: ANM_LPF1 at 9e37
    {"@AMBFKorg35", filterBound, {{7, 0.0f}}},       // was: rising without bound at Rez 1
    {"@AMBFKorg35", filterBound, {{7, 0.5f}}},
    {"@AMBFKorg35", filterBound, {{7, 1.0f}}},
    {"@AMBFMoog", filterBound, {{8, 3.0f / 7.0f}}}, // was: rising without bound at Rez 1
    {"@AMBFMoog", filterBound, {{8, 1.0f}}},        // was: ANM_LPF4 at 9e37
    {"@AMBFMoog", filterBound, {{8, 5.0f / 7.0f}}}, // was: ANM_LPF2 at 9e37
    {"@AMBFSVF", filterBound, {{7, 0.0f}}},
    {"@AMBFSVF", filterBound, {{7, 1.0f}, {8, 1.0f}}},
    {"@AMBFVA1", filterBound},
    {"@XPANDF", filterBound},
    {"@Gain", gainBound},
    {"@Mono", passBound},
    {"@Bitcrush", gainBound},
    {"@Decimator", passBound},
    {"@Decimator", passBound, {}, R"({"maxDownsamplingAmount": -1e9})"}, // was: peaks of 2e9
    {"@SampleAndHoldFX", passBound},
    {"@Compressor", gainBound},
    {"@AMBLMT", passBound},
    {"@ENVFL", gainBound},
    {"@RMSEST", passBound},
    {"@ZCEXT", passBound},
    {"@FXVU", passBound},
    {"@MBEQ", gainBound, {}, "", 3}, // was: a band's frequency or gain jump clicked 6 to 8 times
    {"@AMBDRV", gainBound},
    {"@SoftClipper", gainBound},
    {"@WaveFolder", gainBound},
    {"@RotarySpeaker", passBound},
    // A new delay size restarts the writer at the loop's end, so in 125 ms steps the writer never
    // gets past the first 125 ms of a longer loop and its taps read a ring still silent from the
    // start: a second of noise first gives every step a settled level to hear a click against.
    {"@GranularShifter", passBound, {}, "", 100, true, 1.1f},
    {"@Slowdown", passBound},
    {"@Crossover2", passBound}, // was: frequency jumps set off clicks of 18 times, peaks of 10 to 15
    {"@Crossover", passBound},  // was: clicks of 4 to 9 times from a jump of the splits
    {"@Crossover4", passBound}, // was: the same
    {"@MSPR", passBound},
    // Settings from content beyond any sensible range, held when read. A row's own bound is the
    // most its held settings allow on noise at 0.5: a level of +48 dB (x 251.19), the highest
    // the readers keep, and for the compressor's make-up the threshold's share on top.
    {"@Gain", 126.0, {}, R"({"centerGain": 1e9})"},                      // was: peaks of 5e29
    {"@WaveFolder", 252.0, {}, R"({"dynamicGainCompensationDB": 1e9})"}, // was: 1e30
    // +48 dB and half the default threshold's 36 dB: 66 dB.
    {"@Compressor", 998.0, {}, R"({"gainScale": 1e9})"}, // was: peaks of 5e29
    // Half of a -96 dB threshold: 48 dB.
    {"@Compressor", 126.0, {}, R"({"minThreshold": -1e9})"}, // was: peaks of 1.5e28
    // All of the default threshold's 36 dB: x 63.1.
    {"@Compressor", 32.0, {}, R"({"minMakeupGain": -1e9})"},  // was: peaks of 4.9e29
    {"@Compressor", gainBound, {}, R"({"maxRange": 1e9})"},   // was: inf
    {"@Compressor", gainBound, {}, R"({"minRatio": 1e-30})"}, // was: inf
    // Upwards, with a detector that would take minutes to hear the noise.
    {"@Compressor", gainBound, {{12, 1.0f}}, R"({"minWindow": 1e9, "maxWindow": 1e9})"}, // was: 7e4
};

TEST(ModuleSweep, EveryFilterAndNativeEffectStaysFiniteBoundedAndClickFreeUnderAutomation)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const Case& c : cases)
        {
            std::string fixedText;
            for (const Fixed& f : c.fixed)
                fixedText += " " + std::to_string(f.index) + "=" + std::to_string(f.value);
            SCOPED_TRACE(std::string(c.key) + fixedText + " " + c.settings + " at " +
                         std::to_string(static_cast<int>(rate)));
            const Sweep s = sweep(c.key, rate, c.fixed, c.settings, c.moved, c.warmUp);
            EXPECT_TRUE(s.finite);
            EXPECT_LE(s.peak, c.peakBound);
            if (c.clickChecked)
            {
                EXPECT_LE(s.worstClick, 4.0) << "step " << s.worstStep;
            }
            std::printf("%-18s%-12s %6.0f  peak %8.3g  click %6.2f at %d\n", c.key, fixedText.c_str(), rate,
                        s.peak, s.worstClick, s.worstStep);
        }
}
} // namespace
