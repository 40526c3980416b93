// Faults that a host's way of driving the effects found, one row each: in place in 128-frame
// blocks with the song position moving, parameters moved while noise plays, at the rate the fault
// showed at. Every row failed before its mend (non-finite output, a runaway, or a peak far past
// what the effect passes otherwise).
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/effects/reverbs/AnimatedReverb.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

/** One effect on its own stream, driven block by block with noise on both channels. */
class Drive
{
public:
    Drive(float rate, const std::function<std::unique_ptr<vqDSP>(vqDSP_Parent*, vqStreamInfo*)>& make)
        : stream(rate, 128, 120.0), effect(make(&parent, stream.get())), left(128), right(128)
    {
        effect->prepare(stream.get());
    }

    /** Sets the parameter whose id is given to a normalised value. */
    void set(const char* id, float value)
    {
        for (int64_t index = 0; index < effect->getParameterCount(1); ++index)
        {
            const vqParameterDescriptor* d = effect->getParameterDescriptor(index);
            if (d != nullptr && d->id != nullptr && std::strcmp(d->id, id) == 0)
            {
                effect->setParameter(index, value);
                return;
            }
        }
        ADD_FAILURE() << "no parameter " << id;
    }

    /** Plays seconds of noise at the level; answers the peak, counting samples that are not finite. */
    float play(double seconds, float level)
    {
        std::uniform_real_distribution<float> uniform(-level, level);
        const auto blocks = static_cast<int64_t>(seconds * double(stream.info.sampleRate) / 128.0);
        float peak = 0.0f;
        for (int64_t block = 0; block < blocks; ++block)
        {
            for (int i = 0; i < 128; ++i)
            {
                left[size_t(i)] = uniform(random);
                right[size_t(i)] = uniform(random);
            }
            float* channels[2] = {left.data(), right.data()};
            int64_t flags = 0;
            effect->process(channels, channels, 128, &flags, 0);
            stream.info.position += 128.0 * stream.info.usableBeatsPerSample();
            for (const std::vector<float>* channel : {&left, &right})
                for (const float sample : *channel)
                {
                    if (!std::isfinite(sample))
                        ++nonFinite;
                    else
                        peak = std::max(peak, std::fabs(sample));
                }
        }
        return peak;
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<vqDSP> effect;
    std::vector<float> left, right;
    std::mt19937 random{82};
    long nonFinite = 0;
};

template <class T> std::unique_ptr<vqDSP> make(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return std::make_unique<T>(parent, info);
}

struct Row
{
    const char* name;
    float rate;
    std::function<std::unique_ptr<vqDSP>(vqDSP_Parent*, vqStreamInfo*)> make;
    /** Plays the scenario; answers the peak that must stay within the bound. */
    std::function<float(Drive&)> scenario;
    float bound;
};

/** A synced effect playing when the host's tempo (and, when asked, its song position) turns NaN;
    the peak after. */
float syncedThroughANanTempo(Drive& d, bool position)
{
    d.set("Sync", 1.0f);
    d.play(0.1, 0.5f);
    d.stream.info.tempo = std::numeric_limits<double>::quiet_NaN();
    d.stream.info.beatsPerSample = std::numeric_limits<double>::quiet_NaN();
    if (position) d.stream.info.position = std::numeric_limits<double>::quiet_NaN();
    d.effect->tempoChanged(0, 0.0f);
    return d.play(0.5, 0.5f);
}

float harmonizerEqMove(Drive& d)
{
    d.set("EQOn", 1.0f);
    d.set("EQLow", 0.7139f);
    d.set("EQLowF", 0.1015f);
    d.play(1.0, 0.5f);
    d.set("EQLow", 0.0f);
    d.set("EQLowF", 0.0611f);
    return d.play(3.0, 0.5f);
}

float finalDelayResonanceMove(Drive& d)
{
    d.set("FdbkFilterReso", 0.9104f);
    d.set("FdbkResoFreq", 0.0f);
    d.play(1.0, 0.5f);
    d.set("FdbkFilterReso", 0.3061f);
    d.set("FdbkResoFreq", 0.1014f);
    return d.play(1.5, 0.5f);
}

float finalDelayFrequencyMove(Drive& d)
{
    d.set("FdbkResoFreq", 0.5f);
    d.play(0.5, 0.5f);
    d.set("FdbkResoFreq", 0.614f);
    return d.play(0.5, 0.5f);
}

TEST(EffectFaults, EachRowStaysFiniteAndWithinItsBound)
{
    const Row rows[] = {
        {"vocal harmonizer EQ move at 88.2 kHz", 88200.0f, make<VocalHarmonizer>, harmonizerEqMove, 64.0f},
        {"vocal harmonizer EQ move at 96 kHz", 96000.0f, make<VocalHarmonizer>, harmonizerEqMove, 64.0f},
        {"vocal harmonizer EQ move at 192 kHz", 192000.0f, make<VocalHarmonizer>, harmonizerEqMove, 64.0f},
        {"final delay resonance move at 192 kHz", 192000.0f, make<FinalDelay>, finalDelayResonanceMove,
         64.0f},
        {"final delay resonance frequency at 705.6 kHz", 705600.0f, make<FinalDelay>, finalDelayFrequencyMove,
         64.0f},
        {"final delay resonance frequency at 768 kHz", 768000.0f, make<FinalDelay>, finalDelayFrequencyMove,
         64.0f},
        {"animated reverb defaults at 640 kHz", 640000.0f, make<AnimatedReverb>,
         [](Drive& d) { return d.play(1.0, 0.5f); }, 64.0f},
        {"animated reverb defaults at 768 kHz", 768000.0f, make<AnimatedReverb>,
         [](Drive& d) { return d.play(1.0, 0.5f); }, 64.0f},
        // Full drive passes the 0.45 input at about 3; the power stage's wide limit arriving before
        // the cubic term has ramped down gave 346.
        {"amp simulator drive pulled to 0", 48000.0f, make<AmpSimulator>,
         [](Drive& d)
         {
             d.set("Drive", 0.7645f);
             d.play(0.5, 0.45f);
             d.set("Drive", 0.0f);
             return d.play(0.5, 0.45f);
         },
         8.0f},
        // The ceiling is 0.557 at the defaults: the switch let 20 ms through at 5.57.
        {"maximizer look-ahead switched on while playing", 48000.0f, make<Maximizer>,
         [](Drive& d)
         {
             d.set("LookAhead", 0.0f);
             d.play(0.5, 1.0f);
             d.set("LookAhead", 1.0f);
             return d.play(0.5, 1.0f);
         },
         0.6f},
        // Jumps of the crossovers across the range, each way; the bands' gains are unity here.
        {"kill EQ crossover jumps", 48000.0f, make<KillEQ>,
         [](Drive& d)
         {
             float peak = 0.0f;
             for (const float position : {0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f})
             {
                 d.set("LowFreq", position);
                 d.set("HighFreq", 1.0f - position);
                 d.set("FreqOffset", position);
                 peak = std::max(peak, d.play(0.25, 0.5f));
             }
             return peak;
         },
         8.0f},
        {"synced flanger with a NaN tempo", 48000.0f, make<Flanger>,
         [](Drive& d) { return syncedThroughANanTempo(d, false); }, 64.0f},
        {"synced phaser with a NaN tempo and song position", 48000.0f, make<Phaser>,
         [](Drive& d) { return syncedThroughANanTempo(d, true); }, 64.0f},
        {"synced tremolo with a NaN tempo", 48000.0f, make<VintageTremolo>,
         [](Drive& d) { return syncedThroughANanTempo(d, false); }, 64.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Drive drive(row.rate, row.make);
        const float peak = row.scenario(drive);
        EXPECT_EQ(drive.nonFinite, 0);
        EXPECT_LE(peak, row.bound);
    }
}
// Low corners at 44.1 and 48 kHz: the sections of the animated reverb's "High Pass" at its bottom
// (20 Hz), the character effect's global high-pass just above off (21.2 Hz) and the final delay's
// resonance at "Reso Freq" 0 (100 Hz, Q 0.8, the boost of "Reso" 0.8). Each is its exact design,
// run in extended precision, within a float rounding of the output (3e-8 on noise of +-0.5). A
// section of single-precision design and state, as these were before they were made double
// precision, strays from that model by 1e-4 (the resonance) to 1.6e-3 (the high-passes): its
// output cannot be matched within 1e-5 by a section that follows its design more closely, and the
// effects' outputs moved by that much (at most 3.6e-4 for the reverb, 9.2e-4 for the high-pass
// and 3e-4 for the delay, whose loop repeats the resonance) when the sections changed.
TEST(EffectFaults, LowCornerSectionsAreTheirDesignWithinAFloatRounding)
{
    enum Kind
    {
        highPass,
        peak
    };
    struct Case
    {
        const char* name;
        Kind kind;
        float frequency, q, a;
    };
    const Case cases[] = {
        {"animated reverb high-pass", highPass, 20.0f, 0.7f, 1.0f},
        {"character effect high-pass", highPass, 20.0f * std::pow(300.0f, 0.01f), 0.7f, 1.0f},
        {"final delay resonance, 100 Hz", peak, 100.0f, 0.8f, std::sqrt(1.0f + 3.0f * 0.64f)},
    };
    for (const float rate : {44100.0f, 48000.0f})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            SmoothedBiquad section;
            if (c.kind == highPass)
                section.setHighPass(true, c.frequency, c.q, 1.0f, rate);
            else
                section.setPeak(true, c.frequency, c.a, c.q, 1.0f, rate);

            // The design from its formulas, in extended precision and in single precision.
            using Wide = long double;
            const Wide w = 2 * Wide(M_PI) * Wide(c.frequency) / Wide(rate);
            const Wide alpha = std::sin(w) / (2 * Wide(c.q)), cw = std::cos(w), a = c.a;
            const std::array<Wide, 6> wideDesign =
                c.kind == highPass ? std::array<Wide, 6>{(1 + cw) / 2, -(1 + cw), (1 + cw) / 2,
                                                         1 + alpha,    -2 * cw,   1 - alpha}
                                   : std::array<Wide, 6>{1 + alpha * a, -2 * cw, 1 - alpha * a,
                                                         1 + alpha / a, -2 * cw, 1 - alpha / a};
            const float wf = 2.0f * 3.14159265358979f * c.frequency / rate;
            const float alphaF = std::sin(wf) / (2.0f * c.q), cf = std::cos(wf), af = c.a;
            const std::array<float, 6> narrowDesign =
                c.kind == highPass ? std::array<float, 6>{(1 + cf) * 0.5f, -(1 + cf), (1 + cf) * 0.5f,
                                                          1 + alphaF,      -2 * cf,   1 - alphaF}
                                   : std::array<float, 6>{1 + alphaF * af, -2 * cf, 1 - alphaF * af,
                                                          1 + alphaF / af, -2 * cf, 1 - alphaF / af};
            // Divided through by a0 once, as the sections do, then direct form II.
            const auto normalised = [](auto k)
            {
                const auto scale = 1 / k[3];
                return std::array{k[0] * scale, k[1] * scale, k[2] * scale, k[4] * scale, k[5] * scale};
            };
            const auto run = [](const auto& k, auto x, auto& s)
            {
                const auto w0 = x - k[3] * s[0] - k[4] * s[1];
                const auto y = k[0] * w0 + k[1] * s[0] + k[2] * s[1];
                s[1] = s[0];
                s[0] = w0;
                return y;
            };
            const auto wide = normalised(wideDesign);
            const auto narrow = normalised(narrowDesign);
            std::array<Wide, 2> wideState{};
            std::array<float, 2> narrowState{};
            std::mt19937 random(3);
            std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
            double ours = 0.0, single = 0.0;
            for (int i = 0; i < int(2.0f * rate); ++i)
            {
                const float x = uniform(random);
                const Wide exact = run(wide, Wide(x), wideState);
                ours = std::max(ours, double(std::fabs(Wide(section.processSample(x)) - exact)));
                single = std::max(single, double(std::fabs(Wide(run(narrow, x, narrowState)) - exact)));
            }
            EXPECT_LT(ours, 6e-8);
            EXPECT_GT(single, 1e-5);
        }
}
} // namespace
