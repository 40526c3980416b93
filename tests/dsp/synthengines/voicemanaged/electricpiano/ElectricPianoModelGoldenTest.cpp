// One voice of the electric piano against a double-precision model of its tine, bell, pickup,
// attack and clipper, from note-on through a release. The model keeps its running registers
// (phases, levels, followers) in float as the engine stores them, so that the comparison is about
// the laws and not about where a float accumulator rounds.
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using E = ElectricPianoModel;

// Every increment and decay coefficient in the model is per sample at this rate. The harness below
// is built without a rate argument, so its default has to agree with this value or each law drifts
// away from the engine.
constexpr double sr = 48000.0;
/** The laws' semitone constant, a little short of ln 2 / 12 (0.0001 cent per semitone). */
constexpr double semitone = 0.0577622;

// An odd polynomial in place of a sine over one cycle, x running from −1 to 1. It is zero at −1, 0
// and 1 and its slope is −1 at both ends, so a phase wrap leaves no step or kink. Its peak is
// about 0.328 near x = 0.51, not 1.
double shape(double x)
{
    return x - 1.5 * x * x * x + 0.5 * x * x * x * x * x;
}
/** A value as the engine holds it. */
double reg(double x)
{
    return double(float(x));
}

// One override of a parameter row. The same list goes to the model and to the engine, so both play
// the same sound.
struct Setting
{
    int index;
    float x;
};

/** The voice's output (before the engine's output gain) for key and velocity, note-off at
    releaseAt; sample 0 is the note's start offset. */
std::vector<double> modelVoice(const std::vector<Setting>& settings, int key, int velocity, int64_t releaseAt,
                               int64_t frames)
{
    // These have to equal the engine's own defaults: the test writes just the listed settings and
    // the noise switch to the engine, so a default changed on one side alone shows up as a
    // mismatch.
    float v[E::parameterCount] = {0.0f,  1.0f, 0.5f, 0.0f, 0.5f,  0.5f, 0.5f, 0.5f, 0.1f,  0.1f, 1.0f, 0.5f,
                                  1.0f,  0.2f, 0.0f, 0.0f, 0.5f,  1.0f, 1.0f, 0.5f, 0.8f,  0.0f, 0.5f, 0.0f,
                                  0.75f, 0.3f, 1.0f, 0.0f, 0.71f, 1.0f, 0.0f, 1.0f, 0.78f, 1.0f};
    for (const Setting& s : settings)
        v[s.index] = s.x;
    auto p = [&](int i) { return double(v[i]); };
    const double k = key;

    // The drive runs from 0.1 to 20.1. Up to 4 the compensation undoes it for small signals (clip
    // 0.05 gives 1.1 and 0.909); above 4 it stays at 0.25 (clip 0.3 gives 6.1).
    const double drive = 20.0 * p(E::pPickupClip) + 0.1;
    const double compensation = drive > 4.0 ? 0.25 : 1.0 / drive;
    // A cycle spans 2 in phase, so the increment is twice the frequency over the rate: key 69
    // gives 880 / 48000 ≈ 0.01833.
    const double mainIncrement = reg(880.0 * std::exp((k - 69.0) * semitone) / sr);
    const double bellTune = std::round(60.0 * p(E::pBellTune));
    const double bellIncrement =
        reg(880.0 * std::exp((bellTune + p(E::pBellKey2Tune) * (k - 69.0)) * semitone) / sr);

    // The pickup mix crossfades with both paths full at 0.5: below it the pickup path fades, above
    // it the dry path does. With bell mix 0.8 and 0.5 here, the levels are 1.6 dry and 0.64
    // through the pickup.
    const double b = p(E::pBellMix), u = p(E::pBellPUMix), on = p(E::pBellOn) > 0.5 ? 1.0 : 0.0;
    double bellDry = 2.5 * b * b * on * (u > 0.5 ? 1.0 - 2.0 * (u - 0.5) : 1.0);
    double bellPickup = b * b * on * (u < 0.5 ? 2.0 * u : 1.0);
    const double c = 2.0 * (p(E::pBellKeytrack) - 0.5);
    // Positive tracking turns around key 24, negative around key 70, and the slope is four times
    // steeper on the side that gets quieter. Key 57 at 0.8 has c = 0.6 and m = 1 − 33 · 0.6 · 2 /
    // 103 ≈ 0.616.
    double m = c >= 0.0 ? 1.0 - (k - 24.0) * c * (k > 24 ? 2.0 : 0.5) / 103.0
                        : 1.0 + (70.0 - k) / 70.0 * c * (k < 70 ? 2.0 : 0.5);
    // The clamp has to come before the squaring: key 127 at full tracking gives m = −1, which
    // squared would bring the bell back at full level.
    m = std::max(m, 0.0);
    const double scale = m < 1.0 ? m * m : m;
    bellDry *= scale;
    bellPickup *= scale;
    const bool bell = bellDry > 0.01 || bellPickup > 0.01;

    // The constant makes w reach 1 at velocity 127: q ≈ 0.618 and q (1 + q) ≈ 1.
    const double q = 0.0048664 * velocity, w = q * (1.0 + q);
    const double attackAmount = 1.0 - p(E::pAttack);
    // From 0.5 up the attack is an overshoot of 1 to 5 that decays to 1, below it a ramp from near
    // zero. The second case has w ≈ 0.377, so ua ≈ 0.138 and the ramp takes about 2650 samples.
    const double ua = attackAmount * (1.0 - (1.0 - w) * p(E::pAttackVelo));
    const bool hard = ua >= 0.5;
    double overshoot = hard ? reg(1.0 + 8.0 * (ua - 0.5)) : 1.0;
    const double overshootDecay = reg(std::exp(-44.0 * std::exp(2.3 - 2.3 * p(E::pAttackMode)) / sr));
    const double r = 2.0 * (0.5 - ua);
    const double rampStep = hard ? 0.0 : reg(1.0 / (r * r * r * r * 0.2 * sr + 1.0));
    double ramp = hard ? 1.0 : rampStep;

    const double a = p(E::pVeloToLevel), bt = p(E::pVeloToCharacter);
    // With full character e is w itself, so a velocity of 0 would divide by zero below. With none,
    // e stays 0.5 at every velocity.
    const double e = bt * w + (1.0 - bt) * 0.5;
    const double velocityGain = (w * a + 1.0 - a) / e;
    double amplitude = reg(e * e);
    const double gain = 0.5 * velocityGain;
    const double f = std::exp(-0.3 * std::exp(5.5 - 5.5 * p(E::pDecay)) / sr);
    // Key tracking scales the coefficient's distance from 1, not the coefficient, so keys above 60
    // decay faster and keys below slower.
    const double heldCoefficient = reg(1.0 - std::exp((k - 60.0) * p(E::pDecayKeytrack) * 0.05) * (1.0 - f));
    const double releaseCoefficient = reg(std::exp(-std::exp(6.0 - 6.0 * p(E::pRelease)) / sr));
    const double bellDecay = reg(std::exp(-0.75 * std::exp(6.0 - 6.0 * p(E::pBellDecay)) / sr));

    const double g = p(E::pPickupType), h = p(E::pPickupHeight), d = p(E::pPickupDistance);
    const double H = 0.07 * h * h;
    const double D = (0.1 * d * d * d + 0.002) * std::exp((k - 48.0) * p(E::pPickupKeytrack) * 0.15);
    const double cw = D <= 0.08 ? 0.35 : 0.35 * D / 0.08;
    const double magneticWeight = cw * D * g, staticWeight = (1.0 - g) * (D + 0.01) * 0.2;
    // The followers start at the values the two curves take for x0 = 0. Starting both at zero
    // would put a large step at the head of the note.
    double magneticRest = reg(-1.0 / (H * H + D)), staticRest = 0.0;

    // Half way up the phase the tine is near its peak while the quarter-ahead value used for x0 is
    // near zero, which fits the resting start of the followers.
    double mainPhase = 0.5, bellPhase = 0.0, bellAmplitude = 1.0;
    std::vector<double> out(size_t(frames), 0.0);
    for (int64_t n = 0; n < frames; ++n)
    {
        double bellValue = 0.0;
        if (bell)
        {
            bellPhase = reg(bellPhase + bellIncrement);
            if (bellPhase > 1.0) bellPhase = reg(bellPhase - 2.0);
            bellValue = shape(bellPhase) * bellAmplitude * amplitude;
        }
        mainPhase = reg(mainPhase + mainIncrement);
        if (mainPhase > 1.0) mainPhase = reg(mainPhase - 2.0);
        const double tine = shape(mainPhase) * amplitude;
        // The order matters: tine and bell above use the amplitude before this step, the
        // quarter-ahead term in x0 the one after it. Sample releaseAt is the first to fall at the
        // release rate.
        amplitude = reg(amplitude * (n < releaseAt ? heldCoefficient : releaseCoefficient));
        if (bell) bellAmplitude = reg(bellAmplitude * bellDecay);
        double attack = 1.0;
        if (hard)
        {
            // There is no clamp to 1: the last step may land slightly below it, and the value then
            // stays there.
            if (overshoot > 1.0) overshoot = reg(overshoot * overshootDecay);
            attack = overshoot;
        }
        else
        {
            if (ramp < 1.0) ramp = reg(ramp + rampStep);
            attack = ramp;
        }
        double quarter = mainPhase + 0.5;
        if (quarter > 1.0) quarter -= 2.0;
        const double x1 = tine + bellPickup * bellValue;
        const double x0 = bellPickup * bellValue + amplitude * shape(quarter);
        // Each curve is measured against its follower as it stood before this sample. The
        // followers then move 1 % of the way, which takes the constant part out of the signal.
        const double mr = -1.0 / ((H + x0) * (H + x0) + D) - magneticRest;
        const double sr2 = x0 / ((0.7 * H + x1) * (0.7 * H + x1) + 0.25 * D) - staticRest;
        magneticRest = reg(magneticRest + 0.01 * mr);
        staticRest = reg(staticRest + 0.01 * sr2);
        const double y = attack * (magneticWeight * mr + staticWeight * sr2);
        const double z = y * drive;
        const double az = std::fabs(z);
        // The curve meets ±1 at |z| = 2 with zero slope (2 − 4 / 4 = 1), so the limit joins
        // without a corner.
        const double o = az > 2.0 ? (z < 0.0 ? -1.0 : 1.0) : z - z * az / 4.0;
        out[size_t(n)] = (attack * bellDry * bellValue + compensation * o) * gain;
    }
    return out;
}

TEST(PianoGolden, OneVoiceAgainstTheModel)
{
    registerVoiceManagedSynthEngines();
    struct Case
    {
        const char* what;
        std::vector<Setting> settings;
        int key, velocity;
    };
    const Case cases[] = {
        {"hard attack with bell, clipping",
         {{E::pAttack, 0.2f},
          {E::pBellMix, 0.8f},
          {E::pBellPUMix, 0.5f},
          {E::pPickupType, 0.6f},
          {E::pPickupClip, 0.3f},
          {E::pDecay, 0.4f},
          {E::pRelease, 0.3f},
          {E::pBellKeytrack, 0.8f}},
         57,
         100},
        {"soft attack, electrostatic, no bell",
         {{E::pAttack, 0.8f},
          {E::pPickupType, 0.0f},
          {E::pPickupHeight, 0.6f},
          {E::pPickupDistance, 0.9f},
          {E::pAttackVelo, 0.5f},
          {E::pVeloToCharacter, 0.4f}},
         76,
         60},
        {"electromagnetic, bell through the pickup only",
         {{E::pPickupType, 1.0f},
          {E::pBellMix, 1.0f},
          {E::pBellPUMix, 1.0f},
          {E::pBellKeytrack, 0.2f},
          {E::pPickupClip, 0.05f}},
         40,
         127},
    };
    constexpr int64_t frames = 4096;
    constexpr int32_t releaseFrame = 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SynthEngineHarness harness("ElectricPianoModel", SynthEngineHarness::InPatch{E::voiceSize});
        E& engine = *dynamic_cast<E*>(harness.engine());
        // The model has no noise, so the engine's has to be off for a sample by sample comparison.
        harness.setParameter(E::pNoiseOn, 0.0f);
        for (const Setting& s : c.settings)
            harness.setParameter(s.index, s.x);
        harness.noteOn(c.key, c.velocity, 0);
        std::vector<float> left, right;
        // Frame 3000 falls in the block that starts at 2560, so the note-off goes in at offset
        // 3000 + 1 − 2560 = 441.
        for (int64_t done = 0; done < frames; done += 512)
        {
            // The note starts one sample after its frame; its release lands on releaseFrame.
            if (done <= releaseFrame && releaseFrame < done + 512)
                harness.noteOff(c.key, int32_t(releaseFrame + 1 - done));
            const auto out = harness.renderBlock(512);
            left.insert(left.end(), out.left.begin(), out.left.end());
            right.insert(right.end(), out.right.begin(), out.right.end());
        }
        // The engine's frame 0 is silent and its frame n is the model's sample n − 1, hence one
        // sample less.
        const std::vector<double> model = modelVoice(c.settings, c.key, c.velocity, releaseFrame, frames - 1);
        const double outputGain = double(engine.getOutputGainTarget());
        EXPECT_EQ(left[0], 0.0f);
        double worst = 0.0, peak = 0.0;
        for (int64_t n = 1; n < frames; ++n)
        {
            const double expected = outputGain * model[size_t(n - 1)];
            worst = std::max(worst, std::fabs(double(left[size_t(n)]) - expected));
            peak = std::max(peak, std::fabs(expected));
            ASSERT_EQ(left[size_t(n)], right[size_t(n)]) << n;
        }
        EXPECT_LT(worst, 1e-5) << "peak " << peak;
        // Without a floor on the peak, two nearly silent signals would pass the comparison above.
        EXPECT_GT(peak, 0.01);
    }
}
} // namespace
