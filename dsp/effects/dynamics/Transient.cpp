/*
 * Reshapes attacks and tails by comparing a fast and a slow follower of the same peak envelope.
 * Two high-passed keys, one for attack and one for sustain, feed separate envelopes that share one
 * release; a fast follower above the slow one marks an attack, a slow one above the fast marks a
 * tail. The two resulting gains multiply with the smoothed output gain, and an optional clip comes
 * last. setParameter turns settings into coefficients that depend on the sample rate, so prepare
 * replays all of them before it seeds the smoothed values.
 */
#include "dsp/effects/dynamics/Transient.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeOnOff onOffType;
/** Display only: the follower coefficients keep their own law. */
const vqParameterTypeExp envelopeTimeType("s", nullptr, 0.00001f, 0.1f);
const vqParameterTypeFloat filterType("%.0f", "Hz", 0.0f, 2000.0f);

const vqParameterDescriptor table[Transient::parameterCount] = {
    {"Attack", "Attack", &biPercentType, nullptr, 0, 0, 0.5f, 0},
    {"AttackLength", "Attack Shape", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Sustain", "Sustain", &biPercentType, nullptr, 2, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 3, 0, 0.5f, 0},
    {"Limit", "Limit", &onOffType, nullptr, 4, 0, 1.0f, 0},
    {"FastEnv", "Fast Env", &envelopeTimeType, nullptr, 5, 0, 0.5f, 0},
    {"SlowEnv", "Slow Env", &envelopeTimeType, nullptr, 6, 0, 0.8f, 0},
    {"Smooth", "Smooth", &envelopeTimeType, nullptr, 7, 0, 0.8f, 0},
    {"HPFilterCutoff", "HP Filter", &filterType, nullptr, 8, 0, 0.5f, 0},
    {"Curve", "Curve", &percentType, nullptr, 9, 0, 0.35f, 0},
    {"SustainHPFilterCutoff", "HP Filter", &filterType, nullptr, 10, 0, 0.05f, 0},
};

/** A peak envelope: jumps up to the key, falls towards it by the release coefficient. */
inline void followPeak(float& envelope, float key, float release)
{
    // The release lies between 0 and 1, so the fall never overshoots the key; at 1 the envelope is
    // simply the key.
    envelope = key > envelope ? key : envelope + (key - envelope) * release;
}
} // namespace

const vqParameterDescriptor* Transient::parameterTable()
{
    return table;
}

Transient::Transient(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

Transient::~Transient() = default;

float Transient::timeCoefficient(float y) const
{
    // The time constant is exp(12y - 12) seconds: 1 s at y = 1, about 91 ms at 0.8 and 2.5 ms at
    // 0.5. Near 0 the coefficient becomes 1 and the follower copies its input.
    return y < 0.001f ? 1.0f : 1.0f - std::exp(-std::exp(12.0f - 12.0f * y) * inverseSampleRate);
}

void Transient::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case attack:
        // Only the strength is kept here, from 0 in the middle to 2.5 at both ends. The direction
        // goes into attackReduces, and process inverts the gain for it.
        attackAmount = std::fabs((x - 0.5f) * 5.0f);
        attackReduces = x < 0.5f;
        break;
    case attackLength:
        // The slow position stays at least 0.11 above the fast one over the whole range, so the
        // two followers cannot swap roles. At 0.5 they take about 2.5 ms and 10.5 ms.
        attackFastCoefficient = timeCoefficient(0.14f * x + 0.43f);
        attackSlowCoefficient = timeCoefficient(0.16f * x + 0.54f);
        break;
    case sustain:
        sustainValue = x;
        break;
    case output:
        // 4.60517 is ln 100, so the ends give gains of 0.1 and 10, the 20 dB either way that the
        // table shows.
        outputGain = std::exp((x - 0.5f) * 4.60517f);
        break;
    case limit:
        limitOn = x > 0.5f;
        break;
    case fastEnv:
        sustainFastCoefficient = timeCoefficient(x);
        break;
    case slowEnv:
        sustainSlowCoefficient = timeCoefficient(x);
        break;
    case smooth:
        envelopeRelease = timeCoefficient(x);
        break;
    case hpFilterCutoff:
        // The cutoff is a fraction of the sample rate: 0.5 means 1000 Hz, or about 0.021 at 48
        // kHz.
        attackFilterCutoff = 2000.0f * x * inverseSampleRate;
        attackFilter.setFrequencyAndResonance(attackFilterCutoff, 0.0f);
        break;
    case curve:
        // Never below 0.1, so a ratio above 2 is compressed but still counts.
        curveValue = 0.9f * x + 0.1f;
        break;
    case sustainHPFilterCutoff:
        // The sustain key is high-passed at its own frequency (100 Hz by default), as the
        // entry's name and range say, with no resonance.
        sustainFilterCutoff = 2000.0f * x * inverseSampleRate;
        sustainFilter.setFrequencyAndResonance(sustainFilterCutoff, 0.0f);
        break;
    default:
        break;
    }
}

bool Transient::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    tailLength = int64_t(sampleRate);
    for (ResonantFilter* f : {&attackFilter, &sustainFilter})
    {
        f->reset();
        f->setMode(ResonantFilter::highPass);
    }
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Copied after the replay above, so playback starts at the set values instead of gliding
    // towards them.
    smoothedSustain = sustainValue;
    // The followers start above 0 because process divides by them.
    sustainFast = sustainSlow = attackFast = attackSlow = 1e-8f;
    attackEnvelope = sustainEnvelope = 1.0f;
    smoothedOutputGain = outputGain;
    inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
    gainHold = limiterHold = 1.0f;
    return true;
}

int64_t Transient::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    int64_t flagWord = flags != nullptr ? *flags : 0;
    const bool spent = Dynamics::tailIsSpent(flagWord, tailCountdown, tailLength, frames);
    if (flags != nullptr) *flags = flagWord;
    if (spent)
    {
        sustainFast = sustainSlow = 1e-8f;
        attackEnvelope = sustainEnvelope = 1.0f;
        gainHold = limiterHold = 1.0f;
        inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
        return 0;
    }

    // Sustain moves by a fixed step per frame within the block, unlike the output gain, which
    // closes a fraction of its remaining distance.
    const float sustainStep = blockRampStep(smoothedSustain, sustainValue, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        // A non-finite sample must not stick in the followers: it counts as silence.
        const float l = Dynamics::finiteOrZero(inL[i]);
        const float r = Dynamics::finiteOrZero(inR[i]);
        inputPeak[0] = std::max(inputPeak[0], std::fabs(l));
        inputPeak[1] = std::max(inputPeak[1], std::fabs(r));

        // The attack key passes the filter twice for a steeper cut. Left uses states 0 and 2,
        // right 1 and 3; sharing a state would mix the channels' histories.
        const float aLeft = attackFilter.processHighPass(2, 0.5f * attackFilter.processHighPass(0, l));
        const float aRight = attackFilter.processHighPass(3, 0.5f * attackFilter.processHighPass(1, r));
        const float sLeft = sustainFilter.processHighPass(0, l);
        const float sRight = sustainFilter.processHighPass(1, r);
        // The louder channel drives both, so they get the same gain. The added 1e-8 keeps the key,
        // and with it the followers, above 0 in silence, which the ratios below need.
        const float k1 = std::max(std::fabs(0.5f * aRight), std::fabs(0.5f * aLeft) + 1e-8f);
        const float k2 = std::max(std::fabs(sRight), std::fabs(sLeft) + 1e-8f);

        followPeak(attackEnvelope, k1, envelopeRelease);
        followPeak(sustainEnvelope, k2, envelopeRelease);
        attackFast += (attackEnvelope - attackFast) * attackFastCoefficient;
        attackSlow += (attackEnvelope - attackSlow) * attackSlowCoefficient;
        sustainFast += (sustainEnvelope - sustainFast) * sustainFastCoefficient;
        sustainSlow += (sustainEnvelope - sustainSlow) * sustainSlowCoefficient;

        float gA = 1.0f;
        if (attackFast > attackSlow)
        {
            float ratio = attackFast / attackSlow;
            // Above 2 the excess is scaled by the curve when boosting only. Followers at 0.3 and
            // 0.1 give 3, which a curve of 0.415 turns into 2.415; at full attack the gain is
            // 1.415 * 2.5 + 1, about 4.54. When reducing, 3 stays 3 and the gain ends as 1/6.
            if (ratio > 2.0f) ratio = (ratio - 2.0f) * (attackReduces ? 1.0f : curveValue) + 2.0f;
            gA = (ratio - 1.0f) * attackAmount + 1.0f;
        }
        if (attackReduces) gA = 1.0f / gA;

        smoothedSustain += sustainStep;
        float gS = 1.0f;
        if (sustainSlow > sustainFast)
        {
            float ratio = sustainSlow / sustainFast;
            if (ratio > 2.0f) ratio = (ratio - 2.0f) * curveValue + 2.0f;
            // A ratio of 1.5 with sustain at 0.75 gives 0.5 * 2.5 + 1 = 2.25; at 0.25 the
            // inversion below makes it 0.44. In the middle the factor is 0, so crossing 0.5 causes
            // no jump.
            gS = (ratio - 1.0f) * std::fabs((smoothedSustain - 0.5f) * 10.0f) + 1.0f;
        }
        if (smoothedSustain < 0.5f) gS = 1.0f / gS;

        const float gain = gA * gS;
        // Keeps the gain furthest from 1 by plain difference, not in decibels: 2.0 replaces 0.1,
        // being 1.0 away against 0.9.
        if (std::fabs(1.0f - gain) > std::fabs(1.0f - gainHold)) gainHold = gain;

        smoothedOutputGain += (outputGain - smoothedOutputGain) * rampStep;
        const float g = gain * smoothedOutputGain;
        float yl = l * g, yr = r * g;
        if (limitOn)
        {
            // c serves the meter only, as the channels clip separately. A left sample of 1.6
            // leaves as 1.0 and the held value drops to 0.625.
            const float c = std::max({1.0f, std::fabs(yl), std::fabs(yr)});
            if (std::fabs(yl) > 1.0f) yl = std::copysign(1.0f, yl);
            if (std::fabs(yr) > 1.0f) yr = std::copysign(1.0f, yr);
            limiterHold = std::min(limiterHold, 1.0f / c);
        }
        outL[i] = yl;
        outR[i] = yr;
        outputPeak[0] = std::max(outputPeak[0], std::fabs(yl));
        outputPeak[1] = std::max(outputPeak[1], std::fabs(yr));
    }
    return 0;
}

const void* Transient::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("rmet"))
        return meter.reduction(gainHold, size, Dynamics::GainAboveUnity::readsAsHeld);
    // limiterHold starts at 1 and only falls, while gainHold can also rest above 1 after a boost.
    if (code == fourCharCode("lmet"))
        return meter.reduction(limiterHold, size, Dynamics::GainAboveUnity::readsAsHeld);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
