/*
 * Runs the stereo filter section of one voice: filter 1 in one of six families, filter 2 as a
 * hybrid core or a Sallen-Key with a soft clipper, a feedback tap and a drive stage that sits
 * either before or after the filters. start picks the structures and clears their memory, control
 * turns settings and modulation into coefficients, and the per-sample methods use those until the
 * next control. The filters exchange audio through the shared signals array, while post and
 * feedback read the stored outputs. Within a sample, filters has to run before post, and feedback
 * hears whatever those two wrote last.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceFilters.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogSettings.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Cutoffs are added up as natural logarithms of hertz. ln20 is the bottom, 20 Hz, and cutoffSpan
// is ln 2000, so a cutoff setting of 0 gives 20 Hz, 0.5 about 894 Hz and 1 gives 40 kHz before the
// cap in control.
constexpr float ln20 = 2.9957323f;
constexpr float cutoffSpan = 7.6009f;
constexpr float pi = 3.14159265f;
/** Left and right signal indexes per input option; filter 1's "Osc 2" hears the left channel
    twice, its fifth option is filter 2's output. */
constexpr int32_t filter1Inputs[11][2] = {{0, 0},   {1, 2},   {1, 1},   {2, 2},   {5, 6},  {8, 9},
                                          {10, 10}, {13, 14}, {11, 12}, {15, 15}, {17, 17}};
// Option 4 reads signals 3 and 4, which filter 1 has just written, so the filters run in series
// within one sample. Filter 1's own option 4 reads signals 5 and 6 before filter 2 renews them.
constexpr int32_t filter2Inputs[11][2] = {{0, 0},   {1, 2},   {1, 1},   {2, 2},   {3, 4},  {8, 9},
                                          {10, 10}, {13, 14}, {11, 12}, {15, 16}, {17, 17}};
// Filter 2 modes 0 to 5 map straight across, while 6 to 9 become responses 8 to 11.
constexpr int32_t hybridModes[10] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11};

/** A Padé form of tanh: keeps the SVF's band state bounded. */
float saturateBand(float t)
{
    // Close to tanh for moderate input: t = 1 gives 0.7616. Far out the denominator wins and the
    // result sinks towards 0 as 24 / t, so it stays bounded but is not monotonic.
    const float t2 = t * t;
    return t * ((t2 + 70.0f) * t2 + 600.0f) / (((t2 / 24.0f + 11.0f) * t2 + 270.0f) * t2 + 600.0f);
}

// Replaces NaN and infinity before clamping, because std::clamp does not turn a NaN into a number
// in range.
float finiteOr(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}
} // namespace

float ModernAnalogVoiceFilters::knee(float z, float w, float a, float b, float c)
{
    const float m = std::fabs(z);
    if (m <= 1.0f - w) return z;
    const float y = m > 1.0f + w ? 1.0f : (a * m + b) * m + c;
    return z < 0.0f ? -y : y;
}

// Gain follower that works on e in place. Above 1 the target gain is 1 / |e|, for example 0.5 for
// a level of 2. The gain falls with the fast coefficient and recovers with the slow one, so a
// brief peak may still pass above 1.
void ModernAnalogVoiceFilters::Line::limit(float& e)
{
    const float m = std::fabs(e);
    float target = 1.0f, k = slow;
    if (m > 1.0f)
    {
        target = 1.0f / m;
        if (gain > target) k = fast;
    }
    gain += k * (target - gain);
    e *= gain;
}

void ModernAnalogVoiceFilters::start(const ModernAnalogSettings& s, float newRate)
{
    rate = newRate;
    const ModernAnalogFilterSettings& f1 = s.filter[0];
    const ModernAnalogFilterSettings& f2 = s.filter[1];
    // Modes 0 to 7 are ladders, 8 and 9 Sallen-Key low-pass and high-pass, 10 the state-variable
    // filter, 11 the comb, 12 the phaser and 13 to 17 the bell. Only the chosen family is
    // prepared, so changing the mode needs a new start.
    const int32_t i = std::clamp(f1.mode, 0, 17);
    if (i <= 7)
    {
        family = 0;
        ladder[0].setup(i);
        ladder[1].setup(i);
    }
    else if (i <= 9)
    {
        family = 1;
        sallenIndex = i == 8 ? SynthFilter::lowPassSlot : SynthFilter::highPassSlot;
        sallen1[0].prepare(rate);
        sallen1[1].prepare(rate);
    }
    else if (i == 10)
    {
        family = 2;
        band[0] = band[1] = low[0] = low[1] = 0.0f;
    }
    else if (i <= 12)
    {
        family = i == 11 ? 3 : 4;
        for (Line& l : lines)
        {
            l.write = 0;
            l.delay = 1.0f;
            std::fill(std::begin(l.stageInput), std::end(l.stageInput), 0.0f);
            std::fill(std::begin(l.stageState), std::end(l.stageState), 0.0f);
            l.feedbackSignal = l.dc = 0.0f;
            l.slow = onePoleCoefficient(5.0f / rate);
            l.fast = onePoleCoefficient(50.0f / rate);
            l.gain = 1.0f;
            // Only the comb reads the delay buffer, so the phaser leaves it uncleared.
            if (family == 3) std::fill(std::begin(l.samples), std::end(l.samples), 0.0f);
        }
    }
    else
    {
        family = 5;
        bell.setSampleRate(rate);
    }

    const int32_t j = std::clamp(f2.mode, 0, 11);
    if (j <= 9)
    {
        kind2 = -1;
        for (SaturationFilter::Core& core : hybrid)
        {
            // A fresh core drops the state of the previous note, which is why its rate and
            // requests are set again. It receives the sample period, not the rate.
            core = SaturationFilter::Core();
            core.setSampleRate(1.0f / rate);
            core.requestedResponse = hybridModes[j];
            core.requestedCharacter = f2.distCurves;
        }
    }
    else
    {
        kind2 = j == 10 ? SynthFilter::lowPassSlot : SynthFilter::highPassSlot;
        sallen2[0].prepare(rate);
        sallen2[1].prepare(rate);
        previousZ[0] = previousZ[1] = 0.0f;
    }

    for (int32_t c = 0; c < 2; ++c)
    {
        // Input options are resolved to signal indexes once, so the sample loop needs no range
        // checks.
        inputs[0][c] = filter1Inputs[std::clamp(f1.input, 0, 10)][c];
        inputs[1][c] = filter2Inputs[std::clamp(f2.input, 0, 10)][c];
    }
    tap = std::clamp(s.feedbackTap, 0, 2);
    invert = s.feedbackInvert;
    previousTap[0] = previousTap[1] = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        filter1Out[c] = filter2Out[c] = postOut[c] = 0.0f;

    drivePreFilters = s.drivePre;
    driveGain = s.driveGain;
    driveAsymmetry = s.driveAsymmetry;
    driveMix = s.driveMix;
    driveState[0] = driveState[1] = 0.0f;
    // One-pole step of the drive's low-pass, with its corner near 477 Hz: at a rate of 96000 it is
    // 0.03125.
    driveCoefficient = 3000.0f / rate;
    shapers[0] = shapers[1] = Shaper();

    analogIn = f1.analogA;
    analogOut = f1.analogB;
}

void ModernAnalogVoiceFilters::beginRender(const ModernAnalogSettings& s)
{
    if (kind2 < 0)
        for (SaturationFilter::Core& core : hybrid)
            core.applyPendingSettings();
    // Length of 32 samples in milliseconds, one third at a rate of 96000.
    const float T = 32000.0f / rate;
    for (int32_t f = 0; f < 2; ++f)
    {
        // The smoothing step grows with the fourth power of the distance: large cutoff jumps are
        // followed quickly, small ones gently. A distance of 1 gives a step of T, a distance of 0
        // about 0.0099 T. The step is held until the next beginRender, even as the distance
        // shrinks.
        const float d = smoothedCutoff[f] - s.filter[f].cutoff;
        cutoffSmoothing[f] = (d * d * d * d + 0.01f) * 0.990099f * T;
    }
}

void ModernAnalogVoiceFilters::control(const ModernAnalogSettings& s, const Control& c, bool first)
{
    float L[2], G[2];
    for (int32_t f = 0; f < 2; ++f)
    {
        const ModernAnalogFilterSettings& fs = s.filter[f];
        if (first)
            smoothedCutoff[f] = fs.cutoff;
        else
            smoothedCutoff[f] += (fs.cutoff - smoothedCutoff[f]) * cutoffSmoothing[f];
        const float e = c.envelopeAmount[f];
        const float E = c.envelopes != nullptr ? c.envelopes[std::clamp(fs.envIndex, 0, 2)] : 0.0f;
        // The factor is half of cutoffSpan, so a full amount with a full envelope sweeps the whole
        // range: (1 + 1) * 3.80045 = 7.6009. An amount of 0.5 gives only 2.14, which leaves finer
        // control at low settings.
        const float envelopeTerm = (e * e * e * e + e) * 3.80045f * E;
        // Terms added here multiply the cutoff in hertz. Full velocity adds nothing; a softer note
        // lowers the cutoff when the velocity setting is positive.
        L[f] = c.keyPitch * fs.keyTrack + (c.velocity - 1.0f) * fs.velocity + smoothedCutoff[f] * cutoffSpan +
               ln20 + (fs.envInvert ? -envelopeTerm : envelopeTerm) + c.cutoffOffset[f] +
               c.commonCutoffOffset;
        L[f] = finiteOr(L[f], ln20);
        // Cutoff as a fraction of the sample rate, kept just under half of it; the coefficient
        // formulas below rely on that limit.
        G[f] = std::min(0.49f, std::exp(L[f]) / rate);
        cutoffExponent[f] = L[f];
        normalisedCutoff[f] = G[f];
    }
    const float r1 = std::clamp(finiteOr(c.resonance[0], 0.0f), 0.0f, 1.0f);
    const float r2 = std::clamp(finiteOr(c.resonance[1], 0.0f), 0.0f, 1.0f);

    if (first)
    {
        // On the first period a starting level is loaded straight into the filter's memory, so it
        // can sound without input. For comb and phaser it goes into the DC tracker, which is
        // subtracted from the line signal. The bell takes none.
        const float h = finiteOr(c.click, 0.0f);
        switch (family)
        {
        case 0:
        {
            constexpr float shape[4] = {0.7424f, 0.3672f, 0.00248f, -0.18924f};
            for (FilterModel& m : ladder)
                for (int32_t k = 0; k < 4; ++k)
                    m.states[k] = 2.0f * h * shape[k];
            break;
        }
        case 1:
            sallen1[0].setState(h);
            sallen1[1].setState(h);
            break;
        case 2:
            band[0] = band[1] = low[0] = low[1] = h;
            break;
        case 3:
        case 4:
            lines[0].dc = lines[1].dc = h;
            break;
        default:
            break;
        }
    }

    switch (family)
    {
    case 0:
        ladder[0].setCutoffResonance(G[0], r1);
        ladder[1].setCutoffResonance(G[0], r1);
        break;
    case 1:
        sallen1[0].setCutoffResonance(G[0], r1);
        sallen1[1].setCutoffResonance(G[0], r1);
        break;
    case 2:
    {
        // Polynomials stand in for sin(pi G) and cos(pi G): at G = 0.25 they give 0.7074 and
        // 0.7098. Working with sine and cosine avoids a tangent that would grow without limit near
        // half the rate. The denominator of n is at least 2, because sv and svfD are not negative
        // here.
        const float z = 4.0f * G[0] * G[0];
        const float g = G[0] * (pi - z * (1.2831855f - 0.14159274f * z));
        const float cs = 1.0f - z * (1.2146018f - 0.21460181f * z);
        const float sv = 2.0f * g * cs;
        // Damping reaches 0 at full resonance, where saturateBand is what holds the level.
        svfD = 2.0f - 2.0f * r1;
        const float n = 1.0f / (sv * svfD + 2.0f);
        svfA = sv * n;
        svfB = (-2.0f * g * g - sv * svfD) * n;
        svfC = 2.0f * g * g * n;
        svfM = std::clamp(finiteOr(c.svfMode, 0.0f), 0.0f, 1.0f);
        svfQ = std::clamp(finiteOr(c.svfBandPass, 0.0f), 0.0f, 1.0f);
        break;
    }
    case 3:
        for (Line& l : lines)
        {
            // The comb delay is one cutoff period in samples: 480 Hz at a rate of 48000 gives 100.
            // The cap on G keeps it above 2, and the 3999 limit bounds how far back the read
            // reaches.
            l.delay = std::min(3999.0f, 1.0f / G[0]);
            // Stays below 1 so that echoes decay even at full resonance.
            l.combFeedback = 0.97f * r1;
            l.dcCoefficient = onePoleCoefficient(20.0f / rate);
        }
        break;
    case 4:
    {
        // Turns the cutoff back into a position from 0 to 1, then spreads it over about 100 Hz to
        // 10 kHz. At a rate of 96000 the all-pass coefficient goes from about 0.993 down to 0.346.
        const float rho = std::clamp((L[0] - ln20) / cutoffSpan, 0.0f, 1.0f);
        const float coefficient = 1.0f - std::exp(std::log(2.0f * pi / rate) + 4.605f + 4.605f * rho);
        for (Line& l : lines)
        {
            l.coefficient = coefficient;
            l.phaserFeedback = 0.97f * r1;
            l.dcCoefficient = onePoleCoefficient(20.0f / rate);
        }
        break;
    }
    default:
    {
        const ModernAnalogFilterSettings& f1 = s.filter[0];
        // Resonance sets the bell's height by its square. The inverted form uses the reciprocal,
        // so a cut mirrors the boost.
        const float gain = 1.0f + f1.bellGain * r1 * r1;
        bell.setPeak(false, G[0] * rate, f1.bellInverted ? 1.0f / gain : gain, f1.bellQ, 1.0f, rate);
        break;
    }
    }

    const ModernAnalogFilterSettings& f2 = s.filter[1];
    if (kind2 < 0)
    {
        for (SaturationFilter::Core& core : hybrid)
        {
            core.setCutoff(G[1] * G[1] * G[1]);
            core.setResonance(r2);
            core.setDrive(f2.distAmount);
            core.computeCoefficients();
            core.updateModeParameters();
        }
    }
    else
    {
        sallen2[0].setCutoffResonance(G[1], r2);
        sallen2[1].setCutoffResonance(G[1], r2);
        kneeDrive = f2.distDrive;
        kneeWidth = f2.distConstant;
        // Solves the parabola for knee: it meets the straight part at 1 - w with slope 1 and the
        // ceiling at 1 + w with slope 0. The width must not be 0.
        kneeA = -0.25f / kneeWidth;
        kneeB = (1.0f / kneeWidth + 1.0f) * 0.5f;
        kneeC = (2.0f - kneeWidth - 1.0f / kneeWidth) * 0.25f;
        // Makes up for a drive below 1: a drive of 0.5 gets a gain of 2, so quiet signals keep
        // their level. Drives above 1 are not turned down.
        kneeGain = kneeDrive < 1.0f ? 1.0f / kneeDrive : 1.0f;
    }

    feedbackHighPass.setHighPass(
        first, 20.0f + 980.0f * std::clamp(finiteOr(c.feedbackHighPass, 0.0f), 0.0f, 1.0f), rate);
    // Modulated values replace the ones start took from the settings.
    driveGain = finiteOr(c.driveGain, 0.0f);
    driveAsymmetry = finiteOr(c.driveAsymmetry, 0.0f);
    driveMix = finiteOr(c.driveMix, 0.0f);
}

void ModernAnalogVoiceFilters::feedback(float& left, float& right, bool heard)
{
    const float* tapped = tap == 0 ? filter1Out : tap == 1 ? filter2Out : postOut;
    float x[2] = {invert ? -tapped[0] : tapped[0], invert ? -tapped[1] : tapped[1]};
    // The high-pass runs even when feedback is not heard, and previousTap is kept too, so feedback
    // can return without a jump from stale state.
    feedbackHighPass.processStereoSmoothed(x[0], x[1], &x[0], &x[1]);
    if (!heard)
    {
        previousTap[0] = x[0];
        previousTap[1] = x[1];
        left = right = 0.0f;
        return;
    }
    float f[2];
    for (int32_t c = 0; c < 2; ++c)
    {
        // Averages the clipper at this sample and at the midpoint to the previous one, which
        // softens aliasing. Quiet signals pass at unity: a steady 0.05 gives 0.05 * (0.5 + 0.5).
        // The result stays within 0.1 either way.
        f[c] = 0.05f * (knee(5.0f * (previousTap[c] + x[c]), 0.1f, -2.5f, 5.5f, -2.025f) +
                        knee(10.0f * x[c], 0.1f, -2.5f, 5.5f, -2.025f));
        previousTap[c] = x[c];
    }
    left = f[0];
    right = f[1];
}

void ModernAnalogVoiceFilters::drivePre(float& left, float& right)
{
    if (!drivePreFilters) return;
    float& s0 = driveState[0];
    float& s1 = driveState[1];
    // The low-pass follows the input before the early return below, so its state is current when
    // drive is turned up.
    s0 += (1.6f * left - s0) * driveCoefficient;
    s1 += (1.6f * right - s1) * driveCoefficient;
    // Without gain and asymmetry the shaper sees 0 and, once its state is 0, gives 0: the
    // mixer passes as it is.
    if (driveGain == 0.0f && driveAsymmetry == 0.0f && shapers[0].previous == 0.0f &&
        shapers[1].previous == 0.0f)
        return;
    // The squared term treats the two halves differently: with gain 1 and no asymmetry, a state of
    // 0.1 gives 0.2, while -0.1 gives 0.
    const float y0 = driveGain * (10.0f * (s0 * s0 + driveAsymmetry * s0) + s0);
    const float y1 = driveGain * (10.0f * (s1 * s1 + driveAsymmetry * s1) + s1);
    left += driveMix * (shapers[0].step(y0) - driveAsymmetry * s0);
    right += driveMix * (shapers[1].step(y1) - driveAsymmetry * s1);
}

void ModernAnalogVoiceFilters::filters(float* signals, float f1, float f2)
{
    float y[2];
    const float x0 = signals[inputs[0][0]], x1 = signals[inputs[0][1]];
    switch (family)
    {
    case 0:
        y[0] = ladder[0].process(analogIn * x0) * analogOut * f1;
        y[1] = ladder[1].process(analogIn * x1) * analogOut * f1;
        break;
    case 1:
        y[0] = f1 * sallen1[0].process(x0)[sallenIndex];
        y[1] = f1 * sallen1[1].process(x1)[sallenIndex];
        break;
    case 2:
    {
        const float in[2] = {x0, x1};
        for (int32_t c = 0; c < 2; ++c)
        {
            const float d = in[c] - low[c];
            const float u = svfB * band[c] + svfA * d;
            const float v = svfA * band[c] + svfC * d;
            // Outputs use the midpoint of the integrators, while the stored states advance by
            // twice the increment. Only the stored band state is saturated, which bounds the loop
            // without clipping this sample's output directly.
            const float bp = band[c] + u;
            const float lp = low[c] + v;
            band[c] = saturateBand(2.0f * u + band[c]);
            low[c] = 2.0f * v + low[c];
            const float hp = in[c] - svfD * bp - lp;
            // svfM fades from low-pass at 0 to high-pass at 1. The last factor is 1 at both ends
            // and 2 in the middle, so 0.5 gives lp + hp, a notch. svfQ then fades towards the
            // band-pass.
            const float y1 = ((1.0f - svfM) * lp + svfM * hp) * (2.0f - std::fabs(2.0f * svfM - 1.0f));
            y[c] = ((bp - y1) * svfQ + y1) * f1;
        }
        break;
    }
    case 3:
    {
        const float in[2] = {x0, x1};
        for (int32_t c = 0; c < 2; ++c)
        {
            Line& l = lines[c];
            // Adding the line length first keeps the position from going negative. With write at
            // 10 and a delay of 12.5, the read lands 2.5 samples before the buffer's end and
            // interpolates halfway between two samples.
            float p = float(l.write) - l.delay + float(lineLength);
            if (p >= float(lineLength)) p -= float(lineLength);
            const int32_t i = std::min(int32_t(p), lineLength - 1);
            const float phi = p - float(i);
            const int32_t next = i + 1 == lineLength ? 0 : i + 1;
            float e = (phi * l.samples[next] + (1.0f - phi) * l.samples[i]) * l.combFeedback - l.dc;
            l.dc += l.dcCoefficient * e;
            // Limiting comes before the write, so the echo is already tamed when it goes round
            // again.
            l.limit(e);
            l.samples[l.write] = in[c] + e;
            l.write = l.write + 1 == lineLength ? 0 : l.write + 1;
            y[c] = (in[c] + e) * f1;
        }
        break;
    }
    case 4:
    {
        const float in[2] = {x0, x1};
        for (int32_t c = 0; c < 2; ++c)
        {
            Line& l = lines[c];
            float v = in[c];
            for (int32_t k = 0; k < 8; ++k)
            {
                // Feedback enters halfway, ahead of the fifth of eight all-pass stages, and
                // carries the previous sample's limited, DC-free output.
                if (k == 4) v += l.phaserFeedback * l.feedbackSignal;
                const float out = l.coefficient * (l.stageState[k] - v) + l.stageInput[k];
                l.stageInput[k] = v;
                l.stageState[k] = out;
                v = out;
            }
            float e = v - l.dc;
            l.dc += l.dcCoefficient * e;
            l.limit(e);
            l.feedbackSignal = e;
            y[c] = v * f1;
        }
        break;
    }
    default:
        bell.processStereo(x0, x1, &y[0], &y[1]);
        y[0] *= f1;
        y[1] *= f1;
        break;
    }
    // Written before filter 2 picks its input, which makes series routing work without a sample of
    // delay. The stored values already include the f1 level.
    filter1Out[0] = signals[3] = y[0];
    filter1Out[1] = signals[4] = y[1];

    const float z0 = signals[inputs[1][0]], z1 = signals[inputs[1][1]];
    if (kind2 < 0)
    {
        y[0] = hybrid[0].tickFixed(2.0f * z0) * 0.5f * f2;
        y[1] = hybrid[1].tickFixed(2.0f * z1) * 0.5f * f2;
    }
    else
    {
        const float in[2] = {z0, z1};
        for (int32_t c = 0; c < 2; ++c)
        {
            const float z = sallen2[c].process(in[c])[kind2];
            // The same midpoint averaging as in feedback, here on the Sallen-Key output; previousZ
            // holds the value before drive and clipping.
            const float m = 0.5f * (previousZ[c] + z);
            previousZ[c] = z;
            y[c] = f2 * 0.5f * kneeGain *
                   (knee(kneeDrive * z, kneeWidth, kneeA, kneeB, kneeC) +
                    knee(kneeDrive * m, kneeWidth, kneeA, kneeB, kneeC));
        }
    }
    filter2Out[0] = signals[5] = y[0];
    filter2Out[1] = signals[6] = y[1];
}

void ModernAnalogVoiceFilters::post(float sourceLeft, float sourceRight, float postGain, float f1Gain,
                                    float f2Gain, const float* f1Pan, const float* f2Pan, float& left,
                                    float& right)
{
    float p[2] = {
        postGain * sourceLeft + filter1Out[0] * f1Gain * f1Pan[0] + filter2Out[0] * f2Gain * f2Pan[0],
        postGain * sourceRight + filter1Out[1] * f1Gain * f1Pan[1] + filter2Out[1] * f2Gain * f2Pan[1]};
    // Uses the same low-pass states and shapers as drivePre. That is possible because
    // drivePreFilters lets only one of the two positions process.
    if (!drivePreFilters)
        for (int32_t c = 0; c < 2; ++c)
        {
            float& s = driveState[c];
            s += (0.5f * p[c] - s) * driveCoefficient;
            const float y = driveGain * (10.0f * (s * s + driveAsymmetry * s) + s);
            p[c] += shapers[c].step(y) - driveAsymmetry * s;
        }
    // Stored after the drive, so a feedback tap of 2 includes its distortion.
    postOut[0] = left = p[0];
    postOut[1] = right = p[1];
}
} // namespace Duzar::Ruzave
