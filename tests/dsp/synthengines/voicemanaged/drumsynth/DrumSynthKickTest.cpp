/*
 * Holds the two kick models to independent references. The single-sample output of KickModel and
 * Kick9Model must stay within 1e-4 of kickModel and nineKickModel, which are written here in
 * double precision and share pitchGain and its latch. Their block output must then equal their
 * single-sample output bit for bit, and so must the state left behind. The remaining tests pin
 * down single rules: the pitch floor, the onset of the rumble, the low latch, the attack length
 * and the post clipper's threshold. A model is started first, and the longer comparisons wrap its
 * phases between blocks, never inside one.
 */
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthKick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;
using DrumModelsKit::sineAt;

namespace
{
constexpr float period = 1.0f / 48000.0f;

// The default sweep from 420 to 55 Hz passes through the high band, the mid band and the region
// under 60 Hz of pitchGain, so one run meets every branch of that curve except the one above 750
// Hz. Tests override single fields from here.
DrumSynth::KickParams kickParams()
{
    DrumSynth::KickParams p;
    p.level = 0.8f;
    p.frequency = 55.0f;
    p.startFrequency = 420.0f;
    p.click = 0.3f;
    p.pitchCoefficient = 0.004f;
    p.pitchExponent = 1.4f;
    p.attack = 0.6f;
    p.punch = 1.3f;
    p.rumble = 0.2f;
    p.rumbleFadeIn = 2.0f;
    p.distortionMode = 0;
    p.distortion = 0.5f;
    p.harmonic2Level = 0.3f;
    p.harmonic3Level = 0.15f;
    p.harmonicsTrack = 1.0f;
    p.harmonicDecay = 0.9995f;
    p.startDecay = 4.0f;
    return p;
}

// Gain of the body as a function of pitch in Hz. Above 375 Hz it blends towards hi, and the weight
// m brings in mid between the band edges. With hi 0.6 and mid 1.3, 420 Hz gives t = 0.12, g1 =
// 0.952 and a result of 1.2376, while 80 Hz gives m = 0.25 and 1.075. The caller owns low and must
// pass the same variable for the whole note.
double pitchGain(double f, double hi, double mid, bool& low, bool highBand = true)
{
    // Once low is set the pitch no longer matters, so a later rise into the mid band still returns
    // 1.
    if (low) return 1.0;
    double g1 = 1.0;
    if (highBand && f > 375.0)
    {
        const double t = std::min(1.0, f / 375.0 - 1.0);
        g1 = t * hi + (1.0 - t);
    }
    double m = 1.0;
    if (f < 60.0)
    {
        // The call that sets the latch already returns 1, because g1 is 1 and m is 0 here. The
        // gain therefore does not jump on the next call.
        m = 0.0;
        low = true;
    }
    else if (f < 100.0)
        m = std::pow(std::min(1.0, (f - 60.0) / 40.0), 2.0);
    else if (f > 750.0)
        m = std::pow(std::max(0.0, (f - 750.0) / -375.0 + 1.0), 2.0);
    return g1 * (1.0 - m + mid * m);
}

/** The kick in double precision; only the power of the pitch approach goes through the library's
    stated approximation, which is part of the sound. */
std::vector<double> kickModel(const DrumSynth::KickParams& p, const std::vector<int16_t>& noise, int frames)
{
    const double sp = period;
    // The sweep below moves downwards only, so this model needs a startFrequency at or above the
    // target; a lower start would stay where it is.
    double pitch = p.startFrequency, target = p.frequency;
    // Phases count in cycles, since they advance by pitch times period. A click of 0.3 starts all
    // three oscillators at 0.575, and a click of 1 would start them at 0.75.
    double ph1 = p.click * 0.25 + 0.5, ph2 = ph1, ph3 = ph1;
    double noisePos = 0.0;
    // The fade-in time is in milliseconds: 2.0 is 96 samples at 48 kHz, so fade gains 1/96 per
    // sample.
    double body = 1.0, drive = p.distortion, fade = 0.0, fadeStep = 1.0 / (p.rumbleFadeIn * 0.001 / sp);
    double h2 = p.harmonic2Level, h3 = p.harmonic3Level;
    const double bodyDecay = std::exp(-0.3 * 12.553506 * sp), driveDecay = std::exp(-0.3 * 2.691235 * sp);
    // The start decay is also in milliseconds: 4.0 becomes 192 samples, and sd falls linearly from
    // 1 to 0 over them.
    const double n = p.startDecay * 0.001 / sp;
    double sdStep = 1.0 / n, sd = 1.0;
    bool low = false;
    std::vector<double> out;
    for (int i = 0; i < frames; ++i)
    {
        // The pitch moves before it is used, so even the first sample is one step down. The step
        // grows with the distance: 365 Hz to the power 1.4, times 0.004, is about 15 Hz at the
        // start. The max stops the last step from going past the target.
        if (pitch > target)
            pitch =
                std::max(target, pitch - p.pitchCoefficient *
                                             DrumSynthMath::fastPow(float(pitch - target), p.pitchExponent));
        const int32_t len = int32_t(noise.size());
        // Linear interpolation between two neighbouring table entries. The modulo lets the last
        // entry blend into the first, and fmod keeps the position below the length, so k is a
        // valid index.
        const int32_t k = int32_t(noisePos);
        const double r = noisePos - k;
        const double nv = ((1 - r) * noise[size_t(k)] + r * noise[size_t((k + 1) % len)]) / 32768.0;
        // The table is read at a speed that follows the pitch: one entry per sample at 100 Hz, 4.2
        // entries at 420 Hz.
        noisePos = std::fmod(noisePos + pitch / 100.0, double(len));
        // Below 100 Hz the rumble shrinks with the pitch. At 55 Hz the factor is 0.7 · 0.55 + 0.3
        // = 0.685.
        double w = pitch < 100 ? p.rumble * (0.7 * pitch / 100 + 0.3) : p.rumble;
        w = std::max(0.0, w);
        // Body and drive keep their start values during the fast part of the sweep and decay from
        // here on, below 82.5 Hz for a 55 Hz target.
        if (pitch < 1.5 * target)
        {
            body *= bodyDecay;
            drive *= driveDecay;
        }
        // fade is applied before it is raised, so the first sample's increment carries no noise at
        // all.
        w *= body * fade;
        fade = std::min(1.0, fade + fadeStep);
        const double b = pitch * sp * (1 + nv * w);
        // The sines are read before the phases advance, so a change in an increment is first heard
        // one sample later. The rumble test below depends on this delay.
        double s = sineAt(ph1);
        const double partials = sineAt(ph3) * h3 + sineAt(ph2) * h2;
        ph1 += b;
        // The partials advance by exact multiples of b, noise included, so they stay locked to the
        // fundamental.
        ph2 += 2 * b;
        ph3 += 3 * b;
        h2 *= p.harmonicDecay;
        h3 *= p.harmonicDecay;
        // With a drive of 0 the shaper returns s unchanged. With 0.5 it pulls small values down
        // (0.5 becomes about 0.29) and pushes large ones into the clamp (1 would become 1.83).
        const double v = 1.5 * s;
        s = std::clamp((v + 6.6667 * drive * drive * (std::abs(v) * v - v)) / 1.5, -1.0, 1.0);
        const double g = pitchGain(pitch, p.attack, p.punch, low);
        // sd is lowered before use, so the gain starts at 191/192 of unity and moves over to the
        // pitch curve g, reaching it after 192 samples.
        sd = std::max(0.0, sd - sdStep);
        // The partials join after the shaper, so the drive and the clamp leave them alone, while
        // level and gain act on both.
        out.push_back(p.level * (g * (1 - sd) + sd) * (s + partials));
    }
    return out;
}

// A plain starting point: with midLevel 1, highLevel 0 and a start of 190 Hz the pitch curve is 1
// throughout, and a post gain of 0 leaves the post clipper off. The level of 0.9 is then the only
// output scale.
DrumSynth::Kick9Params nineParams(int32_t nine)
{
    DrumSynth::Kick9Params p;
    p.level = 0.9f;
    p.bodyLevel = 1.0f;
    p.frequency = 48.0f;
    p.startFrequency = 190.0f;
    p.pitchCoefficient = 0.003f;
    p.pitchExponent = 1.2f;
    p.highLevel = 0.0f;
    p.midLevel = 1.0f;
    p.saturationGain = 1.5f;
    p.saturationKnee = 0.2f;
    p.noiseFilterCutoff = 0.6f;
    p.noiseLevel = 0.0f;
    p.pulseDecay = 0.999f;
    p.attackTime = 0.002f;
    p.noiseDecay = 0.999f;
    p.alpha = 0.6f;
    p.alphaDecay = 0.9995f;
    p.startPhase = 0.2f;
    p.postSaturationGain = 0.0f;
    p.postSaturationLevel = 1.0f;
    p.postSaturationBalance = 1.0f;
    p.nineMode = nine;
    p.attackFromStartFrequency = 1.0f;
    return p;
}

// Clipper with separate gains for the two signs and a parabola of half width c around 1. With c =
// 0.2, magnitudes of 0.8, 1.0 and 1.2 give 0.8, 0.95 and 1.0, so the curve meets both neighbours
// without a step. With c = 0 neither comparison leaves a value for the parabola, so its divisions
// by c are not reached.
double kneeClip(double x, double pg, double ng, double c)
{
    const double v = x >= 0 ? x * pg : x * ng, m = std::abs(v), sign = x >= 0 ? 1 : -1;
    if (m > 1 + c) return sign;
    if (m > 1 - c) return sign * ((-1 / (4 * c) * m + (1 + 1 / c) / 2) * m + (2 - c - 1 / c) / 4);
    return v;
}

/** The nine kick in double precision, for a block whose noise level is 0 (the pulse still runs
    through the two-pole noise filter). */
std::vector<double> nineKickModel(const DrumSynth::Kick9Params& p, int frames)
{
    const double sp = period, rate = 1.0 / sp;
    const bool nine = p.nineMode != 0;
    const double g = nine ? 0.25 : 0.125, base = nine ? 0.5 : 0.75;
    // The triangle starts a quarter cycle ahead of the body. For a startPhase of 0.2 that is 0.80
    // against 0.55 with the nine body, and 0.025 against 0.775 without it. This phase is in
    // radians, bodyPhase in cycles.
    double triPhase = (p.startPhase * g + (nine ? 0.75 : 0.0)) * 2 * M_PI;
    double bodyPhase = p.startPhase * g + base;
    // Adding log(sp) in the exponent multiplies the cutoff by the sample period. A cutoff of 0.6
    // gives about 2840 / 48000 = 0.059, and the cap is 0.5.
    const double f = std::min(0.5, std::exp(8 * double(p.noiseFilterCutoff) + 3.1514 + std::log(sp)));
    const double fg = f + 0.8 * f * (1 - f), q = (f - 0.366) * (f - 0.366);
    const double fk = ((20 * q + 7) * q + 2.5) * (1 - f) * 1.06 * p.noiseFilterResonance;
    // fs[0] holds the previous filter input and fs[1] to fs[4] the previous outputs of the four
    // stages.
    double fs[5] = {}, dither = 1e-8;
    const double target = p.frequency;
    double pitch = p.startFrequency, noiseEnv = 1, alpha = p.alpha, elapsed = 0, boost = 1;
    // attackFromStartFrequency mixes two attack times: 1 gives a quarter cycle of the start
    // frequency, 0 gives attackTime in seconds.
    const double attack = 0.25 / p.startFrequency * p.attackFromStartFrequency +
                          (1 - p.attackFromStartFrequency) * double(p.attackTime);
    bool low = false;
    double gainCorrection = 0, norm = 1, pulse = p.pulseLevel;
    if (!nine)
    {
        // Without the nine body the attack is a bare ramp, which has to end at the gain the body
        // will begin with. The gain is therefore taken at the pitch after one sweep step.
        double h = p.startFrequency;
        if (h > target)
            h = std::max(target,
                         h - p.pitchCoefficient * DrumSynthMath::fastPow(float(h - target), p.pitchExponent));
        bool l2 = false;
        // With hi 1 and mid 0 the curve returns 1 − m, so this recovers the mid-band weight
        // itself. At about 190 Hz it is 1, and gainCorrection becomes midLevel.
        const double m = 1 - pitchGain(h, 1, 0, l2, false);
        low = l2;
        gainCorrection = 1 - m + p.midLevel * m;
        // Scales the sine so that w · norm is exactly 1 at the first body sample.
        norm = 1 / sineAt(bodyPhase);
        pulse = 0;
    }
    const double outLevel = double(p.level) * p.postSaturationLevel;
    std::vector<double> out;
    for (int n = 0; n < frames; ++n)
    {
        // Time advances before the comparison, so the first sample lies one period into the
        // attack, not at 0.
        elapsed += sp;
        double o, c;
        const bool attacking = elapsed < attack;
        if (attacking)
        {
            o = elapsed / attack;
            noiseEnv = o * o;
            // The ramp is the mean of a square and a cubic ease-out. Halfway through, at o = 0.5,
            // it is (0.75 + 0.875) / 2 = 0.8125.
            c = (1 - (1 - o) * (1 - o) + 1 - std::pow(1 - o, 3)) / 2 * gainCorrection;
            o = o * o * o;
        }
        else
        {
            // Noise envelope and pulse begin to decay after the attack; the boost at the end of
            // the loop decays from the first sample.
            noiseEnv *= p.noiseDecay;
            pulse *= p.pulseDecay;
            o = 1;
            c = 0;
        }
        // The pitch holds at its start value through the attack and sweeps afterwards.
        if (!attacking && pitch > target)
            pitch =
                std::max(target, pitch - p.pitchCoefficient *
                                             DrumSynthMath::fastPow(float(pitch - target), p.pitchExponent));
        double m;
        // In this branch no oscillator, filter or alpha advances, so the body starts from its
        // initial phase when the attack ends. The nine body runs during its attack and is faded in
        // by o instead.
        if (!nine && attacking)
            m = c * p.bodyLevel;
        else
        {
            const double w = sineAt(bodyPhase);
            bodyPhase += pitch * sp;
            const double t = triPhase / (2 * M_PI);
            triPhase += std::min(rate / 2, std::max(0.0, pitch)) * 2 * M_PI / rate;
            while (triPhase >= 2 * M_PI)
                triPhase -= 2 * M_PI;
            // The triangle is 1 at t = 0, 0 at a quarter cycle and −1 at half a cycle, before the
            // saturation.
            const double tri = kneeClip((std::abs(2 * t - 1) - 0.5) * 2, p.saturationGain, p.saturationGain,
                                        p.saturationKnee);
            double u;
            if (!nine)
            {
                double hh = 1, ii = w;
                // Covers the stretch from the first body sample to the first negative sine value.
                // At the start w · norm is 1, so hh is 0 and ii is 1, which meets the end of the
                // ramp. As w nears 0, hh reaches 1 and the triangle is fully in. Leaving the
                // stretch sets low, which also fixes pitchGain at 1 from then on.
                if (!(low || w < 0))
                {
                    hh = 1 - w * norm;
                    ii = (w * norm * norm + 1 - w * norm) * w;
                }
                else
                    low = true;
                u = hh * alpha * (tri - w) + ii;
            }
            else
                u = w + (tri - w) * alpha;
            alpha *= p.alphaDecay;
            // The high band is left out without the nine body.
            const double v = pitchGain(pitch, nine ? p.highLevel : 1.0, p.midLevel, low, nine);
            double x = pulse;
            // The resonance feeds the fourth stage back into the input, although the output is
            // taken from the second.
            double uu = 0.31663677 * x + dither + 1e-8 - fk * fs[4];
            // The cubic below is flat at ±2, where it reaches ±4/3. Without the clamp, larger
            // inputs would fold back down.
            uu = std::clamp(uu, -2.0, 2.0);
            uu -= uu * uu * uu / 12;
            // Each stage uses the sum of its current and previous input, so the four results must
            // be worked out in this order and stored afterwards.
            const double s1 = (fs[0] + uu - 2 * fs[1]) * fg + fs[1],
                         s2 = (fs[1] + s1 - 2 * fs[2]) * fg + fs[2];
            const double s3 = (fs[2] + s2 - 2 * fs[3]) * fg + fs[3],
                         s4 = (s3 + fs[3] - 2 * fs[4]) * fg + fs[4];
            fs[0] = uu;
            fs[1] = s1;
            fs[2] = s2;
            fs[3] = s3;
            fs[4] = s4;
            dither = -dither;
            m = u * v * o * p.bodyLevel + noiseEnv * s2;
        }
        // The negative side has its own gain, moved towards 1 by the balance. A gain of 1.4 with a
        // balance of 0.6 gives 0.4 · 0.6 + 1 = 1.24.
        if (p.postSaturationGain > 0.01f)
            m = kneeClip(m, p.postSaturationGain, (p.postSaturationGain - 1.0) * p.postSaturationBalance + 1,
                         p.postSaturationKnee);
        // A highLevel of 0.4 lifts the first sample by 1.4, and the lift dies away with
        // pulseDecay. It comes after the post clipper, so it can take the output above the clipped
        // level.
        out.push_back((p.highLevel * boost + 1) * outLevel * m);
        boost *= p.pulseDecay;
    }
    return out;
}
} // namespace

TEST(DrumSynthKick, MatchesADoublePrecisionModel)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 11);
    for (bool track : {true, false})
    {
        auto p = kickParams();
        p.rumble = 0.05f;
        p.harmonicsTrack = track ? 1.0f : 0.0f;
        // Without tracking the partials keep the target's increments: the model is given the same.
        if (!track) p.harmonic2Level = p.harmonic3Level = 0.0f;
        DrumSynth::KickModel m;
        m.start(p, noise.data(), 4410, period, 1.0f);
        const auto expected = kickModel(p, noise, 2048);
        for (int i = 0; i < 2048; ++i)
        {
            // The reference never wraps its phases, so a wrap that moved one by anything but whole
            // cycles would show as an error here.
            if (i % 64 == 0) m.wrapPhases();
            ASSERT_NEAR(m.renderSample(), expected[size_t(i)], 1e-4) << i;
        }
    }
}

TEST(DrumSynthKick, BlocksRenderAsSampleBySample)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 13);
    const auto same = DrumModelsKit::sameBits;
    struct Case
    {
        int32_t shaperMode;
        float track, fadeIn, start, frequency;
        bool withNoise;
    } cases[] = {
        {0, 1.0f, 2.0f, 420.0f, 55.0f, true},
        {1, 0.0f, 0.0f, 420.0f, 55.0f, true},
        {1, 1.0f, 5.0f, 900.0f, 80.0f, false},
        {0, 0.0f, 2.0f, 30.0f, 40.0f, true}, // no sweep, and below 60 Hz from the first sample
        {0, 1.0f, 0.0f, 55.0f, 55.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.shaperMode << " track " << c.track << " start " << c.start);
        auto p = kickParams();
        p.distortionMode = c.shaperMode;
        p.harmonicsTrack = c.track;
        p.rumbleFadeIn = c.fadeIn;
        p.startFrequency = c.start;
        p.frequency = c.frequency;
        // A fast sweep settles within the test, mid-block.
        p.pitchCoefficient = 0.02f;
        // Two instances get identical starts and identical wraps. One renders singly, the other in
        // blocks, so any difference comes from the block path.
        DrumSynth::KickModel bySample, byBlock;
        const int16_t* table = c.withNoise ? noise.data() : nullptr;
        bySample.start(p, table, 4410, period, 1.2f);
        byBlock.start(p, table, 4410, period, 1.2f);
        // The uneven lengths put the settling points at varying places within blocks. One round is
        // 384 samples, and 60 blocks make 2856.
        constexpr int32_t lengths[] = {1, 3, 64, 100, 5, 130, 64, 17};
        int32_t at = 0, firstDifferent = -1;
        for (int32_t block = 0; block < 60; ++block)
        {
            const int32_t n = lengths[block % 8];
            bySample.wrapPhases();
            byBlock.wrapPhases();
            std::vector<float> expected;
            for (int32_t i = 0; i < n; ++i)
                expected.push_back(bySample.renderSample());
            byBlock.renderBlock(n,
                                [&](int32_t i, float x)
                                {
                                    if (!same(x, expected[size_t(i)]) && firstDifferent < 0)
                                        firstDifferent = at + i;
                                });
            ASSERT_EQ(firstDifferent, -1);
            at += n;
        }
        EXPECT_TRUE(byBlock.pitchSettled && byBlock.gainSettled);
        // Equal output does not prove equal state: a noise position or a decayed level could
        // differ and surface later. The two are compared bit for bit as well.
        const float pairs[][2] = {{bySample.phases.phase1, byBlock.phases.phase1},
                                  {bySample.phases.phase2, byBlock.phases.phase2},
                                  {bySample.phases.phase3, byBlock.phases.phase3},
                                  {bySample.bodyEnvelope, byBlock.bodyEnvelope},
                                  {bySample.params.distortion, byBlock.params.distortion},
                                  {bySample.harmonic2Level, byBlock.harmonic2Level},
                                  {bySample.harmonic3Level, byBlock.harmonic3Level},
                                  {bySample.noise.position, byBlock.noise.position},
                                  {bySample.fadeInLevel, byBlock.fadeInLevel},
                                  {bySample.startDecayLevel, byBlock.startDecayLevel},
                                  {bySample.settledGain, byBlock.settledGain}};
        for (const auto& pair : pairs)
            EXPECT_TRUE(same(pair[0], pair[1])) << &pair - pairs;
        EXPECT_EQ(bySample.low, byBlock.low);
    }
}

TEST(DrumSynthKick, NineKickMatchesADoublePrecisionModel)
{
    for (int32_t nine : {0, 1})
    {
        SCOPED_TRACE(nine);
        auto p = nineParams(nine);
        p.highLevel = 0.4f;
        p.midLevel = 1.3f;
        p.pulseLevel = 0.5f;
        p.noiseFilterResonance = 0.3f;
        p.postSaturationGain = 1.4f;
        p.postSaturationKnee = 0.3f;
        p.postSaturationBalance = 0.6f;
        p.attackFromStartFrequency = 0.5f;
        // With the equal mix set above, the attack lasts (0.25 / 190 + 0.00101) / 2 s, about 55.8
        // samples. The end falls clear of a sample boundary, so float and double leave the attack
        // on the same sample.
        p.attackTime = 0.00101f;
        DrumSynth::Kick9Model m;
        m.start(p, nullptr, 0, period, 1.0f);
        const auto expected = nineKickModel(p, 2048);
        // Makes sure the reference swings well away from zero; against near silence the 1e-4
        // tolerance would prove little.
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.3);
        EXPECT_LT(*std::min_element(expected.begin(), expected.end()), -0.3);
        for (int i = 0; i < 2048; ++i)
        {
            if (i % 64 == 0) m.wrapPhase();
            ASSERT_NEAR(m.renderSample(), expected[size_t(i)], 1e-4) << i;
        }
    }
}

TEST(DrumSynthKick, NineKickBlocksRenderAsSampleBySample)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 2, 17);
    const auto same = DrumModelsKit::sameBits;
    struct Case
    {
        int32_t nine;
        float postGain, start, frequency, noiseLevel;
        uint8_t shapeA, shapeB;
        bool withNoise;
    } cases[] = {
        {1, 1.5f, 300.0f, 45.0f, 0.2f, 0, 0, true}, // settles below 60 Hz
        {0, 1.5f, 300.0f, 45.0f, 0.2f, 0, 0, true},
        {0, 0.0f, 420.0f, 80.0f, 0.3f, 1, 0, false}, // settles in the mid band
        {1, 0.0f, 900.0f, 110.0f, 0.0f, 0, 1, true},
        {0, 1.2f, 40.0f, 70.0f, 0.1f, 0, 1, true}, // a start below the target
        {1, 1.2f, 0.0f, 55.0f, 0.1f, 1, 0, true},  // no quarter cycle to the attack
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "nine " << c.nine << " post " << c.postGain << " start " << c.start);
        auto p = nineParams(c.nine);
        p.postSaturationGain = c.postGain;
        p.postSaturationKnee = 0.3f;
        p.postSaturationBalance = 0.5f;
        p.startFrequency = c.start;
        p.frequency = c.frequency;
        p.noiseLevel = c.noiseLevel;
        p.pulseLevel = 0.5f;
        p.highLevel = 0.5f;
        p.midLevel = 1.2f;
        p.noiseFilterResonance = 0.3f;
        p.attackShapeA = c.shapeA;
        p.attackShapeB = c.shapeB;
        // A fast sweep settles within the test, mid-block.
        p.pitchCoefficient = 0.05f;
        p.pitchExponent = 1.0f;
        DrumSynth::Kick9Model bySample, byBlock;
        const int16_t* table = c.withNoise ? noise.data() : nullptr;
        bySample.start(p, table, 4410, period, 1.1f);
        byBlock.start(p, table, 4410, period, 1.1f);
        constexpr int32_t lengths[] = {1, 3, 64, 100, 5, 130, 64, 17};
        int32_t at = 0, firstDifferent = -1;
        bool settledOnce = false;
        // 160 blocks are 7680 samples, with the retune after 3840, which leaves time to settle
        // before and after it.
        for (int32_t block = 0; block < 160; ++block)
        {
            // A retune unsettles the pitch again.
            if (block == 80)
            {
                // Both instances are retuned between the same two blocks; otherwise their sweeps
                // would part for reasons unrelated to block rendering.
                bySample.setPitchTarget(0.02f, 1.4f);
                byBlock.setPitchTarget(0.02f, 1.4f);
            }
            settledOnce = settledOnce || byBlock.pitchSettled;
            const int32_t n = lengths[block % 8];
            bySample.wrapPhase();
            byBlock.wrapPhase();
            std::vector<float> expected;
            for (int32_t i = 0; i < n; ++i)
                expected.push_back(bySample.renderSample());
            int32_t calls = 0;
            byBlock.renderBlock(n,
                                [&](int32_t i, float x)
                                {
                                    // The callback must also deliver its indices in order from 0,
                                    // and the count after the block catches missing or extra
                                    // calls.
                                    if ((i != calls || !same(x, expected[size_t(i)])) && firstDifferent < 0)
                                        firstDifferent = at + i;
                                    ++calls;
                                });
            ASSERT_EQ(calls, n);
            ASSERT_EQ(firstDifferent, -1);
            at += n;
        }
        EXPECT_TRUE(settledOnce);
        EXPECT_TRUE(byBlock.pitchSettled);
        std::vector<std::pair<float, float>> pairs = {
            {bySample.elapsed, byBlock.elapsed},
            {bySample.currentPitch, byBlock.currentPitch},
            {bySample.smoothedTarget, byBlock.smoothedTarget},
            {bySample.noiseEnvelope, byBlock.noiseEnvelope},
            {bySample.pulseLevel, byBlock.pulseLevel},
            {bySample.alpha, byBlock.alpha},
            {bySample.boostEnvelope, byBlock.boostEnvelope},
            {bySample.bodyPhase, byBlock.bodyPhase},
            {bySample.triangle.phase, byBlock.triangle.phase},
            {bySample.triangle.increment, byBlock.triangle.increment},
            {bySample.noisePosition, byBlock.noisePosition},
            {bySample.noiseDither, byBlock.noiseDither},
            {bySample.noiseFilter.dither, byBlock.noiseFilter.dither},
            {bySample.noiseFilter.envelope, byBlock.noiseFilter.envelope}};
        for (int32_t k = 0; k < 7; ++k)
            pairs.emplace_back(bySample.noiseFilter.left[k], byBlock.noiseFilter.left[k]);
        for (size_t k = 0; k < pairs.size(); ++k)
            EXPECT_TRUE(same(pairs[k].first, pairs[k].second)) << k;
        EXPECT_EQ(bySample.low, byBlock.low);
        EXPECT_EQ(bySample.pitchSettled, byBlock.pitchSettled);
        EXPECT_EQ(bySample.noiseFilter.firstStep, byBlock.noiseFilter.firstStep);
    }
}

TEST(DrumSynthKick, PitchRumbleAndLowFlag)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 12);
    // A start at or below the target: the pitch is the target from the first sample.
    for (float start : {55.0f, 30.0f})
    {
        auto p = kickParams();
        p.startFrequency = start;
        DrumSynth::KickModel m;
        m.start(p, noise.data(), 4410, period, 1.0f);
        for (int i = 0; i < 200; ++i)
        {
            m.renderSample();
            // currentPitch is in cycles per sample, hence the factor period.
            ASSERT_FLOAT_EQ(m.currentPitch, 55.0f * period) << start;
        }
    }

    struct Case
    {
        float rumble, fadeIn;
        // Output is read before the phase advances, so noise in the first increment is heard at
        // sample 1. With a fade-in the first factor is 0, which delays the first difference to
        // sample 2.
        int firstDifference; // the first sample that the noise changes, -1 for none
    } cases[] = {{0.0f, 0.0f, -1}, {0.0f, 5.0f, -1}, {0.5f, 0.0f, 1}, {0.5f, 5.0f, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rumble << " " << c.fadeIn);
        auto p = kickParams();
        p.rumble = c.rumble;
        p.rumbleFadeIn = c.fadeIn;
        DrumSynth::KickModel with, without;
        with.start(p, noise.data(), 4410, period, 1.0f);
        without.start(p, nullptr, 4410, period, 1.0f);
        int first = -1;
        for (int i = 0; i < 500 && first < 0; ++i)
            if (with.renderSample() != without.renderSample()) first = i;
        EXPECT_EQ(first, c.firstDifference);
        // The reader ran all the same.
        EXPECT_GT(with.noise.position, 0.0f);
    }

    // Below 60 Hz the gain curve latches at 1, through a retune up into the mid band.
    auto p = nineParams(1);
    p.midLevel = 0.0f; // the mid band silences the body where the curve applies
    p.frequency = 50.0f;
    p.startFrequency = 50.0f;
    // Both settings together make the attack zero seconds long, so the first rendered sample
    // already belongs to the body.
    p.attackFromStartFrequency = 0.0f;
    p.attackTime = 0.0f;
    DrumSynth::Kick9Model nine;
    nine.start(p, nullptr, 0, period, 1.0f);
    // This sample at 50 Hz has to come before the retune, since it is what sets the latch.
    nine.renderSample();
    EXPECT_TRUE(nine.low);
    nine.setPitchTarget(1.0f, 4.0f); // 200 Hz, where the curve would be 0
    float peak = 0.0f;
    for (int i = 0; i < 2000; ++i)
        peak = std::max(peak, std::abs(nine.renderSample()));
    EXPECT_TRUE(nine.low);
    EXPECT_FLOAT_EQ(nine.currentPitch * 48000.0f, 200.0f);
    EXPECT_GT(peak, 0.5f);
}

TEST(DrumSynthKick, NineKickAttackLastsAQuarterCycleOfTheStart)
{
    auto p = nineParams(0);
    DrumSynth::Kick9Model m;
    m.start(p, nullptr, 0, period, 1.0f);
    EXPECT_FLOAT_EQ(m.attackTime, 0.25f / 190.0f);
    EXPECT_FLOAT_EQ(m.gainCorrection, 1.0f); // mid level 1 at the swept start
    // 0.25 / 190 · 48000 is 63.16, so 63 samples lie inside the attack and the 64th is the first
    // outside it.
    const int attackSamples = int(0.25 / 190.0 * 48000.0);
    for (int i = 1; i <= attackSamples; ++i)
    {
        const double o = double(i) / 48000.0 / (0.25 / 190.0);
        const double c = (1 - (1 - o) * (1 - o) + 1 - std::pow(1 - o, 3.0)) / 2;
        // Body level and gain correction are 1 and the post clipper is off, so the bare ramp times
        // the level of 0.9 is the whole output.
        ASSERT_NEAR(m.renderSample(), 0.9 * c, 1e-4) << i;
    }
    EXPECT_LT(m.elapsed, m.attackTime);
    m.renderSample();
    EXPECT_GE(m.elapsed, m.attackTime);
    // The phase stands at 0.775 throughout the attack, and a change shows that the oscillator has
    // started.
    EXPECT_NE(m.bodyPhase, 0.2f * 0.125f + 0.75f); // the body has begun
}

TEST(DrumSynthKick, PostClipperOnlyAboveAGainOfOneHundredth)
{
    struct Case
    {
        float gain;
        bool on;
    } cases[] = {{0.0f, false}, {0.01f, false}, {0.02f, true}, {2.0f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        auto p = nineParams(1);
        p.postSaturationGain = c.gain;
        // Far above the clipping point, so that the two cases below cannot be confused.
        p.bodyLevel = 8.0f;
        DrumSynth::Kick9Model m;
        m.start(p, nullptr, 0, period, 1.0f);
        EXPECT_EQ(m.postClipperOn, c.on);
        float peak = 0.0f;
        for (int i = 0; i < 4800; ++i)
            peak = std::max(peak, std::abs(m.renderSample()));
        // Clipped, the output is at most the level; unclipped, the loud body shows.
        if (c.on)
            EXPECT_LE(peak, 0.9f + 1e-5f);
        else
            EXPECT_GT(peak, 2.0f);
    }
}
