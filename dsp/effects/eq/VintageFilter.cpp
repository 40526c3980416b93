/*
 * Filters two channels through a resonant four-stage cascade, with one cutoff shared by both and
 * moved by an input envelope and an LFO. setParameter turns values of 0 … 1 into targets and
 * coefficients; process moves the running state towards them, gain and Mode fade by block ramps
 * and the cutoff by a control tick with a straight line between ticks. prepare has to run first,
 * because it sets the tick length and sample-rate factors and then replays the parameters that
 * depend on them. Cascade, half-band and DC states are kept per channel.
 */
#include "dsp/effects/eq/VintageFilter.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("LP24|LP18|LP12|BP|HP", -1);
const vqParameterTypeExp cutoffType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat fatType("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp timeType("s", nullptr, 0.01f, 10.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypedB outputType("%+.1f", "dB", -100.0f, 0.0f);
// The names follow the order of divisionCyclesPerBeat, because setParameter uses the index of a
// name as the index into that array. Both lists have to change together.
const vqParameterTypeString divisionType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);

/** LFO cycles per beat of each division option. */
constexpr float divisionCyclesPerBeat[] = {
    1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f, 1.0f / 4.0f, 1.0f / 3.0f, 3.0f / 8.0f, 1.0f / 2.0f, 2.0f / 3.0f,
    3.0f / 4.0f, 1.0f,        4.0f / 3.0f, 3.0f / 2.0f, 2.0f,        8.0f / 3.0f, 3.0f,        4.0f};
constexpr int32_t divisionCount = int32_t(sizeof(divisionCyclesPerBeat) / sizeof(float));

// Rows follow the Parameter enum, since the constructor picks its row with table[lfoRate]. The LFO
// Rate row carries the free-running type; rateDescriptor swaps in the divisions per instance.
const vqParameterDescriptor table[VintageFilter::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 2},
    {"Cutoff", "Cutoff", &cutoffType, nullptr, 1, 0, 0.5f, 0},
    {"Resonance", "Resonance", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Fat", "Fat", &fatType, nullptr, 3, 0, 0.5f, 0},
    {"EnvDepth", "Env Depth", &biPercentType, nullptr, 4, 0, 0.5f, 0},
    {"Attack", "Attack", &timeType, nullptr, 5, 0, 0.1f, 0},
    {"Release", "Release", &timeType, nullptr, 6, 0, 0.25f, 0},
    {"LfoDepth", "LFO Depth", &percentType, nullptr, 7, 0, 0.0f, 0},
    {"LfoRate", "LFO Rate", &sharedParameterTypes().lfoRate, nullptr, 8, 0, 0.5f, 0},
    {"LfoSync", "LFO Sync", &onOffType, nullptr, 9, 0, 0.0f, 0},
    {"Output", "Output", &outputType, nullptr, 10, 0, 1.0f, 0},
};

// Share of the remaining distance the envelope covers per control tick. It shrinks as v grows:
// about 0.053 at v = 0 and 0.000135 at v = 1, so higher settings react more slowly.
float followerCoefficient(float v)
{
    return 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * v));
}

/** The resonance path's shaping: 2d held to ±0.5, then v − 4/3 v³. */
inline float shapedFeedback(float d)
{
    // The difference of the two magnitudes is the clamp, without a branch. At the limit v = 0.5
    // the cubic gives 0.333 and its slope is zero, so the curve runs into the flat part without a
    // corner.
    const float v = std::fabs(d + 0.25f) - std::fabs(d - 0.25f);
    return v - 1.3333334f * v * v * v;
}
} // namespace

const vqParameterDescriptor* VintageFilter::parameterTable()
{
    return table;
}

VintageFilter::VintageFilter(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info),
      rateDescriptor(table[lfoRate], &sharedParameterTypes().lfoRate, &divisionType)
{
    lfoSynced = false;
    setParameterTable(table, parameterCount, parameterCount);
}

VintageFilter::~VintageFilter() = default;

const vqParameterDescriptor* VintageFilter::getParameterDescriptor(int64_t index) const
{
    // This instance's own copy: writing the type into the shared table would show one
    // instance's Sync in every other.
    if (index == lfoRate) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void VintageFilter::setParameter(int64_t index, float value)
{
    // An unknown index must leave before the replay and the switch, which index values and change
    // state.
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    case mode:
        requestedMode = std::clamp(modeType.normalisedToIndex(v), 0, modeCount - 1);
        break;
    case cutoff:
    {
        // With 1000 Hz at 48 kHz, e is about 0.0182 and the target about 0.0183; the square term
        // matters more towards the top of the range.
        const float e = cutoffType.normalisedToValue(v) * 0.87271f * inverseSampleRate;
        cutoffTarget = 0.426f * e * e + e;
        break;
    }
    case resonance:
        resonanceValue = 0.9f * values[resonance] + 0.05f;
        break;
    case fat:
        fatAmount = 8.0f * v * v * v;
        break;
    case envDepth:
        // Squared but keeping its sign: 0 at the centre and -2 or +2 at the ends, with fine
        // control around the middle.
        envelopeDepth = 8.0f * (v - 0.5f) * std::fabs(v - 0.5f);
        break;
    case attack:
        attackCoefficient = followerCoefficient(v);
        break;
    case release:
        releaseCoefficient = followerCoefficient(v);
        break;
    case lfoDepth:
        lfoDepthValue = 16.0f * v * v;
        break;
    case lfoRate:
        // Twice the cycles per beat, because the LFO phase runs from -1 to 1 and so covers 2 in
        // each cycle. It is kept up to date while the LFO runs free too, ready for Sync to be
        // switched on.
        syncPhaseRate =
            2.0f * divisionCyclesPerBeat[std::clamp(divisionType.normalisedToIndex(v), 0, divisionCount - 1)];
        tempoChanged(0x20, 0.0f);
        break;
    case lfoSync:
        lfoSynced = v >= 0.5f;
        rateDescriptor.choose(lfoSynced);
        // The increment was worked out for the previous setting of Sync, so LFO Rate is sent again
        // to recompute it under the new one.
        setParameter(lfoRate, values[lfoRate]);
        break;
    case output:
        outputTarget = v * v;
        break;
    default:
        break;
    }
}

// Works out the phase step per control tick, not per sample. At 120 beats per minute and 48 kHz, a
// tick of 24 samples and a syncPhaseRate of 2 give 0.002, so a cycle takes 1000 ticks, or one
// beat. Without stream info the synced step is 0.
void VintageFilter::tempoChanged(int32_t flags, float)
{
    if ((flags & 0x20) == 0) return;
    if (lfoSynced)
    {
        const double beatsPerSample = streamInfo != nullptr ? streamInfo->beatsPerSample : 0.0;
        lfoIncrement = float(tickPeriod) * float(beatsPerSample * syncPhaseRate);
    }
    else
        lfoIncrement = float(tickPeriod) * 2.0f *
                       sharedParameterTypes().lfoRate.normalisedToValue(values[lfoRate]) * inverseSampleRate;
    if (!std::isfinite(lfoIncrement)) lfoIncrement = 0.0f;
}

void VintageFilter::clearChannels()
{
    for (Channel& c : channels)
    {
        c = Channel{};
        c.halfband.reset();
    }
}

bool VintageFilter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    clearChannels();
    // A countdown of 1 makes the first sample run a control tick, so cutoffStep is worked out
    // before it is first used.
    tickCountdown = 1;
    // Half a millisecond rounded to whole samples, at least 1: 24 at 48 kHz, 22 at 44.1 kHz. It
    // must be set before the parameters are replayed, since lfoIncrement is scaled by it.
    tickPeriod = std::max(1, int32_t(0.0005f * sampleRate + 0.5f));
    tickInverse = 1.0f / float(tickPeriod);
    lfoPhase = 0.0f;
    energy = envelope = 1e-4f;
    detectorState = 0.0f;
    detectorRate = 3000.0f * inverseSampleRate;
    dcRate = 150.0f * inverseSampleRate;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // From here the running values are put on the targets just replayed, so no Mode fade or gain
    // ramp is left over. The cutoff coefficient instead starts at 0.45 and travels to its place
    // during the first tick.
    currentMode = requestedMode;
    modeFade = 0.0f;
    cutoffSmoothed = cutoffTarget;
    cutoffState = 0.45f;
    outputGain = outputTarget;
    return true;
}

float VintageFilter::transportPhase() const
{
    if (streamInfo == nullptr) return lfoPhase;
    // Adding 1 before the remainder and taking it away after puts phase 0 at phaseOrigin. With a
    // rate of 2, a quarter beat later gives 1.5 and so a phase of 0.5.
    const double beats = std::fabs(streamInfo->position - streamInfo->phaseOrigin) * syncPhaseRate + 1.0;
    const float t = float(std::fmod(beats, 2.0)) - 1.0f;
    return std::isfinite(t) ? t : lfoPhase;
}

void VintageFilter::cascade(Channel& c, float u, float a)
{
    // Each stage moves towards the mean of its previous and its new input, so the old stage values
    // must stay untouched until all four new ones exist. With a = 0.5 a stage lands on that mean
    // at once.
    const float s1 = c.stage[0] + a * (c.previousInput + u - 2.0f * c.stage[0]);
    const float s2 = c.stage[1] + a * (c.stage[0] + s1 - 2.0f * c.stage[1]);
    const float s3 = c.stage[2] + a * (c.stage[1] + s2 - 2.0f * c.stage[2]);
    const float s4 = c.stage[3] + a * (c.stage[2] + s3 - 2.0f * c.stage[3]);
    c.stage[0] = s1;
    c.stage[1] = s2;
    c.stage[2] = s3;
    c.stage[3] = s4;
    c.previousInput = u;
    // For a constant input the stages settle on u, so both differences go to zero: u - 2u + u here
    // and u - u in the band-pass.
    c.highPass = u - 2.0f * s1 + s2;
    c.bandPass = s3 - s1;
}

float VintageFilter::response(const Channel& c, float fade) const
{
    // The order matches the Mode list, and a fade blends a response with its right-hand neighbour.
    // The last one has no neighbour, so it returns early instead of reading past the array.
    const float responses[modeCount] = {c.stage[3], c.stage[2], c.stage[1], c.bandPass, c.highPass};
    if (currentMode >= modeCount - 1) return responses[modeCount - 1];
    const float low = responses[currentMode];
    return low + fade * (responses[currentMode + 1] - low);
}

int64_t VintageFilter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // While nothing is rendered, fades and glides are finished at once and the LFO keeps its
        // time, so sound resumes with current settings.
        currentMode = requestedMode;
        modeFade = 0.0f;
        cutoffSmoothed = cutoffTarget;
        outputGain = outputTarget;
        if (lfoSynced)
            lfoPhase = transportPhase();
        else
        {
            lfoPhase += float(frames) * tickInverse * lfoIncrement;
            // Takes off as many whole cycles of 2 as the skipped block needs: 3.5 becomes -0.5.
            if (lfoPhase > 1.0f) lfoPhase -= 2.0f * std::ceil((lfoPhase - 1.0f) * 0.5f);
        }
        return 0;
    }
    if (frames <= 0) return 0;

    float increment = lfoIncrement;
    if (lfoSynced)
    {
        float t = transportPhase();
        // Moves the transport phase by a cycle when that is the shorter way round. From -0.9 to
        // 0.9 the target becomes -1.1, a correction of -0.2 instead of 1.8. The difference is then
        // worked off over many ticks, so the LFO does not jump.
        if (lfoPhase < 0.0f && t > lfoPhase + 1.0f) t -= 2.0f;
        if (lfoPhase >= 0.0f && t < lfoPhase - 1.0f) t += 2.0f;
        increment += float(tickPeriod) * 4.0f * (t - lfoPhase) * inverseSampleRate;
    }

    const float outputStep = blockRampStep(outputGain, outputTarget, rampStep);

    float fadeStep;
    if (requestedMode == currentMode && !(modeFade > 0.0f))
        fadeStep = 0.0f;
    else if (requestedMode > currentMode)
    {
        // Fade 1 in one mode sounds the same as fade 0 in the next, which is what lets currentMode
        // step without a click. LP24 to LP12 therefore passes through LP18, with at most one such
        // step per block. The limits of 0.97 and 0.03 let a fade that stops slightly short hand
        // over as well.
        if (modeFade > 0.97f)
        {
            currentMode += 1;
            modeFade = 0.0f;
        }
        fadeStep = currentMode != requestedMode ? rampStep : -rampStep;
    }
    else
    {
        if (modeFade < 0.03f)
        {
            modeFade = 0.0f;
            if (requestedMode < currentMode)
            {
                currentMode -= 1;
                modeFade = 1.0f;
            }
        }
        fadeStep = -rampStep;
    }
    const float n = float(frames);
    // Shortens the step so that the fade lands on 0 or 1 at the end of the block. The division
    // needs frames above zero, which the early return ensures.
    if (modeFade + fadeStep * n > 1.0f)
        fadeStep = (1.0f - modeFade) / n;
    else if (modeFade + fadeStep * n < 0.0f)
        fadeStep = -modeFade / n;

    // With all states at rest, exact zeros would keep the feedback loop at zero; the offset leaves
    // something in it. The DC tracker at the output takes the constant part away again.
    const float o = inputOffset(resonanceValue);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int64_t i = 0; i < frames; ++i)
    {
        if (--tickCountdown <= 0)
        {
            const float meanSquare = energy * tickInverse;
            envelope +=
                (meanSquare - envelope) * (meanSquare > envelope ? attackCoefficient : releaseCoefficient);
            tickCountdown = tickPeriod;
            // Preloading the sum gives silence a mean square of 1e-4, which keeps the logarithm
            // below finite. As ln(1e-4) is about -9.21, a silent input adds almost nothing to k.
            energy = float(tickPeriod) * 1e-4f;
            lfoPhase += increment;
            if (lfoPhase > 1.0f) lfoPhase -= 2.0f;
            // The LFO term peaks at a quarter of lfoDepthValue, at phase ±0.5. With LFO Depth at
            // 0.5 that is ±1, so the cutoff is multiplied or divided by about 2.72.
            const float k = (std::log(envelope) + 9.21f) * envelopeDepth +
                            lfoDepthValue * lfoPhase * (1.0f - std::fabs(lfoPhase));
            cutoffSmoothed += (cutoffTarget - cutoffSmoothed) * 0.03f;
            const float target = std::min(highestCutoff, std::exp(k) * cutoffSmoothed);
            cutoffStep = (target - cutoffState) * tickInverse;
        }
        cutoffState += cutoffStep;
        const float g = cutoffState;

        float x[2];
        for (int32_t c = 0; c < 2; ++c)
        {
            const float sample = in[c][i];
            // A non-finite sample enters as silence: it would stick in every state.
            x[c] = (std::fabs(sample) <= 3.4e38f ? sample : 0.0f) + o;
        }
        // What the slow tracker has not followed counts as level, so a steady offset does not hold
        // the envelope open. The channels are summed first, so opposite signals cancel here.
        const float h = x[0] + x[1] - detectorState;
        detectorState += h * detectorRate;
        energy += h * h;

        float shaped[2];
        for (int32_t c = 0; c < 2; ++c)
            shaped[c] = shapedFeedback(channels[c].stage[3] - fatAmount * x[c]);
        // Both channels' feedback must be known first, since low cutoffs are bent by their sum.
        // Each value stays within ±1/3, so the shift stays below about 13 %.
        const float w = g >= 0.2f ? g : g * (1.0f - (shaped[0] + shaped[1]) * (0.2f - g));
        const float a = w * (1.0f + 0.8f * (1.0f - w));
        const float q = (0.6f - g) * (0.6f - g);
        // Feedback eases off as the cutoff rises: the factor is about 1.65 at g = 0.1 and 0.75 at
        // the highest cutoff.
        const float feedback = (3.5f * q * q + 3.02f * q + 0.68f) * resonanceValue;

        const float fadeBefore = modeFade;
        modeFade += fadeStep;
        for (int32_t c = 0; c < 2; ++c)
        {
            Channel& ch = channels[c];
            // First pass with the input, second with feedback alone. The half-band has to take
            // both results in order to keep its state, but its output is used after the second,
            // which brings the rate back down.
            cascade(ch, x[c] - feedback * shaped[c], a);
            ch.halfband.step(response(ch, fadeBefore));
            cascade(ch, -feedback * shapedFeedback(ch.stage[3]), a);
            const float y = ch.halfband.step(response(ch, modeFade));
            ch.dcState += (y - ch.dcState) * dcRate;
            out[c][i] = (y - ch.dcState) * (outputGain + outputStep);
        }
        // Advanced after both channels, so left and right get the same gain within a sample.
        outputGain += outputStep;
    }
    modeFade = std::clamp(modeFade, 0.0f, 1.0f);

    // Anything that still ran away starts again from rest.
    for (const Channel& c : channels)
        if (!std::isfinite(c.stage[0] + c.stage[1] + c.stage[2] + c.stage[3] + c.dcState + c.halfband.newer1))
        {
            clearChannels();
            break;
        }
    // The detector is tested apart from the channels, because a bad value here would spread into
    // the cutoff through the logarithm.
    if (!std::isfinite(envelope + energy + detectorState))
    {
        envelope = energy = 1e-4f;
        detectorState = 0.0f;
    }

    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
