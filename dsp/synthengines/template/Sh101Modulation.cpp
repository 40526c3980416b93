#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/LfoShape.h"
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::SH101
{
namespace
{
/** Whole frames to an LFO event some samples ahead, the frame of the event included; an
    event beyond any block stays beyond it. */
int64_t framesUntil(float samples)
{
    return samples < 1.0e9f ? int64_t(samples) + 1 : int64_t(1000000000);
}
} // namespace

// ---- LFO and noise ------------------------------------------------------------------------------

void Sh101::updateLfoRate()
{
    const float s = valueOf(pLfoSpeed);
    float cycles = 0.0f;
    if (valueOf(pLfoSync) > 0.5f)
    {
        const vqStreamInfo* info = getStreamInfo();
        const double beats = info != nullptr ? info->usableBeatsPerSample() : 0.0;
        const int32_t i = std::clamp(descriptors[pLfoSpeed].type->normalisedToIndex(s), 0, tempoDivisionCount - 1);
        cycles = float(std::max(beats, 0.0) * double(tempoDivisionFactors[i]));
    }
    else
        cycles = descriptors[pLfoSpeed].type->normalisedToValue(s) * samplePeriod;
    lfoIncrement = 2.0f * std::min(cycles, 0.5f);
    // Without a tempo the increment is 0: the LFO stands still, and 1/0 is never used as a
    // length (the "Lfo" trigger mode checks the increment, the step setters keep their length).
    lfoStepSamples = lfoIncrement > 0.0f ? 1.0f / lfoIncrement : 0.0f;
    if (valueOf(pClockSource) <= 0.5f)
    {
        // A standing LFO has no cycle: the steps keep their length (the setters keep it for a
        // length that is not a number).
        const double frames = lfoIncrement > 0.0f ? double(1.0f / (0.5f * lfoIncrement)) : std::nan("");
        sequencer.setStepLength(frames);
        arp.setStepLength(frames);
    }
}

namespace
{
/** The shapes of the "Lfo Shape" options, in order: the squares start high; "Noise" takes the
    filtered noise instead (modulateBlock). */
constexpr LfoShape shapeOptions[] = {LfoShape::rampUp,         LfoShape::rampDown,           LfoShape::triangle,
                                     LfoShape::sine,           LfoShape::squareInverted,     LfoShape::halfSquareInverted,
                                     LfoShape::randomHeld,     LfoShape::randomGlide,        LfoShape::zero};
} // namespace

float Sh101::lfoStep()
{
    float a = lfoPhase;
    if (a >= 1.0f)
    {
        a -= 2.0f;
        if (lfoShape == 6 || lfoShape == 7)
        {
            lfoPreviousRandom = lfoRandom;
            // The library's per-thread generator: the C library's rand takes a lock.
            lfoRandom = randomUnipolar();
        }
    }
    lfoPhase = a + lfoIncrement;
    lfoOutput = lfoShapeValue(lfoShapeOption(shapeOptions, lfoShape), a, lfoRandom, lfoPreviousRandom);
    return lfoOutput;
}

void Sh101::modulateBlock(int64_t frames)
{
    const int64_t n = std::min<int64_t>(frames, int64_t(std::min(lfoBuffer.size(), noiseBuffer.size())));
    float* noise = noiseBuffer.data();
    fillRandomBipolar(noise, n);
    // Two one-pole low-passes, y + (x − y)·k as y·(1 − k) + x·k: each state waits for one
    // multiply and one add per frame. Driven by full-scale noise they never come near the
    // denormal range; the states are rounded to a step of 2^-24 once per block.
    const float k1 = noiseLowpass1, k2 = noiseLowpass2;
    const float keep1 = 1.0f - k1, keep2 = 1.0f - k2;
    float y1 = noiseState1, y2 = noiseState2;
    for (int64_t i = 0; i < n; ++i)
    {
        const float x = clampBetween(noise[i] * 8.0f, -1.0f, 1.0f);
        y1 = y1 * keep1 + x * k1;
        y2 = y2 * keep2 + y1 * k2;
        noise[i] = clampBetween(y2, -0.9f, 0.9f);
    }
    noiseState1 = (y1 + 1.0f) - 1.0f;
    noiseState2 = (y2 + 1.0f) - 1.0f;

    // Amount 0 gives the whole LFO; amount 1 scales it by the wheel.
    const float depth = valueOf(pModWheelLfoAmount) * (modWheel - 1.0f) + 1.0f;
    float* lfo = lfoBuffer.data();
    // lfoStep frame by frame, on locals (the buffer's stores could otherwise alias them).
    const int32_t shape = lfoShape;
    const LfoShape kind = lfoShapeOption(shapeOptions, shape);
    const float increment = lfoIncrement;
    const bool random = shape == 6 || shape == 7;
    float a = lfoPhase, held = lfoRandom, previous = lfoPreviousRandom, u = lfoOutput;
    for (int64_t i = 0; i < n; ++i)
    {
        float p = a;
        if (p >= 1.0f)
        {
            p -= 2.0f;
            if (random)
            {
                previous = held;
                // The library's per-thread generator: the C library's rand takes a lock.
                held = randomUnipolar();
            }
        }
        a = p + increment;
        u = lfoShapeValue(kind, p, held, previous);
        lfo[i] = (2.0f * u - 1.0f) * depth;
    }
    lfoPhase = a;
    lfoRandom = held;
    lfoPreviousRandom = previous;
    lfoOutput = u;
    if (lfoShape == 8)
        for (int64_t i = 0; i < n; ++i)
            lfo[i] = noise[i] * depth;
}

// ---- rendering ----------------------------------------------------------------------------------

bool Sh101::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
{
    // The voices read the block buffers frame by frame: never more frames at once than they hold.
    const int64_t room = int64_t(std::min(
        {lfoBuffer.size(), envelopeBuffer.size(), noiseBuffer.size(), voiceScratch.size() / scratchRows}));
    if (getActiveVoiceCount() == 0)
    {
        // The LFO runs on by whole cycles.
        float d = float(frames) * lfoIncrement + lfoPhase;
        if (d >= 1.0f) d -= 2.0f * std::floor((d + 1.0f) * 0.5f);
        lfoPhase = std::isfinite(d) ? std::clamp(d, -1.0f, 1.0f) : -1.0f;
        return false;
    }
    bool any = false;
    while (frames > 0)
    {
        const int64_t n = std::min(frames, room);
        if (envTriggerMode == triggerLfo)
            any = renderLfoGated(outputs, n, offset) || any;
        else
        {
            modulateBlock(n);
            any = TarnGrovoSynth::renderVoices(inputs, outputs, n, offset) || any;
        }
        frames -= n;
        offset += n;
    }
    return any;
}

bool Sh101::renderLfoGated(float* const* outputs, int64_t frames, int64_t offset)
{
    bool any = false;
    auto eachSounding = [this](auto&& visit)
    {
        for (size_t i = 0; i < activeManager->count; ++i)
        {
            auto* v = static_cast<Voice*>(activeManager->voices[i]);
            if (!v->finished) visit(*v);
        }
    };
    while (frames > 0)
    {
        int64_t n = frames;
        int64_t toStart = -1, toZero = -1;
        // A standing LFO has no events: the rest of the block is one piece.
        if (lfoIncrement > 0.0f)
        {
            const float p = lfoPhase;
            const float l = lfoStepSamples;
            toStart = framesUntil((1.0f - p) * l);
            toZero = framesUntil((p < 0.0f ? -p : 2.0f - p) * l);
            n = std::min({toStart, toZero, frames});
        }
        modulateBlock(n);
        eachSounding(
            [&](Voice& v)
            {
                any = true;
                if (!v.render(outputs[0] + offset, outputs[1] + offset, n)) v.finished = true;
            });
        if (n == toZero)
            eachSounding(
                [](Voice& v)
                {
                    if (!v.envelope.held) return;
                    v.envelope.enterRelease(true);
                    v.gateRelease();
                });
        else if (n == toStart)
            eachSounding(
                [](Voice& v)
                {
                    if (!v.envelope.held) return;
                    v.envelope.retriggerFromLevel();
                    v.gateAttack();
                });
        frames -= n;
        offset += n;
    }
    return any;
}

// ---- output stage -------------------------------------------------------------------------------

void Sh101::postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset)
{
    if (frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const bool silent = flags != nullptr && (*flags & flagOutputSilent) != 0;

    // DC blocker; a silent block writes only its tail. Only values far below hearing are set to
    // 0: rounding every value to a step of 2^-24 would hold a tail below 1e-4 where it is, for
    // ever.
    const float g = 1.0f - dcCoef;
    float x1 = dcLastInput, y1 = dcLastOutput;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x = silent ? 0.0f : left[i];
        float y = (y1 + x - x1) * g;
        if (std::fabs(y) < 1e-20f) y = 0.0f;
        x1 = x;
        y1 = y;
        left[i] = y;
    }
    dcLastInput = x1;
    dcLastOutput = y1;
    bool lofi = true;
    if (silent)
    {
        if (std::fabs(y1) < 1e-6f)
        {
            decimCounter = decimHeld = decimLastInput = 0.0f;
            lofi = false;
        }
        // The tail sounds: the block is not silent.
        else if (flags != nullptr)
            *flags &= ~flagOutputSilent;
    }

    const float decimator = valueOf(pDecimator);
    const float crusher = valueOf(pBitcrush);
    if (lofi && valueOf(pLofi) > 0.5f && (decimator != 0.0f || crusher != 0.0f))
    {
        std::copy_n(left, frames, right);
        if (decimator != 0.0f)
        {
            float c = decimCounter, h = decimHeld, q = decimLastInput;
            const float hold = 1.0f - decimation;
            for (int64_t i = 0; i < frames; ++i)
            {
                const float x = left[i];
                c += 1.0f;
                if (c >= 0.0f)
                {
                    // The new held value sits at the counter's fraction between the last two inputs.
                    h = c * x + (1.0f - c) * q;
                    c = hold;
                }
                q = x;
                left[i] = h;
            }
            decimCounter = c;
            decimHeld = h;
            decimLastInput = q;
        }
        if (crusher != 0.0f)
            for (int64_t i = 0; i < frames; ++i)
                left[i] = std::trunc(left[i] * crushLevels) * crushStep;
        const float wet = valueOf(pLofiMix);
        for (int64_t i = 0; i < frames; ++i)
            left[i] = left[i] * wet + right[i] * (1.0f - wet);
    }

    const float volume = valueOf(pVolume) * 0.25f;
    for (int64_t i = 0; i < frames; ++i)
        left[i] *= volume;
    std::copy_n(left, frames, right);
}
} // namespace Duzar::Ruzave::SH101
