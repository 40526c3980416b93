#include "dsp/effects/delays/StereoDelayCore.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/TarnEffect.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;

inline float unitClamp(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

using InterleavedLine::framesWithoutLine;
} // namespace

void StereoDelayCore::allocate(float sampleRate)
{
    const double frames = sampleRate > 0.0f ? std::trunc(double(maximumSeconds) * double(sampleRate)) : 0.0;
    InterleavedLine::resize(line, length, int32_t(2.0 * std::min(frames, double(framesWithoutLine))));
    writeIndex = 0;
}

float StereoDelayCore::fitToLine(float frames) const
{
    return InterleavedLine::fitToLine(frames, length);
}

int32_t StereoDelayCore::framesFor(float frames) const
{
    // At least one frame, so a time never reads the slot about to be written as its newest;
    // at most the line, so every read stays inside it.
    return InterleavedLine::clampFrames(frames, length, 1);
}

bool StereoDelayCore::setTimes(float baseFrames, float ratio)
{
    const Offsets before = target;
    float r = 0.5f;
    if (ratio < 0.495f)
        r = ratio * 1.010101f;
    else if (ratio >= 0.505f)
        r = 1.0f - (1.0f - ratio) * 1.010101f;
    target.left = 2 * framesFor(r > 0.5f ? baseFrames : (r + 0.5f) * baseFrames);
    target.right = 2 * framesFor(r < 0.5f ? baseFrames : (1.5f - r) * baseFrames) - 1;
    return target.left != before.left || target.right != before.right;
}

void StereoDelayCore::setMode(int32_t newMode)
{
    mode = std::clamp(newMode, int32_t(mono), int32_t(cross));
}

void StereoDelayCore::setFeedback(float x, float ratio)
{
    const float fb = 0.95f * x;
    if (x > 0.05f && mode == stereo)
    {
        // The shorter side repeats more often; a larger gain per repeat evens out the decay.
        const float shorter = std::exp(std::log(fb) * (1.0f - std::fabs(ratio - 0.5f)));
        leftFeedback.target = ratio < 0.5f ? shorter : fb;
        rightFeedback.target = ratio < 0.5f ? fb : shorter;
        crossAmount = 0.0f;
    }
    else
    {
        leftFeedback.target = fb;
        rightFeedback.target = fb;
        crossAmount = mode == cross ? 1.0f : 0.0f;
    }
}

void StereoDelayCore::setWidth(float x)
{
    widthBlend.target = 0.5f - 0.5f * x * x;
}

void StereoDelayCore::setMix(float x)
{
    wet.target = 2.0f * x - x * x;
    dry.target = 1.0f - x * x;
}

void StereoDelayCore::settle()
{
    latched = target;
    current = target;
    for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
    {
        g->current = g->target;
        g->increment = 0.0f;
    }
    position = 0.0f;
    inputFade = 0.0f;
    inputFadeIncrement = 0.0f;
    changeCount = 0;
    takenCount = 0;
    highCutLeft = highCutRight = lowCutLeft = lowCutRight = 0.0f;
}

template <bool withEnvelope>
void StereoDelayCore::processBlock(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t& flags, int64_t offset, float rampStep, int64_t& tailCountdown,
                                   int64_t tailLength, DelayEnvelope& envelope)
{
    // The fade-in may not overshoot 1, even for a block longer than the stream's block size.
    inputFadeIncrement = (1.0f - inputFade) * std::min(rampStep, 1.0f / float(frames));
    if (std::fabs(inputFadeIncrement) < 1e-6f)
    {
        inputFade = 1.0f;
        inputFadeIncrement = 0.0f;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    if (crossfadePending())
    {
        float step = rampStep;
        if (rampStep * float(frames) + position > 1.0f) step = (1.0f - position) / float(frames);
        if (position == 0.0f)
        {
            takenCount = changeCount;
            latched = target;
        }
        const float share = step / (1.0f - position);
        for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
            g->increment = (g->target - g->current) * share;
        if (mode == mono)
        {
            run<true, true, withEnvelope>(inL, inR, outL, outR, frames, step, envelope);
            rightFeedback.current = rightFeedback.target;
        }
        else
        {
            run<true, false, withEnvelope>(inL, inR, outL, outR, frames, step, envelope);
        }
        if (position > 0.99f)
        {
            for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
                g->current = g->target;
            current = latched;
            position = 0.0f;
        }
    }
    else
    {
        if ((flags & 1) != 0)
        {
            if (tailCountdown <= 0)
            {
                flags |= 2;
                inputFade = 1.0f;
                if constexpr (withEnvelope) envelope.clear();
                return;
            }
            tailCountdown -= frames;
        }
        else
        {
            tailCountdown = tailLength;
        }
        if (mode == mono)
            run<false, true, withEnvelope>(inL, inR, outL, outR, frames, 0.0f, envelope);
        else
            run<false, false, withEnvelope>(inL, inR, outL, outR, frames, 0.0f, envelope);
    }

    flags &= ~int64_t(2);
    if ((flags & 1) != 0 && !TarnEffect::isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
}

template <bool crossfade, bool monoMode, bool withEnvelope>
void StereoDelayCore::run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                          float step, DelayEnvelope& envelope)
{
    float* const buffer = line.data();
    const int32_t size = length;
    InterleavedLine::Places places = InterleavedLine::Places::at(
        writeIndex, size, current.left, current.right, crossfade, latched.left, latched.right);
    // "Mono" feeds back the longer side.
    const bool oldLeftLonger = current.left > current.right;
    const bool newLeftLonger = latched.left > latched.right;

    float hL = highCutLeft, hR = highCutRight, lL = lowCutLeft, lR = lowCutRight;
    const float hc = highCutCoefficient, lc = lowCutCoefficient;
    float wetGain = wet.current, dryGain = dry.current, lfb = leftFeedback.current,
          rfb = rightFeedback.current;
    float k = widthBlend.current;
    const float wetStep = wet.increment, dryStep = dry.increment, lfbStep = leftFeedback.increment,
                rfbStep = rightFeedback.increment, kStep = widthBlend.increment;
    const float crossing = crossAmount;
    float g = inputFade;
    const float gStep = inputFadeIncrement;
    float pos = position;

    float peak = envelope.peak, level = envelope.level;
    const float ec = envelope.coefficient;
    const float mixSlope = envelope.mixSlope, mixOffset = envelope.mixOffset;
    const float feedbackSlope = envelope.feedbackSlope, feedbackOffset = envelope.feedbackOffset;

    int64_t done = 0;
    while (done < frames)
    {
        const int64_t stretch = places.stretch(frames - done, size);
        float* const written = buffer + places.write;
        const float* const readLeft = buffer + places.oldLeft;
        const float* const readRight = buffer + places.oldRight;
        const float* const readNewLeft = buffer + places.newLeft;
        const float* const readNewRight = buffer + places.newRight;
        for (int64_t j = 0; j < stretch; ++j)
        {
            const int64_t i = done + j;
            const float xL = finiteOrZero(inL[i]);
            const float xR = finiteOrZero(inR[i]);
            float dL = readLeft[2 * j];
            float dR = readRight[2 * j];
            if constexpr (crossfade)
            {
                pos += step;
                dL += (readNewLeft[2 * j] - dL) * pos;
                dR += (readNewRight[2 * j] - dR) * pos;
                wetGain += wetStep;
                dryGain += dryStep;
                lfb += lfbStep;
                if constexpr (!monoMode) rfb += rfbStep;
                k += kStep;
            }
            hL += (dL - hL) * hc;
            lL += (hL - lL) * lc;
            hR += (dR - hR) * hc;
            lR += (hR - lR) * lc;
            const float yL = hL - lL;
            const float yR = hR - lR;

            float mixGain = 1.0f, feedbackGain = 1.0f;
            if constexpr (withEnvelope)
            {
                const float in = std::max(std::fabs(xR), std::fabs(xL) + 1e-8f);
                if (peak < in)
                    peak = in;
                else
                    peak += (in - peak) * ec;
                level += (peak - level) * ec;
                mixGain = unitClamp(mixOffset + mixSlope * level);
                feedbackGain = unitClamp(feedbackOffset + feedbackSlope * level);
            }

            const float e = (yL - yR) * k;
            if constexpr (withEnvelope)
            {
                outL[i] = (yL - e) * wetGain * mixGain + dryGain * xL;
                outR[i] = (yR + e) * wetGain * mixGain + dryGain * xR;
            }
            else
            {
                outL[i] = (yL - e) * wetGain + dryGain * xL;
                outR[i] = (yR + e) * wetGain + dryGain * xR;
            }

            g += gStep;
            if constexpr (monoMode)
            {
                float tap = oldLeftLonger ? yL : yR;
                if constexpr (crossfade)
                {
                    const float newTap = newLeftLonger ? yL : yR;
                    tap += (newTap - tap) * pos;
                }
                float fb = lfb;
                if constexpr (withEnvelope) fb = lfb * feedbackGain;
                const float v = (fb * tap + (xL + xR) * 0.5f) * g + 1e-8f;
                written[2 * j] = v;
                written[2 * j + 1] = v;
            }
            else
            {
                float a = lfb * yL;
                float b = rfb * yR;
                if constexpr (withEnvelope)
                {
                    a *= feedbackGain;
                    b *= feedbackGain;
                }
                a = a + 1e-8f + xL;
                b = b + 1e-8f + xR;
                const float c = (a - b) * crossing;
                written[2 * j] = (a - c) * g;
                written[2 * j + 1] = (b + c) * g;
            }
        }
        places.advance(stretch, size);
        done += stretch;
    }

    InterleavedLine::noteWrites(line, writeIndex, frames);
    writeIndex = places.write;
    highCutLeft = flushed(hL);
    highCutRight = flushed(hR);
    lowCutLeft = flushed(lL);
    lowCutRight = flushed(lR);
    wet.current = wetGain;
    dry.current = dryGain;
    leftFeedback.current = lfb;
    rightFeedback.current = rfb;
    widthBlend.current = k;
    inputFade = g;
    position = pos;
    envelope.peak = peak;
    envelope.level = level;
}

template void StereoDelayCore::processBlock<false>(const float* const*, float* const*, int64_t, int64_t&,
                                                   int64_t, float, int64_t&, int64_t, DelayEnvelope&);
template void StereoDelayCore::processBlock<true>(const float* const*, float* const*, int64_t, int64_t&,
                                                  int64_t, float, int64_t&, int64_t, DelayEnvelope&);
} // namespace Duzar::Ruzave
