/*
 * Mixes the untouched lead with copies read from a mono ring of recent input at slightly wrong
 * speeds. For each block, process lets the active voices choose pitch and timing targets in
 * updateBlock. For each sample it then updates the period tracker, writes the history and has the
 * voices add themselves to the stereo sums through render. A voice that drifts too far from its
 * timing target crossfades to a position whole periods away, using the tracker's latest period.
 * Parameter changes mostly set targets, and a lower voice count takes effect only after the
 * surplus voices have faded out. prepare must give the voices a history and a rate before process
 * can produce sound.
 */
#include "dsp/effects/pitch/VocalDoubler.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString voicesType("1|2|4|6|8", -1);
const vqParameterTypeFloat pitchType("+/- %.0f%%", nullptr, 0.0f, 250.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeSquared timingType("%.0f ms", nullptr, 0.0f, 800.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 6.0f);

const vqParameterDescriptor table[VocalDoubler::parameterCount] = {
    {"VoiceNum", "Voices", &voicesType, nullptr, 0, 0, 0.5f, 0},
    {"Pitch", "Pitch Vari", &pitchType, nullptr, 1, 0, 0.15f, 0},
    {"PitchSpeed", "Pitch Vari Speed", &percentType, nullptr, 2, 0, 0.75f, 0},
    {"Delay", "Timing Vari", &timingType, nullptr, 3, 0, 0.28f, 0},
    {"Spread", "Stereo Spread", &percentType, nullptr, 4, 0, 0.7f, 0},
    {"LeadVol", "Lead Vol", &levelType, nullptr, 5, 0, 0.7071f, 0},
    {"DoubVol", "Doubler Vol", &levelType, nullptr, 6, 0, 0.7071f, 0},
};

const int32_t voiceCounts[5] = {1, 2, 4, 6, 8};
// Indexed by the voice option, like voiceCounts, so each copy gets quieter as more are added.
const float coupleLevels[5] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f};

} // namespace

// ---- voice ---------------------------------------------------------------------------------------

void DoublerVoice::reset()
{
    // The owner's rate, pitch amounts and timing variation are copied here, so they must be set
    // before the reset.
    const float rate = owner->sampleRate;
    fadeIncrement = 0.0f;
    fadeLevel = 1.0f;
    deviation = delay = nextDelay = crossfadeIncrement = 0.0f;
    crossfadePosition = 1.0f;
    // Counters start full, so the first block already passes the period and draws new targets. At
    // 48000 Hz the periods are 9600 and 19200 samples.
    timingPeriod = timingCounter = int32_t(0.2f * rate);
    pitchPeriod = pitchCounter = int32_t(0.4f * rate);
    restart = false;
    minimumDelay = 0.04f * rate - 1.0f;
    gainL = gainR = 1.0f;
    upAmount = owner->pitchUpAmount;
    downAmount = owner->pitchDownAmount;
    pitchTarget = sharp ? upAmount : downAmount;
    timingVariation = owner->timingVariation;
    timingTarget = timingVariation * rate;
}

void DoublerVoice::updateBlock(int64_t frames)
{
    const float rate = owner->sampleRate;
    // setParameter only raises the flag; the voice restarts here, at a block boundary, with no
    // delay and silent, and fades in by fadeStep per sample.
    if (restart)
    {
        delay = nextDelay = 0.0f;
        crossfadeIncrement = 0.0f;
        crossfadePosition = 1.0f;
        upAmount = owner->pitchUpAmount;
        downAmount = owner->pitchDownAmount;
        pitchTarget = sharp ? upAmount : downAmount;
        timingVariation = owner->timingVariation;
        timingTarget = timingVariation * rate;
        timingCounter = timingPeriod;
        pitchCounter = pitchPeriod;
        fadeLevel = 0.0f;
        fadeIncrement = owner->fadeStep;
        restart = false;
    }
    pitchCounter += int32_t(frames);
    if (pitchCounter > pitchPeriod)
    {
        // Subtracting the period instead of zeroing the counter carries the excess over, so the
        // spacing of the draws does not stretch with the block size while blocks are shorter than
        // the period.
        pitchCounter -= pitchPeriod;
        const float a = sharp ? upAmount : downAmount;
        if (a == 0.0f)
            pitchTarget = 0.0f;
        else
            pitchTarget +=
                (a * randomUnipolar() * (1.0f + owner->pitchJitter) - pitchTarget) * owner->pitchStep;
    }
    // A deviation of exactly 0 takes a new non-zero target at once. Otherwise it covers frames /
    // deviationSmoothingLength of the gap: 480 frames at 48000 Hz, where the length is 1919, close
    // a quarter of it.
    if (deviation != 0.0f || pitchTarget == 0.0f)
        deviation += (pitchTarget - deviation) * float(frames) / owner->deviationSmoothingLength;
    else
        deviation = pitchTarget;
    // render and read use this copy, so the speed stays constant within a block.
    blockDeviation = deviation;
    timingCounter += int32_t(frames);
    if (timingCounter > timingPeriod)
    {
        timingCounter -= timingPeriod;
        // The delay target is in samples and lies between 1% and 100% of the timing variation, so
        // it reaches zero only when the variation is zero.
        timingTarget =
            timingVariation > 0.0f ? timingVariation * (0.99f * randomUnipolar() + 0.01f) * rate : 0.0f;
    }
}

float DoublerVoice::read(float at) const
{
    const int32_t B = owner->bufferLength;
    // Read positions are folded back into the history.
    at = std::clamp(at, 0.0f, float(B - 1));
    const int32_t whole = int32_t(at);
    const float f = at - float(whole);
    // The ring holds B + 1 samples, newest at writeIndex and older ones at rising indices. i can
    // reach B, so i + 1 and i + 2 may fall on the two guard samples behind the ring.
    int32_t i = whole + owner->writeIndex;
    if (i > B) i -= B + 1;
    const float* h = owner->history.get();
    // Both formulas have weights that sum to 2 and meet where w + f = 1. With no deviation w is
    // 0.5: f = 0.25 gives h[i] + h[i + 1], and f = 0.75 gives weights 0.25, 1.5 and 0.25. The
    // factor 0.5 in assignVoicePans cancels this gain.
    const float w = 0.5f * blockDeviation + 0.5f;
    if (w + f <= 1.0f) return 2.0f * (h[i] + (h[i + 1] - h[i]) * (0.5f * w + f));
    return h[i] * (1.0f - f) + h[i + 1] * (2.0f - w) + h[i + 2] * (w + f - 1.0f);
}

// Starts a crossfade to an older position, at least one period further back and up to four more
// while it is still short of the timing target. The period must be positive or the second loop
// might not end; the tracker only stores periods longer than minimumPeriod.
void DoublerVoice::jumpForward(float d, float length, float period)
{
    const float B = float(owner->bufferLength);
    const float T = timingTarget;
    // The added d cancels the subtraction render makes in the same sample, so the two read
    // positions are exactly whole periods apart.
    nextDelay = delay + d + period;
    for (int j = 0; j < 4 && nextDelay < T; ++j)
        nextDelay += period;
    float fadeLength = length;
    // A fast voice eats up its delay during the fade. With delay 100, d = 0.06 and length 2784 it
    // would need 167 samples, so the fade shrinks to 0.9 · 100 / 0.06 = 1500, which uses only 90.
    if (d > 0.0f && delay < d * length) fadeLength = 0.9f * delay / d;
    // The new position shrinks as well, so it starts with twice the distance that the fade will
    // consume.
    while (nextDelay < 2.0f * fadeLength * d)
        nextDelay += period;
    nextDelay = std::min(nextDelay, B - 1.0f);
    // A crossfade of no length would never end; one sample is the shortest.
    fadeLength = std::max(fadeLength, 1.0f);
    crossfadeIncrement = crossfadePosition = 1.0f / fadeLength;
}

void DoublerVoice::render(float& sumL, float& sumR)
{
    const VocalDoubler& o = *owner;
    const float d = blockDeviation;
    const float L = o.crossfadeLength;
    const float P = o.period;
    const float B = float(o.bufferLength);
    const float T = timingTarget;
    // The newest sample moves on by one each time, so a constant delay plays at normal speed and a
    // delay falling by d plays at speed 1 + d.
    delay -= d;
    crossfadePosition += crossfadeIncrement;
    if (!sharp)
    {
        // The finished crossfade's target becomes the main position. It has not moved in this
        // sample yet, hence the − d.
        if ((crossfadeIncrement != 0.0f && crossfadePosition >= 1.0f) || delay > B - 1.0f)
        {
            delay = nextDelay - d;
            crossfadeIncrement = 0.0f;
            crossfadePosition = 1.0f;
        }
        if (crossfadeIncrement == 0.0f && delay >= T && delay >= minimumDelay - L)
        {
            // Steps back toward the input by whole periods until below the target, five at most.
            // With T = 1000, P = 480 and a delay of 1500, ignoring d, it passes 1020 and lands on
            // 540.
            nextDelay = delay + d - P;
            for (int j = 0; j < 4 && nextDelay >= T; ++j)
                nextDelay -= P;
            if (nextDelay <= 0.0f) nextDelay = o.minimumPeriod;
            crossfadeIncrement = crossfadePosition = 1.0f / L;
        }
        if (crossfadeIncrement == 0.0f && delay < T) jumpForward(d, L, P);
    }
    else
    {
        if (delay < 0.0f || (crossfadeIncrement != 0.0f && crossfadePosition >= 1.0f))
        {
            delay = nextDelay - d;
            crossfadeIncrement = 0.0f;
            crossfadePosition = 1.0f;
        }
        // Jumps back in time early enough for a full crossfade: with d = 0.06 and L = 2784 it
        // starts once fewer than about 195 samples of delay remain.
        if (crossfadeIncrement == 0.0f && (delay < T || (d > 0.0f && delay < (d + 0.01f) * L)))
            jumpForward(d, L, P);
        if (crossfadeIncrement == 0.0f)
        {
            // Without a recent crossing the stored period may be out of date, so the longer time
            // since the last one is used instead.
            const float p = std::max(P, o.samplesSinceCrossing);
            // The limit lies at least p above T, so a jump from beyond it still lands above T and
            // does not set off a forward jump. With T = 1000 and p = 480 at 48000 Hz the limit is
            // 1480, and a delay of 2100 goes to 1620 and then 1140.
            const float limit = T + std::max(0.01f * o.sampleRate, p);
            if (delay > limit)
            {
                nextDelay = delay + d - p;
                for (int j = 0; j < 4 && nextDelay > limit; ++j)
                    nextDelay -= p;
                crossfadeIncrement = crossfadePosition = 1.0f / L;
            }
        }
    }
    float y = read(delay);
    const bool crossfading = crossfadePosition < 1.0f && (!sharp || crossfadeIncrement > 0.0f);
    if (crossfading)
    {
        nextDelay -= d;
        const float y2 = read(nextDelay);
        const float u = 1.0f - crossfadePosition;
        // A smooth S-curve whose weights add up to 1: a quarter of the way in, u = 0.75 and the
        // old position still has a weight of 0.84.
        y = y2 + (y - y2) * (3.0f - 2.0f * u) * u * u;
    }
    if (fadeIncrement != 0.0f)
    {
        fadeLevel += fadeIncrement;
        if (fadeLevel > 1.0f)
        {
            fadeLevel = 1.0f;
            // A cleared increment marks the end of a fade; process reads it to know when surplus
            // voices can be dropped.
            fadeIncrement = 0.0f;
        }
        else if (fadeLevel < 0.0f)
        {
            fadeLevel = 0.0f;
            fadeIncrement = 0.0f;
        }
    }
    gainL += 0.1f * (panL - gainL);
    gainR += 0.1f * (panR - gainR);
    sumL += gainL * fadeLevel * y;
    sumR += gainR * fadeLevel * y;
}

// ---- effect --------------------------------------------------------------------------------------

const vqParameterDescriptor* VocalDoubler::parameterTable()
{
    return table;
}

VocalDoubler::VocalDoubler(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    // All 32 voices exist from the start, so parameter changes can write to inactive ones too.
    // Each couple of voices 2p and 2p + 1 gets one that drifts up and one that drifts down.
    for (int32_t i = 0; i < voiceCapacity; ++i)
    {
        voices[i] = std::make_unique<DoublerVoice>();
        voices[i]->owner = this;
        // (i − 1) halved toward minus infinity is odd: voices 0, 3, 4, 7 … drift up.
        voices[i]->sharp = (((i - 1) >> 1) & 1) != 0;
    }
    setParameterTable(table, parameterCount, parameterCount);
}

VocalDoubler::~VocalDoubler() = default;

void VocalDoubler::assignVoicePans(int32_t count, int32_t option)
{
    const float s = spread;
    if (count <= 1)
    {
        // With a single copy the lead and the copy move to opposite sides: at full spread the lead
        // is only on the left and the copy only on the right.
        leadGainTargetL = 1.0f;
        leadGainTargetR = 1.0f - s;
        const float g1 = 0.5f * spreadGain;
        voices[0]->panL = (1.0f - s) * g1;
        voices[0]->panR = g1;
        return;
    }
    leadGainTargetL = leadGainTargetR = 1.0f;
    const float g = 0.5f * spreadGain * coupleLevels[std::clamp(option, 0, 4)];
    const int32_t couples = std::min(count / 2, voiceCapacity / 2);
    for (int32_t p = 0; p < couples; ++p)
    {
        // The first couple is the widest and later ones sit closer to the centre. Four couples get
        // t = 0, 3/16, 6/16 and 9/16; with s = 0.25 the weaker side is then 0.75 for the first and
        // about 0.89 for the last.
        const float t = float(p * (15 / couples)) / 16.0f;
        float a = t < 1.0f ? 1.0f - (1.0f - t) * 16.0f * s * s * s : t;
        a = std::max(a, 0.0f);
        voices[2 * p]->panL = a * g;
        voices[2 * p]->panR = g;
        voices[2 * p + 1]->panL = g;
        voices[2 * p + 1]->panR = a * g;
    }
}

void VocalDoubler::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case paramVoiceNum:
    {
        const int32_t o = std::clamp(voicesType.normalisedToIndex(x), 0, 4);
        voiceOption = o;
        const int32_t n = voiceCounts[o];
        if (n > activeCount)
        {
            // New voices count as active at once, but their restart flag makes them begin silent
            // in the next updateBlock.
            for (int32_t i = activeCount; i < n; ++i)
                voices[i]->restart = true;
            assignVoicePans(n, o);
            activeCount = n;
        }
        else if (n < activeCount)
        {
            assignVoicePans(n, o);
            // activeCount stays as it is, because the surplus voices must keep rendering while
            // process fades them out.
            pendingCount = n;
        }
        break;
    }
    case paramPitch:
    {
        const float s = 0.01f * pitchType.normalisedToValue(x);
        // The amounts are speed ratios minus one, positive for up and negative for down. Voices
        // pick up the new copies at their next pitch draw.
        pitchUpAmount = std::exp(s * logSemitone) - 1.0f;
        pitchDownAmount = std::exp(-s * logSemitone) - 1.0f;
        for (auto& v : voices)
        {
            v->upAmount = pitchUpAmount;
            v->downAmount = pitchDownAmount;
        }
        break;
    }
    case paramPitchSpeed:
        // Full speed gives a step of 1 and no jitter, so each draw is reached at once. Zero gives
        // a step of 0.1 with draws up to twice the amount, a slower and wider wander.
        pitchStep = 1.0f - 0.9f * (1.0f - x);
        pitchJitter = 1.0f - x;
        break;
    case paramDelay:
        timingVariation = 0.001f * timingType.normalisedToValue(x);
        for (auto& v : voices)
            v->timingVariation = timingVariation;
        break;
    case paramSpread:
        spread = 1.0f - (1.0f - x) * (1.0f - x);
        spreadGain = 0.5f * spread + 1.0f;
        assignVoicePans(activeCount, voiceOption);
        break;
    case paramLeadVol:
        // Squared so that 0.7071 gives a gain of 1 and the top of the range gives 2, about +6 dB.
        leadVolumeTarget = 2.0f * x * x;
        break;
    case paramDoubVol:
        doublerVolumeTarget = 2.0f * x * x;
        break;
    default:
        break;
    }
}

bool VocalDoubler::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f)) return true;
    fadingOut = false;
    pendingCount = -1;
    // Only a new rate rebuilds the lengths and the tracker and replays the parameters. activeCount
    // returns to 1 first, so the replay raises it to the chosen number.
    if (sampleRate != preparedSampleRate)
    {
        activeCount = 1;
        bufferLength = std::max(2, int32_t(sampleRate));
        // One second of history at positions 0 to bufferLength, plus the two guard samples that
        // read needs.
        history.request(bufferLength + 1 + 2);
        for (int64_t i = 0; i < parameterCount; ++i)
            setParameter(i, values[i]);
        pendingCount = -1;
        crossfadeLength = 0.058f * sampleRate;
        fadeStep = 1.0f / crossfadeLength;
        trackerCoefficient = 665.0f / sampleRate;
        minimumPeriod = 0.002f * sampleRate;
        deviationSmoothingLength = std::max(1.0f, 0.04f * sampleRate - 1.0f);
        trackerBand = trackerLow = trackerSignal = 0.0f;
        writeIndex = 0;
        // A positive starting period gives the voices a usable jump length until the tracker finds
        // its first crossing.
        period = samplesSinceCrossing = 500.0f;
    }
    tailLength = int64_t(0.04f * sampleRate);
    tailCountdown = tailLength;
    preparedSampleRate = sampleRate;
    doublerVolume = doublerVolumeTarget;
    leadVolume = leadVolumeTarget;
    leadGainL = leadGainR = 1.0f;
    history.request(bufferLength + 1 + 2);
    writeIndex = 0;
    // Resetting after the replay also clears the restart flags raised by it, so the voices start
    // at full level instead of fading in.
    for (auto& v : voices)
        v->reset();
    assignVoicePans(activeCount, voiceOption);
    return true;
}

int64_t VocalDoubler::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || history.get() == nullptr) return 0;
    if (tailRunOut(word, frames))
    {
        // Nothing is rendered on this path, so the volumes go straight to their targets and no old
        // ramp is left for the next sound.
        doublerVolume = doublerVolumeTarget;
        leadVolume = leadVolumeTarget;
        return 0;
    }

    if (pendingCount >= 0 && !fadingOut)
    {
        // The surplus voices are the highest-numbered ones. fadingOut keeps the fade from being
        // started again in every block.
        for (int32_t i = pendingCount; i < activeCount; ++i)
            voices[i]->fadeIncrement = -fadeStep;
        fadingOut = true;
    }
    const float doublerStep = blockRampStep(doublerVolume, doublerVolumeTarget, rampStep);
    const float leadStep = blockRampStep(leadVolume, leadVolumeTarget, rampStep);
    // This must precede the sample loop, since render relies on the block's deviation and timing
    // target.
    for (int32_t v = 0; v < activeCount; ++v)
        voices[v]->updateBlock(frames);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* h = history.get();
    const float c = trackerCoefficient;
    const int32_t B = bufferLength;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float l = inL[i], r = inR[i];
        float m = 0.5f * (l + r);
        // A sample that is not finite would stay in the history for a second.
        if (!std::isfinite(m)) m = 0.0f;

        // The high-pass part of a two-stage filter, smoothed once more below, weakens both very
        // low content and upper harmonics, so that crossings mostly follow the fundamental.
        const float high = m + 1e-8f - trackerBand - trackerLow;
        trackerBand += c * high;
        trackerLow += c * trackerBand;
        const float v = trackerSignal;
        const float v2 = v + c * (high - v);
        // Only rising crossings count, one per cycle, and those within 2 ms of the last are
        // ignored as too close to be a period.
        if (v < 0.0f && v * v2 < 0.0f && samplesSinceCrossing > minimumPeriod)
        {
            // Places the crossing between two samples: v = −0.3 and v2 = 0.1 give 0.75. The
            // counter restarts at −0.75 and is 0.25 after the increment, the time already passed
            // since the crossing.
            const float crossing = v / (v - v2);
            period = samplesSinceCrossing + crossing;
            samplesSinceCrossing = -crossing;
        }
        samplesSinceCrossing += 1.0f;
        trackerSignal = v2;

        if (writeIndex <= 0)
        {
            writeIndex = B;
            // The write position runs downwards. Before it wraps to the top, the two newest
            // samples are copied behind the ring, so a read across the end finds its neighbours
            // without a wrap test.
            h[B + 1] = h[0];
            h[B + 2] = h[1];
        }
        else
            --writeIndex;
        h[writeIndex] = m;

        float sumL = 0.0f, sumR = 0.0f;
        for (int32_t k = 0; k < activeCount; ++k)
            voices[k]->render(sumL, sumR);
        leadGainL += 0.1f * (leadGainTargetL - leadGainL);
        leadGainR += 0.1f * (leadGainTargetR - leadGainR);
        outL[i] = sumL * doublerVolume + l * leadGainL * leadVolume;
        outR[i] = sumR * doublerVolume + r * leadGainR * leadVolume;
        doublerVolume += doublerStep;
        leadVolume += leadStep;
    }
    // The last voice's cleared increment signals the end of the fade. The count changes after the
    // sample loop, never in the middle of a block, and at least one voice remains.
    if (fadingOut && activeCount > 0 && voices[activeCount - 1]->fadeIncrement == 0.0f)
    {
        activeCount = std::max(1, pendingCount);
        pendingCount = -1;
        fadingOut = false;
    }
    return 0;
}
} // namespace Duzar::Ruzave
