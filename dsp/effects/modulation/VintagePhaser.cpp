/*
 * Shifts the phase of each channel through a chain of swept first-order allpasses and adds the
 * result to the dry signal, which makes moving notches. setParameter derives LFO increments, the
 * sweep range and glide targets, and some cases call it again because their values depend on one
 * another. process chooses the glide steps for the block and one of two runChains variants, which
 * calls controlUpdate whenever the countdown expires. Countdown, phases, coefficients and chain
 * states carry over between blocks, so sweep updates stay evenly spaced however the stream is cut.
 */
#include "dsp/effects/modulation/VintagePhaser.h"

#include "dsp/effects/common/AllpassCoefficient.h"
#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp rateType("Hz", "%.2f", 0.1f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat offsetPhaseType("%+.0f", "deg", -180.0f, 180.0f);
// setParameter repeats this range as 25 · 16^x percent, and the Rate range above as 0.1 · 100^x
// Hz; a change here needs the same change there.
const vqParameterTypeExp offsetRatioType("%", "%.0f", 25.0f, 400.0f);
const vqParameterTypeString offsetKindType("Phase|Rate", -1);
const vqParameterTypeString modelType("Vibe|Stone|Ninety|Tron", -1);

const vqParameterDescriptor table[VintagePhaser::parameterCount] = {
    {"Rate", "Rate", &rateType, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Offset", "Offset", &offsetPhaseType, nullptr, 3, 0, 0.5f, 0},
    {"OffsetType", "Offset Type", &offsetKindType, nullptr, 4, 0, 0.0f, 0},
    {"Model", "Model", &modelType, nullptr, 5, 0, 0.67f, 0},
    {"Mix", "Mix", &percentType, nullptr, 6, 0, 0.5f, 0},
};

/** The spread of the alternate stages' frequency against the main stages', per model. */
constexpr float alternateSpread[4] = {0.03f, 1.0f, 0.39f, 1.0f};

/** The allpass (c + z⁻¹)/(1 + c·z⁻¹) with its one state. */
float allpassStage(float& state, float u, float c)
{
    // With one state the gain is (c + 1)/(1 + c) = 1 at DC and (c − 1)/(1 − c) = −1 at Nyquist; c
    // decides where between them the phase turns. The recursion is stable while |c| < 1.
    const float y = c * u + state;
    state = u - c * y;
    return y;
}
} // namespace

const vqParameterDescriptor* VintagePhaser::parameterTable()
{
    return table;
}

const vqParameterType* VintagePhaser::offsetRateType()
{
    return &offsetRatioType;
}

// offsetDescriptor is built from the Offset row and both of its possible types, so the switch
// happens per instance and the shared table stays constant.
VintagePhaser::VintagePhaser(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), offsetDescriptor(table[offsetAmount], &offsetPhaseType, &offsetRatioType)
{
    offsetIsRate = false;
    setParameterTable(table, parameterCount, parameterCount);
    currentModel = stone;
}

VintagePhaser::~VintagePhaser() = default;

const vqParameterDescriptor* VintagePhaser::getParameterDescriptor(int64_t index) const
{
    if (index == offsetAmount) return offsetDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void VintagePhaser::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case rate:
        // The phase covers −1 … 1, two units per cycle, and moves once per control period: 1 Hz at
        // 48 kHz gives 2 · 64 / 48000 ≈ 0.00267. The right channel's increment is a multiple of
        // this one, so Offset is replayed afterwards.
        phaseIncrement = 0.1f * std::pow(100.0f, x) * 2.0f * float(controlPeriod) * inverseSampleRate;
        setParameter(offsetAmount, values[offsetAmount]);
        break;
    case depth:
    {
        float lo = 0.0f;
        float hi = 0.0f;
        switch (currentModel)
        {
        case vibe:
            lo = 0.69f - 0.44f * x;
            hi = 0.69f + 0.287f * (x + 0.4f * (x - x * x));
            break;
        case stone:
            lo = 0.34f - 0.34f * x;
            hi = 0.34f + 0.58f * x;
            break;
        case ninety:
            lo = 0.5f - 0.4f * x;
            hi = 0.5f + 0.42f * x;
            break;
        case tron:
            lo = 0.77f - 0.56f * x;
            hi = 0.77f + 0.14f * (2.0f * x - x * x);
            break;
        default:
            break;
        }
        // lo and hi are positions on a scale from 100 Hz at 0 to 10 kHz at 1, since 4.605 ≈ ln
        // 100. Stone at full depth has lo = 0 and hi = 0.92, a sweep between 100 Hz and about 6.9
        // kHz; at depth 0 both are 0.34, a fixed 480 Hz or so. logBase is the upper end as the
        // logarithm of radians per sample, and logSpan the distance down to the lower end.
        logBase = 4.605f * hi + std::log(6.2831855f * inverseSampleRate) + 4.605f;
        span = hi - lo;
        logSpan = 4.605f * span;
        break;
    }
    case feedback:
        // The models feed back at different points, so two targets are kept: the middle one runs
        // from 0 to −0.9, the input one from 0 to 0.8.
        midFeedbackTarget = -0.9f * (2.0f * x - x * x);
        inputFeedbackTarget = 0.4f * (x * x + x);
        break;
    case offsetAmount:
        // Both readings of the knob are kept current whatever the offset type. As a phase, 2 is a
        // whole cycle: −180° gives 1, 0° gives 2 and +180° gives 3. As a ratio, x = 0.5 gives 25 ·
        // 4 · 0.01 = 1, the left channel's own speed.
        phaseOffsetTarget = 2.0f * x + 1.0f;
        rightPhaseIncrement = 25.0f * std::pow(16.0f, x) * 0.01f * phaseIncrement;
        break;
    case offsetType:
    {
        const bool isRate = offsetKindType.normalisedToIndex(x) != 0;
        const bool changed = isRate != offsetIsRate;
        offsetIsRate = isRate;
        offsetDescriptor.choose(isRate);
        if (changed) setParameter(offsetAmount, values[offsetAmount]);
        break;
    }
    case model:
        currentModel = modelType.normalisedToIndex(x);
        // The sweep range depends on the model, so Depth is worked out again. In prepare, where
        // Depth comes before Model, this replay is what settles the range.
        setParameter(depth, values[depth]);
        break;
    case mix:
        mixTarget = x;
        break;
    default:
        break;
    }
}

void VintagePhaser::landRamps()
{
    // The gains overlap more than a linear crossfade: a mix of 0.5 gives 0.75 for both. process
    // glides towards the same two formulas, so they have to match.
    wetGain = 2.0f * mixTarget - mixTarget * mixTarget;
    dryGain = 1.0f - mixTarget * mixTarget;
    midFeedback = midFeedbackTarget;
    inputFeedback = inputFeedbackTarget;
    phaseOffset = phaseOffsetTarget;
}

bool VintagePhaser::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Set before the replay because the Rate case multiplies by controlPeriod. The inverse has to
    // remain 1/64, or the coefficient steps would miss their goal at the end of a period.
    controlPeriod = 64;
    controlPeriodInverse = 0.015625f;
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    // A count of 1 makes the first sample run controlUpdate, so the zeroed coefficients begin to
    // move at once.
    controlCountdown = 1;
    phase = rightPhase = 0.0f;
    coefficientLeft = coefficientStepLeft = coefficientRight = coefficientStepRight = 0.0f;
    secondCoefficientLeft = secondCoefficientStepLeft = secondCoefficientRight = secondCoefficientStepRight =
        0.0f;
    left = Chain{};
    right = Chain{};
    lowCutCoefficient = 750.0f * inverseSampleRate;
    landRamps();
    return true;
}

void VintagePhaser::controlUpdate()
{
    phase += phaseIncrement;
    if (phase > 1.0f) phase -= 2.0f;
    if (offsetIsRate)
    {
        rightPhase += rightPhaseIncrement;
    }
    else
    {
        // Held to one full step per update, so that no rate can make the glide overshoot.
        phaseOffset += std::min(1.0f, phaseIncrement) * (phaseOffsetTarget - phaseOffset);
        rightPhase = phaseOffset + phase;
    }
    // In phase mode the sum can reach 3 + 1 = 4, which takes two turns: 4, 2, 0.
    while (rightPhase > 1.0f)
        rightPhase -= 2.0f;

    const int32_t m = currentModel;
    // The shapes run from 0 at p = 0 to 1 at |p| = 1, so the sweep is highest in mid-cycle and
    // lowest at the ends. At p = 0.5 Vibe gives 0.425, Stone and Ninety 0.4375, while Tron bends
    // further as depth widens span.
    const auto shape = [this, m](float p)
    {
        const float a = std::fabs(p);
        switch (m)
        {
        case vibe:
            return a + 0.3f * (p * p - a);
        case tron:
            return a + span * (p * p - a);
        default:
        {
            const float v = p * p;
            return 2.0f * v - v * v;
        }
        }
    };
    const float k = alternateSpread[std::clamp(m, 0, 3)];
    const float omegaLeft = heldAllpassOmega(std::exp(logBase - logSpan * shape(phase)));
    const float omegaRight = heldAllpassOmega(std::exp(logBase - logSpan * shape(rightPhase)));
    // The coefficient omega − 1 nears −1 at low frequencies. Steps are measured from where the
    // coefficient stands now, so rounding error from one period is absorbed by the next.
    coefficientStepLeft = (omegaLeft - 1.0f - coefficientLeft) * controlPeriodInverse;
    coefficientStepRight = (omegaRight - 1.0f - coefficientRight) * controlPeriodInverse;
    secondCoefficientStepLeft = (k * omegaLeft - 1.0f - secondCoefficientLeft) * controlPeriodInverse;
    secondCoefficientStepRight = (k * omegaRight - 1.0f - secondCoefficientRight) * controlPeriodInverse;
}

template <bool Tron>
void VintagePhaser::runChains(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                              float wetStep, float dryStep, float feedbackStep)
{
    const float lowCutC = lowCutCoefficient;
    for (int64_t n = 0; n < frames; ++n)
    {
        if (--controlCountdown <= 0)
        {
            controlCountdown = controlPeriod;
            controlUpdate();
        }
        coefficientLeft += coefficientStepLeft;
        coefficientRight += coefficientStepRight;
        secondCoefficientLeft += secondCoefficientStepLeft;
        secondCoefficientRight += secondCoefficientStepRight;

        // Both inputs are read before either output is written, which lets the buffers be
        // processed in place.
        const float input[2] = {finiteOrZero(inL[n]), finiteOrZero(inR[n])};
        const float c[2] = {coefficientLeft, coefficientRight};
        const float c2[2] = {secondCoefficientLeft, secondCoefficientRight};
        Chain* chains[2] = {&left, &right};
        float out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            Chain& chain = *chains[ch];
            const float x = input[ch] + 1e-8f;
            if constexpr (Tron)
            {
                // Six stages share one coefficient and the feedback enters at their input.
                // Subtracting lowCutState takes content below roughly 120 Hz (750 / 2π) out of the
                // loop.
                float u = x + inputFeedback * chain.feedbackState;
                for (float& stage : chain.stages)
                    u = allpassStage(stage, u, c[ch]);
                chain.feedbackState = u - chain.lowCutState;
                chain.lowCutState += chain.feedbackState * lowCutC;
                out[ch] = u * wetGain + input[ch] * dryGain;
            }
            else
            {
                // Four stages alternate between the two coefficients. Feedback joins after the
                // second, so the loop spans just the last two stages, one sample late.
                float u = allpassStage(chain.stages[0], x, c[ch]);
                u = allpassStage(chain.stages[1], u, c2[ch]);
                u += midFeedback * chain.feedbackState;
                u = allpassStage(chain.stages[2], u, c[ch]);
                u = allpassStage(chain.stages[3], u, c2[ch]);
                chain.feedbackState = u;
                out[ch] = u * wetGain + x * dryGain;
            }
        }
        outL[n] = out[0];
        outR[n] = out[1];
        wetGain += wetStep;
        dryGain += dryStep;
        if constexpr (Tron)
            inputFeedback += feedbackStep;
        else
            midFeedback += feedbackStep;
    }
}

int64_t VintagePhaser::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;

    if (tailRunOut(flagWord, frames))
    {
        landRamps();
        return 0;
    }

    const float m = mixTarget;
    const float wetStep = blockRampStep(wetGain, 2.0f * m - m * m, rampStep);
    const float dryStep = blockRampStep(dryGain, 1.0f - m * m, rampStep);
    const bool isTron = currentModel == tron;
    // Stone uses the full 0 … −0.9 range; Vibe and Ninety scale it by 0.6 and add −0.1, which
    // gives −0.1 … −0.64.
    float feedbackStep;
    if (isTron)
        feedbackStep = blockRampStep(inputFeedback, inputFeedbackTarget, rampStep);
    else if (currentModel == stone)
        feedbackStep = blockRampStep(midFeedback, midFeedbackTarget, rampStep);
    else
        feedbackStep = blockRampStep(midFeedback, 0.6f * midFeedbackTarget - 0.1f, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (isTron)
    {
        runChains<true>(inL, inR, outL, outR, frames, wetStep, dryStep, feedbackStep);
        // The feedback path not in use jumps to its target, so a change of model does not start
        // from an outdated gain.
        midFeedback = midFeedbackTarget;
    }
    else
    {
        runChains<false>(inL, inR, outL, outR, frames, wetStep, dryStep, feedbackStep);
        inputFeedback = inputFeedbackTarget;
        // Tron's low cut is cleared while other models run, so returning to Tron does not bring
        // back an old level.
        left.lowCutState = right.lowCutState = 0.0f;
    }
    return 0;
}
} // namespace Duzar::Ruzave
