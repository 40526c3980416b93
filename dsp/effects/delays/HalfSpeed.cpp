/*
 * Records the stereo input into a ring and plays it back slower than it arrives, returning to the
 * newest frame at each loop boundary of the beat grid. Parameters and tempo leave behind steps,
 * targets and filter settings; process cuts a block into pieces that fit the scratch buffers, and
 * processPiece records, reads, filters and mixes them. Places in the ring are ages, counted in
 * frames behind a write head that moves downwards, so older frames lie at higher indices.
 */
#include "dsp/effects/delays/HalfSpeed.h"

#include "dsp/effects/common/HalfWetMix.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
HalfSpeed::vqParameterTypeFilterHP_withOff::vqParameterTypeFilterHP_withOff()
    : vqParameterTypeExp("Hz", nullptr, 20.0f, 20000.0f)
{
}

// The 20 Hz to 20 kHz curve has no value for off, so the bottom end of the normalised range gets
// the word instead; unitText tests the same limit so that no Hz follows it.
void HalfSpeed::vqParameterTypeFilterHP_withOff::valueToText(char* text, size_t size, float x) const
{
    if (x <= 0.0f)
        ParameterText::copy(text, size, "Off");
    else
        vqParameterTypeExp::valueToText(text, size, x);
}

void HalfSpeed::vqParameterTypeFilterHP_withOff::unitText(char* text, size_t size, float x) const
{
    if (x <= 0.0f)
        ParameterText::copy(text, size, "");
    else
        vqParameterTypeExp::unitText(text, size, x);
}

HalfSpeed::vqParameterTypeFilterLP_withOff::vqParameterTypeFilterLP_withOff()
    : vqParameterTypeExp("Hz", nullptr, 20.0f, 20000.0f)
{
}

void HalfSpeed::vqParameterTypeFilterLP_withOff::valueToText(char* text, size_t size, float x) const
{
    if (x >= 1.0f)
        ParameterText::copy(text, size, "Off");
    else
        vqParameterTypeExp::valueToText(text, size, x);
}

void HalfSpeed::vqParameterTypeFilterLP_withOff::unitText(char* text, size_t size, float x) const
{
    if (x >= 1.0f)
        ParameterText::copy(text, size, "");
    else
        vqParameterTypeExp::unitText(text, size, x);
}

namespace
{
const vqParameterTypeOnOff onOffType;
// Option i is looked up as loopLengthBeats[i], so labels and lengths must keep the same order and
// count, as must the clamp to 14 in setParameter.
const vqParameterTypeString
    loopLengthType("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars", -1);
const vqParameterTypeString modeType("*1.5|*2|*4", -1);
const vqParameterTypeString fadeType("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars", -1);
const vqParameterTypeExp smoothType("ms", nullptr, 1.0f, 200.0f);
const HalfSpeed::vqParameterTypeFilterHP_withOff highPassType;
const HalfSpeed::vqParameterTypeFilterLP_withOff lowPassType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[HalfSpeed::parameterCount] = {
    {"On", "On", &onOffType, nullptr, 0, 0, 1.0f, 0},
    {"LoopLength", "LoopLength", &loopLengthType, nullptr, 1, 0, 0.77f, 0},
    {"Mode", "Mode", &modeType, nullptr, 2, 0, 0.5f, 0},
    {"FadeInTime", "Fade In", &fadeType, nullptr, 3, 0, 0.0f, 0},
    {"FadeOutTime", "Fade Out", &fadeType, nullptr, 4, 0, 0.0f, 0},
    {"Smooth", "Loop Fade", &smoothType, nullptr, 5, 0, 0.3f, 0},
    {"HPF", "HPF", &highPassType, nullptr, 6, 0, 0.0f, 0},
    {"LPF", "LPF", &lowPassType, nullptr, 7, 0, 1.0f, 0},
    {"Band", "Band", &onOffType, nullptr, 8, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 9, 0, 1.0f, 0},
};

const float loopLengthBeats[15] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f,
                                   1.5f,  2.0f,        3.0f,   4.0f, 6.0f,        8.0f,  16.0f};
/** How far each read head falls behind per frame: "*1.5" plays at 0.75 of the recorded speed. */
const float slowdowns[3] = {0.25f, 0.5f, 0.75f};

/** The filters' quality: 1/Q of a Butterworth section. */
constexpr float bandQuality = 1.414f;
} // namespace

const vqParameterDescriptor* HalfSpeed::parameterTable()
{
    return table;
}

HalfSpeed::HalfSpeed(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

HalfSpeed::~HalfSpeed() = default;

// Hard and Soft are 5 and 20 ms at any tempo. From option 2 on, each length doubles the one
// before, starting at a sixteenth: option 6, 1 Bar, gives 2^4 × 0.25 = 4 beats.
float HalfSpeed::fadeFrames(int32_t option) const
{
    if (option <= 0) return 0.005f * sampleRate;
    if (option == 1) return 0.02f * sampleRate;
    return std::exp2(float(option - 2)) * 0.25f * samplesPerBeat;
}

// Splits the spectrum at one cutoff: the loop loses what lies below it and a copy of the input
// keeps just that, so processPiece can put unslowed lows under the slowed loop. The cutoff is
// passed relative to half the sample rate: 1200 Hz at 48 kHz is 0.05.
void HalfSpeed::designLowBand()
{
    if (!(sampleRate > 0.0f)) return;
    const float f = highPassType.normalisedToValue(values[paramHPF]);
    loopHighPass.setParameters(RampedBiquad::HighPass, true, 2.0f * f * inverseSampleRate, bandQuality, 0.0f);
    inputLowPass.setParameters(RampedBiquad::LowPass, true, 2.0f * f * inverseSampleRate, bandQuality, 0.0f);
}

// The same split for the top: the loop is cut above the cutoff and the input's highs can fill the
// gap.
void HalfSpeed::designHighBand()
{
    if (!(sampleRate > 0.0f)) return;
    const float f = lowPassType.normalisedToValue(values[paramLPF]);
    loopLowPass.setParameters(RampedBiquad::LowPass, true, 2.0f * f * inverseSampleRate, bandQuality, 0.0f);
    inputHighPass.setParameters(RampedBiquad::HighPass, true, 2.0f * f * inverseSampleRate, bandQuality,
                                0.0f);
}

void HalfSpeed::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    // Stored first, because the two design methods read their cutoffs from values and not from x.
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case paramOn:
    {
        const bool on = x > 0.5f;
        // A changed switch, or one sent again during a fade, sets the direction of travel from the
        // current level, so reversing halfway does not jump. A repeated value with no fade running
        // pins the level to its end.
        if (on != isOn || fadeVelocity != 0.0f)
            fadeVelocity = on ? fadeInStep : fadeOutStep;
        else
            fadeLevel = on ? 1.0f : 0.0f;
        isOn = on;
        break;
    }
    case paramLoopLength:
        loopBeats = loopLengthBeats[std::clamp(loopLengthType.normalisedToIndex(x), 0, 14)];
        halfLoopStep = 1.0f / (loopBeats * 0.5f * samplesPerBeat);
        break;
    case paramMode:
        slowdown = slowdowns[std::clamp(modeType.normalisedToIndex(x), 0, 2)];
        break;
    case paramFadeIn:
        fadeInStep = 1.0f / fadeFrames(fadeType.normalisedToIndex(x));
        break;
    case paramFadeOut:
        fadeOutStep = -1.0f / fadeFrames(fadeType.normalisedToIndex(x));
        break;
    case paramSmooth:
        smoothStep = 1.0f / (smoothType.normalisedToValue(x) * 0.001f * sampleRate);
        break;
    case paramHPF:
        designLowBand();
        // The input's lows are added only while HPF is above 0 and Band is off. The Band case
        // tests the same two conditions, so the order in which the parameters arrive does not
        // matter.
        lowBandOn = x > 0.0f && values[paramBand] < 0.5f ? 1.0f : 0.0f;
        break;
    case paramLPF:
        designHighBand();
        highBandOn = x < 1.0f && values[paramBand] < 0.5f ? 1.0f : 0.0f;
        break;
    case paramBand:
        lowBandOn = x < 0.5f && values[paramHPF] > 0.0f ? 1.0f : 0.0f;
        highBandOn = x < 0.5f && values[paramLPF] < 1.0f ? 1.0f : 0.0f;
        break;
    case paramMix:
        halfWetMix(x, dryTarget, wetTarget);
        break;
    default:
        break;
    }
}

// Keeps loops within what the ring was sized for: a tempo under minimumTempo is doubled until it
// gets there, and tempoFactor scales song positions to match. If the minimum were 40, a tempo of
// 15 would count as 60 with a factor of 4.
void HalfSpeed::tempoChanged(int32_t flags, float unused)
{
    if (streamInfo == nullptr) return;
    // A tempo of 0 or below (or none at all) would double forever; keep the last good one.
    const float tempo = float(streamInfo->tempo);
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) return;
    float counted = tempo;
    float factor = 1.0f;
    while (counted < minimumTempo)
    {
        counted *= 2.0f;
        factor *= 2.0f;
    }
    const float frames = sampleRate * 60.0f / counted;
    if (!(frames > 0.0f) || !std::isfinite(frames)) return;
    effectiveTempo = counted;
    tempoFactor = factor;
    samplesPerBeat = frames;
    halfLoopStep = 1.0f / (loopBeats * 0.5f * samplesPerBeat);
    if ((flags & 0xC) != 0) resync = true;
}

bool HalfSpeed::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    writeIndex = 0;
    if (sampleRate > 0.0f)
    {
        // Four bars of four beats at the lowest tempo, times 0.75, the largest slowdown: the age a
        // head reaches in the longest loop. The extra half second leaves room for the old head
        // while it fades out.
        const int32_t n = int32_t((60.0f / minimumTempo * 4.0f * 4.0f * 0.75f + 0.5f) * sampleRate);
        if (n != capacity)
        {
            if (!loopL || ringFloats != n + 3)
            {
                loopL.reset();
                loopR.reset();
                // Indices 0 to capacity hold audio, capacity + 1 frames in all; the last two
                // floats repeat the first two so that interpolation needs no wrap.
                loopL = std::make_unique<float[]>(size_t(n + 3));
                loopR = std::make_unique<float[]>(size_t(n + 3));
                ringFloats = n + 3;
            }
            std::fill_n(loopL.get(), ringFloats, 0.0f);
            std::fill_n(loopR.get(), ringFloats, 0.0f);
        }
        for (auto* scratch : {&loopOutL, &loopOutR, &inputHighL, &inputHighR, &inputLowL, &inputLowR})
        {
            if (!*scratch) *scratch = std::make_unique<float[]>(maxBlock);
            std::fill_n(scratch->get(), maxBlock, 0.0f);
        }
        tailLength = n;
        capacity = n;
    }
    if (info != nullptr && std::isfinite(info->samplesPerBeat) && info->samplesPerBeat > 0.0)
        samplesPerBeat = float(info->samplesPerBeat);
    else if (sampleRate > 0.0f)
        samplesPerBeat = sampleRate * 60.0f / effectiveTempo;

    fadeLevel = 1.0f;
    fadeVelocity = 0.0f;
    crossfade = 1.0f;
    crossfadeStep = 0.0f;
    restartPending = false;
    countdown = int32_t(sampleRate);

    for (RampedBiquad* band : {&loopHighPass, &loopLowPass, &inputHighPass, &inputLowPass})
    {
        band->setSampleRate(rateOrDefault(sampleRate));
        band->postChanges = false;
    }
    // Runs once the sample rate and samplesPerBeat are set, since the fade, loop and smoothing
    // steps are computed from them.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    for (RampedBiquad* band : {&loopHighPass, &loopLowPass, &inputHighPass, &inputLowPass})
        band->postChanges = true;

    wetLevel = wetTarget;
    dryLevel = dryTarget;
    lowBandLevel = lowBandOn;
    highBandLevel = highBandOn;
    readAge = fadingReadAge = 0.0f;
    skipShortLoop = false;
    halfLoopStep = 1.0f / (loopBeats * 0.5f * samplesPerBeat);
    return true;
}

float HalfSpeed::beatAt(int64_t frame) const
{
    if (streamInfo == nullptr) return 0.0f;
    // The bar start comes off in double precision: in a long session the position alone has lost
    // the bits a grid of sixteenths needs by the time it is single precision.
    const double sinceBar = streamInfo->position - streamInfo->phaseOrigin;
    const float b = float((sinceBar + double(frame) * streamInfo->beatsPerSample) * double(tempoFactor));
    return std::isfinite(b) ? b : 0.0f;
}

// Counts the frames until the position is a multiple of the loop length. With a 1-beat loop of
// 24000 frames, beat 2.9 leaves 2400; with skipShortLoop set that becomes 26400, so a restart that
// came slightly early is not followed by another at once. The flag drops when a quarter loop or
// more remains.
int32_t HalfSpeed::nextBoundary(int64_t frame)
{
    const float loopFrames = loopBeats * samplesPerBeat;
    float r = (loopBeats - std::fmod(beatAt(frame), loopBeats)) * samplesPerBeat;
    if (r < 0.25f * loopFrames)
    {
        // A restart has just happened: the boundary after the next one is taken.
        if (skipShortLoop) r += loopFrames;
    }
    else
    {
        skipShortLoop = false;
    }
    if (!(r < 2.0e9f)) return int32_t(2.0e9f);
    return int32_t(r + 0.5f);
}

// Both branches use weights that add up to 2, so the loop comes out at twice the recorded level. A
// third frame joins in once t + s passes 1: with s = 0.5, t = 0.25 weighs two frames 1 and 1,
// while t = 0.75 weighs three 0.25, 1.5 and 0.25.
float HalfSpeed::readRing(const float* ring, float age) const
{
    // A read head older than the ring (a fading one after the ring ran out) has nothing to play.
    if (!(age >= 0.0f) || !(age < float(capacity))) return 0.0f;
    const int32_t whole = int32_t(age);
    int32_t i0 = whole + writeIndex;
    if (i0 > capacity) i0 -= capacity + 1;
    const float t = age - float(whole);
    const float s = slowdown;
    if (t + s <= 1.0f) return 2.0f * (ring[i0] + (ring[i0 + 1] - ring[i0]) * (t + 0.5f * s));
    return ring[i0] * (1.0f - t) + ring[i0 + 1] * (2.0f - s) + ring[i0 + 2] * (t + s - 1.0f);
}

int64_t HalfSpeed::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    // Never prepared at a usable rate: nothing recorded to play, the dry signal passes.
    if (!DelayBlocks::readyToProcess(inputs, outputs, frames, offset, loopL && capacity >= 4)) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // No piece runs here to glide the levels, so they are set to their targets for the next
        // block that does.
        wetLevel = wetTarget;
        dryLevel = dryTarget;
        lowBandLevel = lowBandOn;
        highBandLevel = highBandOn;
        return 0;
    }

    for (int64_t start = 0; start < frames; start += maxBlock)
    {
        const int32_t n = int32_t(std::min<int64_t>(maxBlock, frames - start));
        const int64_t at = offset + start;
        processPiece(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n, start);
    }
    return 0;
}

void HalfSpeed::processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                             int64_t firstFrame)
{
    const float wetStep = DelayBlocks::glideStep(wetLevel, wetTarget, rampStep);
    const float dryStep = DelayBlocks::glideStep(dryLevel, dryTarget, rampStep);
    const float lowStep = DelayBlocks::glideStep(lowBandLevel, lowBandOn, rampStep);
    const float highStep = DelayBlocks::glideStep(highBandLevel, highBandOn, rampStep);

    // 0 asks for a restart on the first frame: one still owed from the last piece, or a resync at
    // a bar start.
    int32_t c = 0;
    if (!(restartPending || (resync && beatAt(firstFrame) < 0.01f))) c = nextBoundary(firstFrame);
    // The boundary is worked out anew for each piece, so rounding does not add up. A countdown
    // already due within this piece stands unless the new figure also falls inside it.
    if (c < frames || countdown > frames) countdown = c;
    resync = false;

    float* ringL = loopL.get();
    float* ringR = loopR.get();
    for (int32_t i = 0; i < frames; ++i)
    {
        const float xL = finiteOrZero(inL[i]);
        const float xR = finiteOrZero(inR[i]);
        inputHighL[i] = inputLowL[i] = xL;
        inputHighR[i] = inputLowR[i] = xR;

        if (writeIndex >= 1)
        {
            --writeIndex;
        }
        else
        {
            // The write head is about to leave index 0 for the top, so the first two frames are
            // repeated past the end, where a read starting at capacity continues.
            ringL[capacity + 1] = ringL[0];
            ringL[capacity + 2] = ringL[1];
            ringR[capacity + 1] = ringR[0];
            ringR[capacity + 2] = ringR[1];
            writeIndex = capacity;
        }
        ringL[writeIndex] = xL;
        ringR[writeIndex] = xR;

        if (readAge < float(capacity))
        {
            if (crossfadeStep == 0.0f)
            {
                loopOutL[i] = readRing(ringL, readAge);
                loopOutR[i] = readRing(ringR, readAge);
            }
            else
            {
                crossfade += crossfadeStep;
                if (crossfade >= 1.0f)
                {
                    crossfade = 1.0f;
                    crossfadeStep = 0.0f;
                }
                const float fade = 1.0f - crossfade;
                loopOutL[i] = readRing(ringL, readAge) * crossfade + readRing(ringL, fadingReadAge) * fade;
                loopOutR[i] = readRing(ringR, readAge) * crossfade + readRing(ringR, fadingReadAge) * fade;
            }
        }
        else
        {
            loopOutL[i] = loopOutR[i] = 0.0f;
            // The head has outrun the recording; a due countdown brings it back to age 0 as soon
            // as no crossfade is running.
            countdown = 0;
        }
        readAge += slowdown;
        fadingReadAge += slowdown;

        // Counts of 1 and 0 both fire in this pass. The restart comes after this frame was read,
        // so a boundary 5 frames ahead fires at i = 4 and the new head is first heard at i = 5.
        const int32_t before = countdown--;
        if (before <= 1)
        {
            if (crossfadeStep != 0.0f)
            {
                // The running crossfade finishes first; the restart is tried again every frame.
                restartPending = true;
            }
            else
            {
                crossfade = 0.0f;
                // The larger step wins, so the crossfade takes the Loop Fade time but no longer
                // than half a loop: 480 frames for 10 ms at 48 kHz, cut to 250 if the loop has
                // 500.
                crossfadeStep = std::max(halfLoopStep, smoothStep);
                fadingReadAge = readAge;
                readAge = 0.0f;
                skipShortLoop = true;
                restartPending = false;
                countdown = nextBoundary(firstFrame + i);
            }
        }
    }

    // The input bands are filtered even while their levels are 0, so the filters keep following
    // the signal and a band can be brought in at any time.
    loopHighPass.process(loopOutL.get(), loopOutR.get(), frames);
    loopLowPass.process(loopOutL.get(), loopOutR.get(), frames);
    inputHighPass.process(inputHighL.get(), inputHighR.get(), frames);
    inputLowPass.process(inputLowL.get(), inputLowR.get(), frames);

    for (int32_t i = 0; i < frames; ++i)
    {
        fadeLevel += fadeVelocity;
        if (fadeLevel > 1.0f)
        {
            fadeLevel = 1.0f;
            fadeVelocity = 0.0f;
        }
        else if (fadeLevel < 0.0f)
        {
            fadeLevel = 0.0f;
            fadeVelocity = 0.0f;
        }
        const float v = fadeLevel;
        // Both inputs are read before either output is written, so the outputs may share the
        // inputs' buffers.
        const float xL = finiteOrZero(inL[i]);
        const float xR = finiteOrZero(inR[i]);
        const float sumL = loopOutL[i] + lowBandLevel * inputLowL[i] + highBandLevel * inputHighL[i];
        const float sumR = loopOutR[i] + lowBandLevel * inputLowR[i] + highBandLevel * inputHighR[i];
        // At fade level 0 the input passes alone; at 1 the Mix levels decide, with the input's
        // bands counted as part of the wet signal.
        outL[i] = xL * (1.0f - v) + v * (wetLevel * sumL + dryLevel * xL);
        outR[i] = xR * (1.0f - v) + v * (wetLevel * sumR + dryLevel * xR);
        wetLevel += wetStep;
        dryLevel += dryStep;
        lowBandLevel += lowStep;
        highBandLevel += highStep;
    }
}
} // namespace Duzar::Ruzave
