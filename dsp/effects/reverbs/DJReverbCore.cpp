/*
 * Runs a reverb tail through four delay lines of six stages, feeding each line's last output back
 * through sum and difference pairs and two first-order band filters. The setters turn normalised
 * controls into gains, filter coefficients and stage lengths, which the per-sample ticks then use.
 * Stereo, two-line and mono ticks share the same lines, previous outputs and band states, so a
 * caller can switch between them while the tail sounds. Buffers must be sized before lengths are
 * set, because every length is held to the line's limit.
 */
#include "dsp/effects/reverbs/DJReverbCore.h"

#include "dsp/foundation/DampingFilter.h"
#include "dsp/foundation/ReverbCoreControls.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Prime lengths of the six stages of each line at 48000 Hz and room size 1, before the stage factors.
constexpr float linePrimes[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};
// The last stage has the longest prime and factor 1, so it alone decides the buffer size in
// setSampleRate.
constexpr float stageFactors[6] = {0.5f, 0.6f, 0.7f, 0.8f, 1.0f, 1.0f};
constexpr float densityFactors[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
// Close to the square root of 2, the level gain of the unscaled sum/difference pairs, so the
// reduced ticks keep about the same loop gain as the stereo tick.
constexpr float pairGain = 1.41f;
constexpr float narrowGain = 1.6f;

void flushTiny(float& y)
{
    if (std::fabs(y) < 1e-15f) y = 0.0f;
}
} // namespace

// ---- line -------------------------------------------------------------------------------------

float DJReverbLine::held(float length) const
{
    // A length below 1 would hand setDelay a negative delay in applyLength.
    if (!(length >= 1.0f)) return 1.0f; // NaN too
    return std::min(length, getLimit());
}

void DJReverbLine::applyLength(int32_t stage)
{
    // The diffuser reads at trunc(samples) + 1, which is trunc(length) for a length of at least 1.
    setDelay(stage, lengths[stage] - 1.0f);
}

void DJReverbLine::setSize(int32_t size)
{
    if (size != getLength())
        setLength(size);
    else
        clear();
    // The kept lengths may exceed a smaller buffer, so each is held to the new limit before it is
    // applied again.
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        lengths[stage] = held(lengths[stage]);
        applyLength(stage);
    }
}

void DJReverbLine::setStageLength(int32_t stage, bool immediate, float samples)
{
    const float target = held(samples + 1.0f);
    if (immediate)
    {
        lengths[stage] = target;
        increments[stage] = 0.0f;
        if (stage == 0) glideCounter = 0;
    }
    else
    {
        // The counter is shared by all six stages and only stage 0 restarts it, so another stage's
        // increment takes effect only while that count runs.
        increments[stage] = (target - lengths[stage]) / float(glideSamples);
        if (stage == 0) glideCounter = glideSamples;
    }
    applyLength(stage);
}

// The glide factor 0.000125 is 1 / 8000 and must change together with glideSamples.
void DJReverbLine::setStageTargets(const float targets[6], bool immediate)
{
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        if (immediate)
        {
            lengths[stage] = targets[stage];
            increments[stage] = 0.0f;
            applyLength(stage);
        }
        else
            increments[stage] = (targets[stage] - lengths[stage]) * 0.000125f;
    }
    glideCounter = immediate ? 0 : glideSamples;
}

void DJReverbLine::advanceGlide()
{
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        lengths[stage] += increments[stage];
        applyLength(stage);
    }
    --glideCounter;
}

// ---- core -------------------------------------------------------------------------------------

DJReverbCore::DJReverbCore()
{
    setSampleRate(44100.0f);
}

void DJReverbCore::setSampleRate(float newSampleRate)
{
    sampleRate = reverbSampleRate(newSampleRate);
    const float scale = sampleRate / 48000.0f;
    // At 44100 Hz the first line gets int(3130.18) + 2 = 3132 samples and a limit of 3131, so
    // updateLengths trims its longest target of 3131.18 to 3131.
    for (int32_t k = 0; k < 4; ++k)
        lines[k].setSize(int32_t(linePrimes[k][5] * scale) + 2);
    for (float& o : outputs)
        o = 0.0f;
    // Resetting a section also zeroes its coefficient and gain, so setFreqLow and setFreqHigh have
    // to follow.
    low = Section{};
    high = Section{};
    time = timeLow = timeHigh = 0.5f;
    updateFeedback();
    setAmbience(0.5f);
    setDensity(1.0f);
    roomSize = 1.0f;
    setFreqLow(0.01f);
    setFreqHigh(0.9f);
    flushCounter = 1;
    updateLengths(true);
}

void DJReverbCore::clear()
{
    for (auto& l : lines)
        l.clear();
    updateLengths(true);
}

void DJReverbCore::setRoomSize(bool immediate, float newRoomSize)
{
    roomSize = unitRange(newRoomSize);
    updateLengths(immediate);
}

void DJReverbCore::updateLengths(bool immediate)
{
    // Room size 0 still leaves 1 % of the full lengths. At size 1 and 48000 Hz the first stage of
    // the first line gets 487 * 0.5 + 1 = 244.5 and reads at 244.
    const float s = (0.01f + 0.99f * roomSize) * sampleRate / 48000.0f;
    for (int32_t k = 0; k < 4; ++k)
    {
        const float limit = lines[k].getLimit();
        float targets[6];
        for (int32_t stage = 0; stage < 6; ++stage)
            targets[stage] =
                std::min(limit, std::max(1.0f, linePrimes[k][stage] * stageFactors[stage] * s + 1.0f));
        lines[k].setStageTargets(targets, immediate);
    }
}

void DJReverbCore::setDensity(float newDensity)
{
    density = newDensity;
    for (auto& l : lines)
        for (int32_t stage = 0; stage < 6; ++stage)
            l.setGain(stage, densityFactors[stage] * density);
}

void DJReverbCore::setAmbience(float ambience)
{
    // Both gains come from one curve read from opposite ends, so they are equal at 0.5.
    tapGain = ambienceGain(ambience);
    outputGain = ambienceGain(1.0f - ambience);
}

void DJReverbCore::setTime(float t)
{
    time = t;
    updateFeedback();
}

void DJReverbCore::setTimeLow(float l)
{
    timeLow = l;
    updateFeedback();
}

void DJReverbCore::setTimeHigh(float h)
{
    timeHigh = h;
    updateFeedback();
}

void DJReverbCore::updateFeedback()
{
    // The pairs raise the level by the square root of 2, so 0.7 keeps the broadband loop at about
    // 0.99 for time 1. The band gains depend on time as well, hence all three are recomputed
    // together.
    g0 = 0.7f * time;
    gLow = bandFeedbackGain(timeLow, time);
    gHigh = bandFeedbackGain(timeHigh, time);
}

void DJReverbCore::setFreqLow(float normalisedFrequency)
{
    low.coefficient = dampingWarp(normalisedFrequency);
    // Gives the low band unity gain at DC; the plus sign in setFreqHigh does the same for the high
    // band at Nyquist.
    low.gain = (1.0f - low.coefficient) * 0.5f;
}

void DJReverbCore::setFreqHigh(float normalisedFrequency)
{
    high.coefficient = dampingWarp(normalisedFrequency);
    high.gain = (1.0f + high.coefficient) * 0.5f;
}

// ---- ticks ------------------------------------------------------------------------------------

void DJReverbCore::stereoTick(float& left, float& right)
{
    // All feedback is taken from the previous tick before any line overwrites it. Each lineInput
    // call advances the band states of its line, so it may run only once per line and tick.
    const float o1 = outputs[0], o2 = outputs[1], o3 = outputs[2], o4 = outputs[3];
    const float in1 = lineInput(0, o1 - o2) + left;
    const float in2 = lineInput(1, o3 - o4) + right;
    const float in3 = lineInput(2, -o3 - o4) + left;
    const float in4 = lineInput(3, o1 + o2) + right;
    const float y1 = lines[0].tick(in1);
    const float y2 = lines[1].tick(in2);
    const float y3 = lines[2].tick(in3);
    const float y4 = lines[3].tick(in4);
    // The input is already consumed here, so the references can take the output. Each side mixes
    // one line fed from the left with one fed from the right.
    left = (o1 + o4) * outputGain + (lines[0].getTap() + lines[3].getTap()) * tapGain;
    right = (o2 + o3) * outputGain + (lines[1].getTap() + lines[2].getTap()) * tapGain;
    outputs[0] = y1;
    outputs[1] = y2;
    outputs[2] = y3;
    outputs[3] = y4;
}

void DJReverbCore::flush()
{
    // Only the outputs recirculate and can decay into denormals; the stored inputs are replaced on
    // each tick.
    for (int32_t k = 0; k < 4; ++k)
    {
        flushTiny(low.lastOutput[k]);
        flushTiny(high.lastOutput[k]);
    }
}

void DJReverbCore::countFlush()
{
    if (--flushCounter <= 0)
    {
        flushCounter = flushInterval;
        flush();
    }
}

void DJReverbCore::processStereo(float& left, float& right)
{
    stereoTick(left, right);
    countFlush();
}

void DJReverbCore::processBlock(float* left, float* right, int64_t frames)
{
    for (int64_t i = 0; i < frames; ++i)
        stereoTick(left[i], right[i]);
    flush();
}

// At x = 0 the two lines feed each other crosswise; at x = 1 line index 1 feeds itself and both
// channels carry its output, as in processMono. Lines that are not ticked keep their contents and
// pause their glide.
void DJReverbCore::processTwoLine(float& left, float& right, float x)
{
    const float o2 = outputs[1], o3 = outputs[2];
    const float in2 = lineInput(1, (o2 * x + o3 * (1.0f - x)) * pairGain) + left;
    const float in3 = lineInput(2, -pairGain * o2) + right;
    const float y2 = lines[1].tick(in2);
    const float y3 = lines[2].tick(in3);
    const float tap2 = lines[1].getTap() * tapGain;
    const float tap3 = lines[2].getTap() * tapGain;
    const float l = 2.0f * x * (tap2 + o2 * outputGain) + (1.0f - x) * (o3 * outputGain + tap2);
    // Built from the finished left value, so at x = 1 both channels are identical.
    const float r = x * l + (1.0f - x) * (tap3 + o2 * outputGain);
    left = narrowGain * l;
    right = narrowGain * r;
    outputs[1] = y2;
    outputs[2] = y3;
    countFlush();
}

void DJReverbCore::processMono(float& left, float& right)
{
    const float o2 = outputs[1];
    // Takes the average of both channels, whereas the two-line tick feeds this line from the left
    // input alone.
    const float in2 = lineInput(1, pairGain * o2) + 0.5f * (left + right);
    const float y2 = lines[1].tick(in2);
    const float out = 2.0f * (o2 * outputGain + lines[1].getTap() * tapGain) * narrowGain;
    left = right = out;
    outputs[1] = y2;
    countFlush();
}
} // namespace Duzar::Ruzave
