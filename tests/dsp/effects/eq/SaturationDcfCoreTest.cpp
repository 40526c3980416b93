// The bilinear-cascade core of the saturation filter: its clip and saturator, its resonance
// compensation and feedback high-pass, its level against the ladder core, the character filter
// state it keeps across a character change, and its render against a double-precision model.
#include "dsp/effects/eq/SaturationDcfCore.h"
#include "dsp/effects/eq/SaturationLadderCore.h"

#include "tests/dsp/effects/eq/SaturationCoreModels.h"
#include "tests/dsp/effects/eq/SaturationCoreRig.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using Duzar::Ruzave::SaturationDcfCore;
using Duzar::Ruzave::SaturationLadderCore;
using SaturationCoreRig::preparedCore;
using SaturationCoreRig::ticked;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

// Indices into the character table. At drive 0 both have a dry feed of 4 and a pre-gain of 0,
// which leaves the filter itself to be measured.
constexpr int32_t distort = 4;
constexpr int32_t overdrive = 5;

// Checks the fixed filter designs, the ends of the compensation curve and the laws that map
// resonance and cutoff.
TEST(SaturationDcfCore, DesignsAndCompensation)
{
    const SaturationDcfCore core =
        preparedCore<SaturationDcfCore>(44100.0f, 0, overdrive, 0.0f, 0.0f, 1000.0f);
    // The pole for w = 20/44100, a 10 Hz corner: θ = w·π/2 = 0.000712 and (1 − tan θ)/(1 + tan θ)
    // = 0.998576.
    EXPECT_NEAR(core.getFeedbackHighPass().coefficient, 0.9985762f, 3e-7);
    EXPECT_NEAR(core.getFeedbackHighPass().gain, 0.9992881f, 3e-7);
    // The same formula with w = 80/44100, the design that the ladder model uses for its DC
    // high-pass.
    EXPECT_NEAR(core.getSpareHighPass().coefficient, 0.9943172f, 3e-7);
    // The constructor takes the rate itself, while preparedCore hands setSampleRate its
    // reciprocal. Both ways must end in the same design.
    const SaturationDcfCore designed(44100.0f);
    EXPECT_EQ(designed.getFeedbackHighPass().coefficient, core.getFeedbackHighPass().coefficient);
    // The pole of a 700 Hz low-pass at 44.1 kHz, present before any settings are applied.
    EXPECT_NEAR(designed.getCharacter().lowPass.coefficient, 0.9049290f, 3e-7);

    // At 0 only the term 4.5·(1 − c)^5 is left; at 1 only 1.8 − 1.2 = 0.6.
    EXPECT_FLOAT_EQ(SaturationDcfCore::compensationAt(0.0f), 4.5f);
    EXPECT_FLOAT_EQ(SaturationDcfCore::compensationAt(1.0f), 0.6f);

    SaturationDcfCore laws;
    laws.setResonance(1.0f);
    EXPECT_NEAR(laws.getResonanceShape(), 0.96f, 1e-6); // (2 − 0.8)·0.8
    EXPECT_NEAR(laws.getResonance(), 1.056f, 1e-6);
    laws.setCutoff(0.001f); // the cube root here: 1.95 · 0.1
    EXPECT_NEAR(laws.getCutoffTarget(), 0.195f, 1e-6);
    // A cutoff of zero lands on the lower limit, not on zero.
    laws.setCutoff(0.0f);
    EXPECT_FLOAT_EQ(laws.getCutoffTarget(), 4e-6f);
}

TEST(SaturationDcfCore, AnyInputIsClippedBeforeTheSaturator)
{
    // At resonance 0 a held input settles at saturator(clip(x·0.0625)) through the unity-gain
    // stages, then the dry feed 4 and the output 4.15: 0.7 gives 0.504, −0.5 gives −0.3.
    struct Case
    {
        // 12 and −9 scale to 0.75 and −0.5625, just past the clip limits, and 1000 lies far past
        // them. 4 scales to 0.25 and stays unclipped, so it checks the cubic itself.
        float input;
        double saturated;
    } cases[] = {{1000.0f, 0.504},
                 {12.0f, 0.504},
                 {-1000.0f, -0.3},
                 {-9.0f, -0.3},
                 {4.0f, 0.25 + 0.3 * 0.0625 - 0.015625}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        SaturationDcfCore core = preparedCore<SaturationDcfCore>(44100.0f, 0, overdrive, 0.0f, 0.0f, 2000.0f);
        // The run is long enough for the cutoff glide and the character high-pass to settle. The
        // bias is still gliding at the end, but so slowly that the high-pass leaves far less of it
        // than the tolerance.
        const std::vector<float> out = ticked(core, std::vector<float>(20000, c.input));
        EXPECT_NEAR(out.back(), c.saturated * 4.0 * 4.15, 2e-3);
    }
}

TEST(SaturationDcfCore, PassBandLevelFollowsItsGains)
{
    // A small sine well inside the band: input gain 0.0625·(1 + a), dry feed 4, output 4.15,
    // divided by the resonance loop 1 + 0.85·k·C(cs); the ladder's clean level is 1.08.
    const float rate = 44100.0f, hz = 200.0f, cutoffHz = 10000.0f;
    // At this level the saturator is almost linear, so the gains can be multiplied. The second
    // half, which is measured, holds exactly 100 periods of 200 Hz.
    const std::vector<float> in = sine(44100, hz, rate, 0.05f);
    SaturationLadderCore ladder =
        preparedCore<SaturationLadderCore>(rate, 0, overdrive, 0.0f, 0.0f, cutoffHz);
    const std::vector<float> ladderOut = ticked(ladder, in);
    const double ladderGain =
        goertzelMagnitude(std::vector<float>(ladderOut.begin() + 22050, ladderOut.end()), hz, rate) / 0.05;
    for (float resonance : {0.0f, 0.25f, 0.5f})
    {
        SCOPED_TRACE(resonance);
        SaturationDcfCore core =
            preparedCore<SaturationDcfCore>(rate, 0, overdrive, 0.0f, resonance, cutoffHz);
        const std::vector<float> out = ticked(core, in);
        const double gain =
            goertzelMagnitude(std::vector<float>(out.begin() + 22050, out.end()), hz, rate) / 0.05;
        // The target follows from the cube root of the cubed ratio: 1.95·10000/44100 = 0.442. The
        // glide has long arrived there by the second half.
        const double cs = 1.95 * cutoffHz / rate;
        const double expected = 0.0625 * (1.0 + core.getResonanceShape()) * 4.0 * 4.15 /
                                (1.0 + 0.85 * core.getResonance() * SaturationModel::Dcf::compensation(cs));
        EXPECT_NEAR(gain, expected, 0.02 * expected);
        if (resonance == 0.0f)
        {
            // The dry feed of 4 is common to both cores and cancels, leaving 0.259375/0.27, about
            // 0.961.
            EXPECT_NEAR(gain / ladderGain, (0.0625 * 4.15) / (0.25 * 0.2 * 5.4), 0.02);
        }
    }
}

TEST(SaturationDcfCore, CharacterChangeKeepsTheCharacterFiltersState)
{
    // Two cores that differ only in what their character filters hold: a change of character
    // and a silent mix leave only those filters (and the shared bias glide) to be heard.
    SaturationDcfCore busy = preparedCore<SaturationDcfCore>(44100.0f, 0, overdrive, 1.0f, 0.3f, 3000.0f);
    // Copied after preparation, so that both start with the same settings and state.
    SaturationDcfCore quiet = busy;
    // Both runs have the same length, which keeps the bias glides in step; otherwise their
    // difference would show up in the comparison.
    ticked(busy, noise(4410, 5));
    ticked(quiet, std::vector<float>(4410, 0.0f));
    for (SaturationDcfCore* core : {&busy, &quiet})
    {
        core->requestedCharacter = distort;
        // 23 lies just past the last response, so all mix weights are zero and nothing the cascade
        // still holds reaches the output.
        core->requestedResponse = 23;
        core->applyPendingSettings();
        core->updateModeParameters();
    }
    const std::vector<float> zeros(8820, 0.0f);
    const std::vector<float> a = ticked(busy, zeros), b = ticked(quiet, zeros);
    double early = 0.0, late = 0.0;
    // The kept state shows at once and dies away within the character filters' decay, so the first
    // samples must differ and those from 6000 on must agree.
    for (size_t i = 0; i < 32; ++i)
        early = std::max(early, double(std::fabs(a[i] - b[i])));
    for (size_t i = 6000; i < zeros.size(); ++i)
        late = std::max(late, double(std::fabs(a[i] - b[i])));
    EXPECT_GT(early, 0.01);
    EXPECT_LT(late, 1e-4);
}

TEST(SaturationDcfCore, MatchesTheDoublePrecisionModelOnASweep)
{
    // The cases cover all six characters. Character 0 runs at drives 0 and 0.4, one for each
    // formula of its hold increment; character 1 runs at drive 0, where its biases are zero;
    // response 23 has a silent mix.
    struct Case
    {
        int32_t response, character;
        float drive, resonance;
    } cases[] = {
        {0, overdrive, 0.0f, 0.0f}, {0, overdrive, 0.4f, 0.6f}, {10, distort, 0.7f, 0.9f},
        {5, 3, 0.5f, 1.0f},         {20, 2, 0.6f, 0.3f},        {2, 0, 0.0f, 0.5f},
        {13, 0, 0.4f, 0.2f},        {22, 1, 0.0f, 0.8f},        {23, overdrive, 0.3f, 0.3f},
        {17, 3, 0.9f, 0.0f},
    };
    const double rate = 48000.0;
    const std::vector<float> input = noise(4096, 13, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("response " + std::to_string(c.response) + ", character " + std::to_string(c.character) +
                     ", drive " + std::to_string(c.drive) + ", resonance " + std::to_string(c.resonance));
        SaturationDcfCore core = preparedCore<SaturationDcfCore>(float(rate), c.response, c.character,
                                                                 c.drive, c.resonance, 1000.0f);
        SaturationModel::Dcf model(rate, c.response, c.character, c.drive, c.resonance);
        double worst = 0.0, peak = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            // The first pass sets both cutoffs before the first tick, replacing the 1000 Hz of the
            // preparation. Later steps catch the cutoff while it glides.
            if (i % 64 == 0)
            {
                const double position = double(i) / double(input.size());
                // Rises geometrically from 30 Hz to 18 kHz at the middle of the input and falls
                // back the same way.
                const double hz = 30.0 * std::pow(600.0, position < 0.5 ? 2 * position : 2 - 2 * position);
                // The cube is rounded to float once and given to both, so that a difference in the
                // input cannot pass for an error of the core.
                const float x = float(std::pow(hz / rate, 3.0));
                core.setCutoff(x);
                model.setCutoff(double(x));
            }
            const double expected = model.tick(input[i]);
            const float actual = core.tick(input[i]);
            // The peak comes from the model, so a core that is too loud cannot widen its own
            // tolerance. Character 3 at drive 0.9 has a pre-gain of about 328, which allows an
            // error of about 0.0033 at unit level.
            peak = std::max(peak, std::fabs(expected));
            if (std::fabs(actual - expected) > worst)
            {
                worst = std::fabs(actual - expected);
                worstAt = i;
            }
        }
        // As for the ladder: 1e-5 at unit level, scaled by level and the saturator's pre-gain.
        EXPECT_LT(worst, 1e-5 * std::max(1.0, peak) * (1.0 + core.getCharacter().preGain))
            << "at sample " << worstAt;
    }
}
} // namespace
