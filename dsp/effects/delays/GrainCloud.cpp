/*
 * Records the input into a ring and plays it back as short overlapping grains, each with its own
 * envelope, speed, direction, start and pan. The ring is interleaved stereo written from high to
 * low indices, so a larger index is older sound. For each frame, process stores the last wet
 * signal ahead of the write head, adds the input at the head, lets a clock start grains through
 * startGrain and sums those sounding through renderGrain. The sum passes a high cut and a low cut
 * to become both the output and the next feedback. prepare has to come first, as it allocates the
 * ring.
 */
#include "dsp/effects/delays/GrainCloud.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/Random.h"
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
const vqParameterTypeOnOff onOffType;
const vqParameterTypeExp rateType("Hz", nullptr, 1.0f, 100.0f);
const vqParameterTypeSquared lengthType("%.1f", "%", 0.0f, 800.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString directionType("Forwards|Reverse|Alternating|Random", -1);
const vqParameterTypeFloat pitchType("%+.2f", "semi", -12.0f, 12.0f);
const vqParameterTypeSquared randomPitchType("%.1f", "%", 0.0f, 100.0f);
const vqParameterTypeString quantizeType("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves", -1);
const vqParameterTypeSquared delayType("%.0f", "ms", 0.0f, 4000.0f);
const vqParameterTypeSquared shortDelayType("%.0f", "ms", 0.0f, 2000.0f);

const vqParameterDescriptor table[GrainCloud::parameterCount] = {
    {"RateSync", "Sync", &onOffType, nullptr, 0, 0, 0.0f, 0},
    {"Rate", "Rate", &rateType, nullptr, 1, 0, 0.5f, 0},
    {"Length", "Length", &lengthType, nullptr, 2, 0, 0.5f, 0},
    {"Attack", "Attack", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Direction", "Direction", &directionType, nullptr, 4, 0, 0.0f, 0},
    {"Probability", "Probability", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"RandomPan", "Random Pan", &percentType, nullptr, 6, 0, 0.0f, 0},
    {"Pitch", "Pitch", &pitchType, nullptr, 7, 0, 0.5f, 0},
    {"RandomPitch", "Random Pitch", &randomPitchType, nullptr, 8, 0, 0.0f, 0},
    {"PitchQuantize", "Pitch Quantize", &quantizeType, nullptr, 9, 0, 0.0f, 0},
    {"DelaySync", "Sync", &onOffType, nullptr, 10, 0, 0.0f, 0},
    {"Delay", "Delay", &delayType, nullptr, 11, 0, 0.0f, 0},
    {"RandomDelay", "Random Delay", &shortDelayType, nullptr, 12, 0, 0.0f, 0},
    {"AltDelay", "Alternating Delay", &shortDelayType, nullptr, 13, 0, 0.0f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 14, 0, 0.0f, 0},
    {"FeedbackDelay", "Feedback Delay", &delayType, nullptr, 15, 0, 0.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 16, 0, 0.0f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 17, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 18, 0, 1.0f, 0},
};

/** Semitones of each quantising row for the pitches −12 … +12; row 0 ("Off") is never read. */
const int8_t quantizeTable[7][25] = {
    {},
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

} // namespace

const vqParameterDescriptor* GrainCloud::parameterTable()
{
    return table;
}

GrainCloud::GrainCloud(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

GrainCloud::~GrainCloud() = default;

// A rate of 10 Hz at 48 kHz gives a tick every 4800 samples, and a Length of 200 % gives grains of
// 9600. At 800 % up to eight grains overlap, and the factor 2/8 cuts the loop gain to a quarter.
void GrainCloud::updateClockAndFeedback()
{
    grainRate = rateType.normalisedToValue(values[paramRate]) * inverseSampleRate;
    const float lengthFactor = lengthType.normalisedToValue(values[paramLength]) * 0.01f;
    grainLength = grainRate > 0.0f ? lengthFactor / grainRate : 0.0f;
    // Longer grains overlap more: the loop gain follows their number.
    const float overlap = lengthFactor >= 2.0f ? 2.0f / lengthFactor : 1.0f;
    feedbackGain = -0.99f * values[paramFeedback] * overlap;
}

void GrainCloud::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case paramRateSync:
        rateSync = x >= 0.5f;
        setParameter(paramRate, values[paramRate]);
        break;
    case paramRate:
    case paramLength:
    case paramFeedback:
        updateClockAndFeedback();
        break;
    case paramAttack:
        attackShape = (3.0f - 2.0f * x) * x * x;
        break;
    case paramDirection:
        direction = directionType.normalisedToIndex(x);
        break;
    case paramProbability:
        // The factor lifts full probability just above 1, so that the strict comparison in process
        // passes even for a random number of exactly 1.
        probability = 1.0001f * x;
        break;
    case paramRandomPan:
        randomPan = x;
        break;
    case paramPitch:
        pitch = 2.0f * x - 1.0f;
        break;
    case paramRandomPitch:
        randomPitch = x * x;
        break;
    case paramPitchQuantize:
        pitchQuantize = std::clamp(quantizeType.normalisedToIndex(x), 0, 6);
        break;
    case paramDelaySync:
        delaySync = x >= 0.5f;
        setParameter(paramDelay, values[paramDelay]);
        setParameter(paramFeedbackDelay, values[paramFeedbackDelay]);
        break;
    case paramDelay:
    case paramFeedbackDelay:
        tempoChanged(0x20, 0.0f);
        break;
    case paramRandomDelay:
        randomDelayFrames = shortDelayType.normalisedToValue(x) * 0.001f * sampleRate;
        break;
    case paramAltDelay:
        altDelayFrames = shortDelayType.normalisedToValue(x) * 0.001f * sampleRate;
        break;
    case paramLowCut:
        // The lowest setting still has a small coefficient: as a one-pole it follows what lies
        // below about 1.6 Hz, so a constant offset is kept from building up in the loop.
        lowCutCoef =
            x <= 0.01f
                ? 10.0f * inverseSampleRate
                : onePoleCoefficient(table[paramLowCut].type->normalisedToValue(x) * inverseSampleRate);
        break;
    case paramHighCut:
    {
        float c = onePoleCoefficient(table[paramHighCut].type->normalisedToValue(x) * inverseSampleRate);
        // Over the last fifth of the range the coefficient is pulled up to 1.33. Above 1 the
        // one-pole overshoots and lifts the highs instead of cutting them; it stays stable because
        // it is below 2.
        if (x > 0.8f) c += (1.33f - c) * (x - 0.8f) * 5.0f;
        highCutCoef = c;
        break;
    }
    case paramMix:
        wetGain = 2.0f * x - x * x;
        dryGain = 1.0f - x * x;
        break;
    default:
        break;
    }
}

// setParameter calls this too, with the flag bit tested here, whenever one of the two delays
// changes. The added frame means that a delay of 0 still reads one frame behind the head, and the
// feedback lands at least one frame, or two floats, ahead of it.
void GrainCloud::tempoChanged(int32_t flags, float unused)
{
    if ((flags & 0x20) == 0) return;
    delayFrames = delayType.normalisedToValue(values[paramDelay]) * 0.001f * sampleRate + 1.0f;
    int32_t offset =
        2 * int32_t(delayType.normalisedToValue(values[paramFeedbackDelay]) * 0.001f * sampleRate + 1.0f);
    // The ring always holds the longest feedback delay; this only matters for absurd rates.
    if (ringLength > 2) offset = std::min(offset, ringLength - 2);
    feedbackOffset = std::max(offset, 2);
}

bool GrainCloud::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Sixteen seconds cover the farthest start of a forward grain: 4 + 2 + 2 seconds of delays,
    // and 8 more for the longest grain, 800 % at 1 Hz, played an octave up.
    const int32_t n = int32_t(sampleRate * 16.0f);
    if (n >= 2)
    {
        if (!ring || ringCapacity + ringGuard != 2 * n + 2)
        {
            ring.reset();
            ring = std::make_unique<float[]>(size_t(2 * n + 2));
            ringCapacity = 2 * n;
            ringGuard = 2;
        }
        std::fill_n(ring.get(), ringCapacity + ringGuard, 0.0f);
        ringLength = 2 * n;
    }
    writeIndex = 0;
    tailLength = n;
    for (Grain& g : grains)
        g = Grain{};
    lowCutL = lowCutR = highCutL = highCutR = 0.0f;
    grainClock = 0.0f;
    nextGrain = 0;
    alternate = false;
    // Delay lengths and filter coefficients depend on the rate, and tempoChanged limits the
    // feedback offset by ringLength, so the parameters are applied again only after both are set.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

// Repeats the first frame behind the last, so that renderGrain can interpolate between i and i + 2
// at the end of the ring without a wrap test. process calls it when either head wraps, once that
// head has written the first frame.
void GrainCloud::refreshGuard()
{
    for (int32_t k = 0; k < ringGuard; ++k)
        ring[size_t(ringCapacity + k)] = ring[size_t(k)];
}

void GrainCloud::startGrain(Grain& grain)
{
    const float len = std::max(2.0f, grainLength);
    float attack = attackShape * len;
    if (attack < 1.0f)
        attack = 1.0f;
    else if (attack > len - 1.0f)
        attack = len - 1.0f;
    // The limits above leave attack and release at least a sample each. With len = 9600 and attack
    // = 4800 the envelope climbs by 1/4800 a sample and then falls as fast. It starts above 0
    // because a slot at 0 or below counts as free.
    grain.releaseStep = -1.0f / std::floor(len - attack);
    grain.envelopeStep = grain.envelope = 1.0f / attack;

    const float b = randomBipolar();
    float semitones = 12.0f * (pitch + (b - pitch) * randomPitch);
    if (pitchQuantize != 0)
    {
        // The sum is positive, so cutting off its fraction rounds to the nearest semitone: 3.6
        // gives column 16, which the Major row turns into 4.
        const int32_t column = std::clamp(int32_t(semitones + 12.5f), 0, 24);
        semitones = float(quantizeTable[pitchQuantize][column]);
    }
    // The step is in frames per half sample: 0.5 is the recorded speed, +12 semitones give 1 and
    // −12 give 0.25. As the ring is written downward, a negative step plays forward and a positive
    // one backward.
    float increment = 0.5f * std::exp2(semitones / 12.0f);
    switch (direction)
    {
    case forwards:
        increment = -increment;
        break;
    case alternating:
        if (alternate) increment = -increment;
        break;
    case random:
        if (!(randomUnipolar() < 0.5f)) increment = -increment;
        break;
    default:
        break;
    }
    grain.increment = increment;

    float start = delayFrames + randomUnipolar() * randomDelayFrames;
    if (!alternate) start += altDelayFrames;
    int64_t offsetFrames = int64_t(start);
    // A forward grain faster than real time starts far enough back not to overtake the write head.
    if (increment < -0.5f) offsetFrames += int64_t(len * (-1.0f - 2.0f * increment));
    int64_t index = (int64_t(writeIndex) + 2 * offsetFrames) % ringLength;
    if (index < 0) index += ringLength;
    grain.readIndex = int32_t(index);
    grain.fraction = 0.0f;

    grain.gainL = grain.gainR = 1.0f;
    if (randomPan > 0.0f)
    {
        // Panning only lowers one side: g = 1.4 leaves the left at 1 and sets the right to 0.6,
        // while g = 0.7 lowers the left to 0.7.
        const float g = 1.0f + randomPan * randomBipolar();
        if (g > 1.0f)
            grain.gainR = 2.0f - g;
        else
            grain.gainL = g;
    }
}

void GrainCloud::renderGrain(Grain& grain, float& accumulatorL, float& accumulatorR)
{
    float e = grain.envelope + grain.envelopeStep;
    if (e > 1.0f)
    {
        e = 1.0f;
        grain.envelopeStep = grain.releaseStep;
    }
    grain.envelope = e;
    // This is half of the smooth curve 3e² − 2e³. It peaks at 0.5, so the two reads summed below
    // come out as their average at full level.
    const float w = e * e * (1.5f - e);

    const float* r = ring.get();
    int32_t i = grain.readIndex;
    float t = grain.fraction;
    const float l1 = r[i] + (r[i + 2] - r[i]) * t;
    const float r1 = r[i + 1] + (r[i + 3] - r[i + 1]) * t;
    const float step = grain.increment;
    // One correction per call is enough, because a step is at most one frame, reached at +12
    // semitones.
    const auto halfStep = [&]
    {
        t += step;
        if (t < 0.0f)
        {
            t += 1.0f;
            i = i == 0 ? ringLength - 2 : i - 2;
        }
        else if (t > 1.0f)
        {
            t -= 1.0f;
            i += 2;
            if (i >= ringLength) i = 0;
        }
    };
    halfStep();
    const float l2 = r[i] + (r[i + 2] - r[i]) * t;
    const float r2 = r[i + 1] + (r[i + 3] - r[i + 1]) * t;
    accumulatorL += (l1 + l2) * w * grain.gainL;
    accumulatorR += (r1 + r2) * w * grain.gainR;
    halfStep();
    grain.readIndex = i;
    grain.fraction = t;
}

// The feedback would carry a bad value round the ring again, so ring, filters and grains are
// emptied together. An envelope of 0 marks each slot as free.
void GrainCloud::recover()
{
    std::fill_n(ring.get(), ringCapacity + ringGuard, 0.0f);
    for (Grain& g : grains)
        g.envelope = 0.0f;
    lowCutL = lowCutR = highCutL = highCutR = 0.0f;
}

int64_t GrainCloud::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    // Never prepared at a usable rate: nothing recorded to play, the dry signal passes.
    if (!DelayBlocks::readyToProcess(inputs, outputs, frames, offset, ring && ringLength >= 4)) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        for (Grain& g : grains)
            g.envelope = 0.0f;
        // With the clock at 0, the first sample processed afterwards brings a tick at once instead
        // of waiting out the rest of a period.
        grainClock = 0.0f;
        return 0;
    }

    float* r = ring.get();
    int32_t f = writeIndex - feedbackOffset;
    if (f < 0) f += ringCapacity;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t n = 0; n < frames; ++n)
    {
        const float xL = finiteOrZero(inL[n]);
        const float xR = finiteOrZero(inR[n]);
        if (f < 2)
        {
            f = ringLength;
            refreshGuard();
        }
        // Last frame's wet signal, written ahead of the write head, which meets it after the
        // feedback delay.
        r[f - 2] = (highCutL - lowCutL) * feedbackGain;
        r[f - 1] = (highCutR - lowCutR) * feedbackGain;
        if (writeIndex < 2)
        {
            writeIndex = ringLength - 2;
            refreshGuard();
        }
        else
        {
            writeIndex -= 2;
        }
        // The input is added, not stored, because the feedback write has already replaced what the
        // last turn of the ring left in this place.
        r[writeIndex] += xL;
        r[writeIndex + 1] += xR;

        grainClock -= grainRate;
        if (grainClock < 0.0f)
        {
            // Adding 1 instead of resetting keeps the remainder, so the ticks hold their rate on
            // average even when a period is not a whole number of samples.
            grainClock += 1.0f;
            alternate = !alternate;
            const float chance = randomUnipolar();
            Grain& slot = grains[nextGrain];
            // A tick that finds its slot still playing is lost: the pool never grows.
            if (probability > chance && slot.envelope <= 0.0f)
            {
                startGrain(slot);
                // The mask wraps correctly only while grainCount is a power of two. A lost tick
                // does not reach this line, so the next one tries the same slot again.
                nextGrain = (nextGrain + 1) & (grainCount - 1);
            }
        }

        float aL = 1e-8f, aR = 1e-8f;
        for (Grain& g : grains)
            if (g.envelope > 0.0f) renderGrain(g, aL, aR);

        highCutL += (aL + 1e-8f - highCutL) * highCutCoef;
        highCutR += (aR + 1e-8f - highCutR) * highCutCoef;
        lowCutL += (highCutL - lowCutL) * lowCutCoef;
        lowCutR += (highCutR - lowCutR) * lowCutCoef;
        outL[n] = (highCutL - lowCutL) * wetGain + xL * dryGain;
        outR[n] = (highCutR - lowCutR) * wetGain + xR * dryGain;
        f -= 2;
    }
    flagWord &= ~flagOutputSilent;

    // A NaN or an infinity stays in these filter states once it gets in, so a single test per
    // block is enough to find it.
    if (!std::isfinite(highCutL + highCutR + lowCutL + lowCutR))
    {
        // The block's input may already be overwritten (in place): silence is all that is safe.
        recover();
        std::fill_n(outL, frames, 0.0f);
        std::fill_n(outR, frames, 0.0f);
    }

    // As long as the output still sounds after the input has gone silent, the countdown starts
    // over at the full ring length, since grains and feedback can bring back older sound.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
