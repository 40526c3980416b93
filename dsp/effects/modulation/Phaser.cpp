/*
 * Computes a stereo phaser: chains of first-order allpass stages whose shared coefficient is swept
 * by an LFO, with high-passed feedback and a dry blend. setParameter() stores clamped values and
 * derives targets, which process() approaches with steps per sample. runChains() calls
 * controlUpdate() once per control period to move the phase and set linear coefficient slopes.
 * With Sync on, process() also steers the phase toward the song position. When the tail has run
 * out, no audio is written, but the ramps land and the phase runs on.
 */
#include "dsp/effects/modulation/Phaser.h"

#include "dsp/effects/common/AllpassCoefficient.h"
#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp centreType("Hz", nullptr, 100.0f, 10000.0f);
const vqParameterTypeString polesType("2|4|6|8", -1);
const vqParameterTypeFloat offsetType("%+.0f", "deg", -180.0f, 180.0f);

// The row order follows the parameter enum that setParameter() switches on.
const vqParameterDescriptor table[Phaser::parameterCount] = {
    {"Sync", "Sync", &onOffType, nullptr, 0, 0, 0.0f, 0},
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 1, 0, 0.5f, 0},
    {"Depth", "Depth", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, "Reduce bass boost caused by feedback", 4, 0,
     0.0f, 0},
    {"Centre", "Center", &centreType, "Centre frequency for Depth control", 5, 0, 0.5f, 0},
    {"Poles", "Poles", &polesType, "Each pair of poles produces one notch", 6, 0, 0.6666667f, 2},
    {"LfoWave", "LFO Wave", &percentType, "Adjust from Triangle to Sine wave modulation", 7, 0, 0.0f, 0},
    {"Offset", "Offset", &offsetType, "LFO phase offset between left/right channels", 8, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 9, 0, 0.5f, 0},
};

/** The most of the wet signal fed back, at Feedback 100 %. */
constexpr float highestFeedback = 0.92f;

/** The low cut in the feedback path, the one-pole high-pass e − low, lifts Nyquist by 2 / (2 − a).
    At full feedback the loop passes unity there once a passes 2 − 2 · 0.92 (a 1 kHz cut at a rate
    under about 37 kHz) and runs away; a is held where the loop's gain at Nyquist is 0.99. */
constexpr float highestLowCutCoefficient = 2.0f - 2.0f * highestFeedback / 0.99f;

/** Stages first-order allpass sections in series on u. s holds the first stage's previous input
    and then each stage's previous output. */
template <int Stages> float allpassChain(float* s, float u, float c)
{
    for (int k = 1; k <= Stages; ++k)
    {
        // At this point s[k] is still the stage's previous output and s[k − 1] its previous input,
        // so the line below may overwrite the latter only after this one. For a constant input a
        // stage settles at gain 1, whatever c is.
        const float y = c * (s[k] - u) + s[k - 1];
        s[k - 1] = u;
        u = y;
    }
    s[Stages] = u;
    return u;
}

/** The LFO shape of a phase: triangle at W = 0, 2a − a² at W = 1, its square at W = 2. */
float sweepShape(float p, float w)
{
    const float a = std::fabs(p);
    const float q = a - a * a;
    if (w < 1.0f) return a + w * q;
    // At W = 1 both branches give v, so the knob has no jump there. For a phase of 0.5 the shape
    // is 0.5 at W = 0, 0.75 at W = 1 and 0.5625 at W = 2.
    const float v = a + q;
    return v + (w - 1.0f) * (v * v - v);
}
} // namespace

const vqParameterDescriptor* Phaser::parameterTable()
{
    return table;
}

Phaser::Phaser(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SyncedRateEffect(parentSide, info, table, rate, table[rate].type)
{
    setParameterTable(table, parameterCount, parameterCount);
    syncPhaseOffset = 0.0f;
}

Phaser::~Phaser() = default;

void Phaser::tempoChanged(int32_t flags, float unused)
{
    const float r = values[rate];
    if (syncOn)
    {
        // The phase covers two units per cycle, so this is phase units per beat.
        syncFactor = 2.0f * divisionCyclesPerBeat(r);
        syncPhaseOffset = r * syncFactor;
        // Without stream information the tempo counts as two beats per second, 120 BPM.
        const double beatsPerSample =
            streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 2.0 * double(inverseSampleRate);
        phaseIncrement = float(double(syncFactor) * double(controlPeriod) * beatsPerSample);
    }
    else
    {
        phaseIncrement = 2.0f * float(controlPeriod) * sharedParameterTypes().lfoRate.normalisedToValue(r) *
                         inverseSampleRate;
    }
}

void Phaser::updateSweepLaw()
{
    const float d = values[depth];
    const float c = values[centre];
    // 4.605 is ln 100, the ratio between the ends of the 100 Hz to 10 kHz range, so Depth sets how
    // much of that range the sweep covers.
    logSpan = 4.605f * d;
    // The logarithm of the lowest angular frequency in radians per sample. Depth 0.5 and Centre
    // 0.5 give 316 Hz at the bottom and 3162 Hz at the top, around 1 kHz. At full Depth Centre no
    // longer matters.
    logBase = (4.605f - logSpan) * c + std::log(6.2831855f * inverseSampleRate) + 4.605f;
}

void Phaser::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    // The clamped value is stored, because tempoChanged() and updateSweepLaw() read it back from
    // values.
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case sync:
        applySync(x);
        break;
    case rate:
        tempoChanged(0, 0.0f);
        break;
    case depth:
    case centre:
        updateSweepLaw();
        break;
    case feedback:
        feedbackGainTarget = highestFeedback * x;
        break;
    case lowCut:
        // 20 Hz to 1 kHz on an exponential scale, held at about 0.141 by the feedback limit.
        lowCutCoefficient = std::min(onePoleCoefficient(20.0f * std::pow(50.0f, x) * inverseSampleRate),
                                     highestLowCutCoefficient);
        break;
    case poles:
        poleMode = polesType.normalisedToIndex(x);
        break;
    case lfoWave:
        waveShape = 2.0f * x;
        break;
    case offsetAngle:
        // Offset in phase units plus one full period: −180 degrees is 1, 0 is 2 and +180 is 3.
        // Being at least 1, it keeps the sum with the phase from falling below −1, so
        // controlUpdate() wraps it downward only.
        phaseOffsetTarget = 2.0f * x + 1.0f;
        break;
    case mix:
        mixTarget = x;
        // Both gains are 0.75 at half Mix; the ends give 0 and 1 for wet, 1 and 0 for dry.
        wetGainTarget = 2.0f * x - x * x;
        dryGainTarget = 1.0f - x * x;
        break;
    default:
        break;
    }
}

void Phaser::landRamps()
{
    wetGain = wetGainTarget;
    dryGain = dryGainTarget;
    mixCurrent = mixTarget;
    feedbackGain = feedbackGainTarget;
    phaseOffset = phaseOffsetTarget;
}

bool Phaser::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // About 0.36 ms, 17 samples at 48 kHz. It has to be known before the parameters are replayed,
    // since tempoChanged() scales the phase increment by it.
    controlPeriod = std::max(int32_t(sampleRate * 0.00036281178f), 1);
    controlPeriodInverse = 1.0f / float(controlPeriod);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    // Makes the first sample run a control update; the coefficients then rise from 0 over the
    // first control period.
    controlCountdown = 1;
    phase = 0.0f;
    coefficientLeft = coefficientStepLeft = coefficientRight = coefficientStepRight = 0.0f;
    left = Chain{};
    right = Chain{};
    landRamps();
    return true;
}

double Phaser::songPhase() const
{
    double difference = 0.0;
    if (streamInfo != nullptr) difference = std::fabs(streamInfo->beatsSinceOrigin());
    // Lands in −1 to 1. With one cycle per beat and no offset, beat 3.25 gives 6.5, remainder 0.5,
    // phase −0.5. A song position that is not finite passes through, so callers test the result.
    return std::fmod(double(syncPhaseOffset) + double(syncFactor) * difference, 2.0) - 1.0;
}

float Phaser::sweepTarget(float p) const
{
    // The shape moves the logarithm of the frequency, which makes the sweep even in octaves rather
    // than in hertz.
    return 1.0f - heldAllpassOmega(std::exp(logSpan * sweepShape(p, waveShape) + logBase));
}

void Phaser::controlUpdate(float increment)
{
    phase += increment;
    if (phase > 1.0f) phase -= 2.0f;
    // The lock's correction could only pull the phase below −1 from a far-off position.
    if (phase < -1.0f) phase += 2.0f;
    // Reaches the target after one control period of additions in runChains(). Starting from the
    // current coefficient each time keeps rounding errors from piling up.
    coefficientStepLeft = (sweepTarget(phase) - coefficientLeft) * controlPeriodInverse;
    // The offset glides at a speed that follows the rate; held to one full step per update so
    // that an extreme tempo cannot make it overshoot and swing.
    phaseOffset += std::min(1.0f, 4.0f * phaseIncrement) * (phaseOffsetTarget - phaseOffset);
    float p = phase + phaseOffset;
    // The sum can be as high as 4, so up to two turns are needed.
    while (p > 1.0f)
        p -= 2.0f;
    coefficientStepRight = (sweepTarget(p) - coefficientRight) * controlPeriodInverse;
}

template <int Mode>
void Phaser::runChains(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                       float increment, float wetStep, float dryStep, float feedbackStep, float mixStep)
{
    constexpr int preStages = Mode == 0 ? 2 : 4;
    const float lowCutC = lowCutCoefficient;
    for (int64_t n = 0; n < frames; ++n)
    {
        if (--controlCountdown <= 0)
        {
            controlCountdown = controlPeriod;
            controlUpdate(increment);
        }
        coefficientLeft += coefficientStepLeft;
        coefficientRight += coefficientStepRight;
        const float x[2] = {finiteOrZero(inL[n]), finiteOrZero(inR[n])};
        const float c[2] = {coefficientLeft, coefficientRight};
        Chain* chains[2] = {&left, &right};
        float out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            Chain& chain = *chains[ch];
            float e;
            float d;
            if constexpr (Mode >= 2)
            {
                // The feedback is the value left by the previous sample. The small constant keeps
                // the chain's states out of the denormal range when the input is silent.
                const float u = x[ch] + feedbackGain * chain.feedbackState + 1e-8f;
                e = allpassChain < Mode == 2 ? 6 : 8 > (chain.allpassStates, u, c[ch]);
                d = x[ch];
            }
            else
            {
                const float offsetInput = x[ch] + 1e-8f;
                const float pre = allpassChain<preStages>(chain.allpassStates, offsetInput, c[ch]);
                const float dry = Mode == 0 ? x[ch] : offsetInput;
                // The two lower pole settings run two chains. The first lies outside the feedback
                // loop and is blended with the dry signal here; the blend feeds the second chain
                // and also serves as its dry part.
                const float m = dry + (pre - dry) * mixCurrent;
                e = allpassChain<preStages>(chain.allpassStates + preStages + 1,
                                            m + feedbackGain * chain.feedbackState, c[ch]);
                d = m;
            }
            // The one-pole high-pass of the feedback path: what the low state has gathered is
            // taken out before the signal goes round again.
            chain.feedbackState = e - chain.lowCutState;
            chain.lowCutState += chain.feedbackState * lowCutC;
            out[ch] = e * wetGain + d * dryGain;
        }
        outL[n] = out[0];
        outR[n] = out[1];
        wetGain += wetStep;
        dryGain += dryStep;
        feedbackGain += feedbackStep;
        if constexpr (Mode < 2) mixCurrent += mixStep;
    }
}

int64_t Phaser::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                        int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;

    // Returns without touching the outputs. Nothing is audible, so the ramps may jump to their
    // targets and a synced phase may jump to the song position.
    if (tailRunOut(flagWord, frames))
    {
        landRamps();
        if (syncOn)
        {
            const double t = songPhase();
            if (std::isfinite(t)) phase = float(t);
        }
        else
        {
            phase += float(frames) * controlPeriodInverse * phaseIncrement;
            // Wraps in one step however long the block was: 1.2 becomes −0.8.
            if (phase > 1.0f) phase = std::fmod(phase + 1.0f, 2.0f) - 1.0f;
        }
        return 0;
    }

    float increment = phaseIncrement;
    if (syncOn)
    {
        double t = songPhase();
        if (std::isfinite(t))
        {
            // Picks the copy of t nearest to the phase, so the correction takes the short way
            // round. For phase 0.9 and t = −0.9, t becomes 1.1 and the difference 0.2 instead of
            // −1.8.
            if (phase >= 0.0f && t < double(phase) - 1.0)
                t += 2.0;
            else if (phase < 0.0f && t > double(phase) + 1.0)
                t -= 2.0;
            // Closes the gap with a time constant of about a quarter of a second, so a jump in the
            // song bends the sweep rather than breaking it.
            increment += float(controlPeriod) * float(t - double(phase)) * 4.0f * inverseSampleRate;
        }
    }

    const float wetStep = blockRampStep(wetGain, wetGainTarget, rampStep);
    const float dryStep = blockRampStep(dryGain, dryGainTarget, rampStep);
    const float feedbackStep = blockRampStep(feedbackGain, feedbackGainTarget, rampStep);
    // The upper two pole settings do not use mixCurrent, so it gets no ramp there and is put on
    // its target after the block.
    const float mixStep = poleMode < 2 ? blockRampStep(mixCurrent, mixTarget, rampStep) : 0.0f;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // A chain of n stages takes n + 1 slots: 2 · 3 = 6, 2 · 5 = 10, then 7 and 9 for the single
    // chains.
    int32_t usedSlots = 10;
    switch (poleMode)
    {
    case 0:
        runChains<0>(inL, inR, outL, outR, frames, increment, wetStep, dryStep, feedbackStep, mixStep);
        usedSlots = 6;
        break;
    case 1:
        runChains<1>(inL, inR, outL, outR, frames, increment, wetStep, dryStep, feedbackStep, mixStep);
        break;
    case 2:
        runChains<2>(inL, inR, outL, outR, frames, increment, wetStep, dryStep, feedbackStep, mixStep);
        usedSlots = 7;
        break;
    default:
        runChains<3>(inL, inR, outL, outR, frames, increment, wetStep, dryStep, feedbackStep, mixStep);
        usedSlots = 9;
        break;
    }
    // Clears the slots this pole setting leaves idle, so that a later switch to a longer chain
    // does not start from old samples.
    for (Chain* chain : {&left, &right})
        std::fill(chain->allpassStates + usedSlots, chain->allpassStates + 10, 0.0f);
    if (poleMode >= 2) mixCurrent = mixTarget;
    return 0;
}
} // namespace Duzar::Ruzave
