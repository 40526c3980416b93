/*
 * Sweeps two delays, one per channel, through a shared interleaved line and feeds the filtered
 * result back into it. setParameter writes targets, except for the rate, which takes effect at
 * once; prepare sizes the line and lands the targets without a glide. For each block process first
 * settles the trigger envelope, then the LFO increment, then the ramp steps, because the trigger
 * can change the mix targets that the ramps head for. In each frame the output filter's state from
 * the frame before is the feedback, so limiting, low cut, write, sweep, read and output filter
 * must stay in this order.
 */
#include "dsp/effects/modulation/Flanger.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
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
const vqParameterTypeSquared depthType("%.2f", "ms", 0.0f, 12.0f);
const vqParameterTypeSquared preDelayType("%.2f", "ms", 0.0f, 12.0f);
const vqParameterTypeBiPercent feedbackType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat offsetType("%+.0f", "deg", -180.0f, 180.0f);

const vqParameterDescriptor table[Flanger::parameterCount] = {
    {"Trigger", "Trigger", &onOffType, nullptr, 0, vqParameterDescriptor::groupButton, 0.0f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 2, 0, 0.5f, 0},
    {"Depth", "Depth", &depthType, nullptr, 3, 0, 0.5f, 0},
    {"PreDelay", "Delay", &preDelayType, nullptr, 4, 0, 0.25f, 0},
    {"Feedback", "Feedback", &feedbackType, nullptr, 5, 0, 0.5f, 0},
    {"Invert", "Invert", &onOffType, nullptr, 6, 0, 0.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 7, 0, 0.0f, 0},
    {"LfoWave", "LFO Wave", &percentType, "Adjust from triangle to sine wave modulation", 8, 0, 0.0f, 0},
    {"LfoPhase", "Offset", &offsetType, nullptr, 9, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 10, 0, 0.5f, 0},
};

/** The feedback limiter: magnitude 2 or more, infinities and NaN become ±2. */
float limitFeedback(float f)
{
    return std::fabs(f) < 2.0f ? f : std::copysign(2.0f, f);
}

/** Triangle at W = 0, a parabola at W = 1, its smoothed square at W = 2; 0 at p = 0, 1 at |p| = 1. */
float sweepShape(float p, float w)
{
    const float a = std::fabs(p);
    // Both branches give a² at w = 1, so the blend has no step there. For p = 0.5 the result goes
    // from 0.5 at w = 0 through 0.25 at w = 1 to 0.4375 at w = 2.
    if (w < 1.0f) return a + w * (a * a - a);
    const float b = a * a;
    return b + (w - 1.0f) * (b - b * b);
}

/** Two linear reads half a sample apart, averaged: a gentle low-pass that the output filter
    compensates. i is the newer frame of the pair; older frames sit two floats higher. */
float doubleRead(const float* line, int32_t i, float f)
{
    const float a = line[i] + (line[i + 2] - line[i]) * f;
    float f2 = f + 0.5f;
    int32_t j = i;
    // The second read has passed the next frame and moves on by one: f = 0.75 gives 1.25, that is
    // 0.25 past frame i + 2. This reaches up to i + 4, which is why the line has four guard
    // floats.
    if (f2 > 1.0f)
    {
        f2 -= 1.0f;
        j = i + 2;
    }
    const float b = line[j] + (line[j + 2] - line[j]) * f2;
    return (a + b) * 0.5f;
}
} // namespace

const vqParameterDescriptor* Flanger::parameterTable()
{
    return table;
}

Flanger::Flanger(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SyncedRateEffect(parentSide, info, table, rate, table[rate].type)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Flanger::~Flanger() = default;

bool Flanger::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("Tnzz")) return false;
    // Feedback sets the drive up to ±4.05, so a strong setting comes down here.
    feedbackDrive.target = std::clamp(feedbackDrive.target, -3.0f, 3.0f);
    // Without this the lowered drive would wait for the next parameter change to glide in.
    parametersChanged = true;
    return true;
}

void Flanger::updateRate()
{
    // Half periods per beat, the unit in which the phase counts. One cycle per beat gives 2; at
    // 120 beats per minute and 48 kHz the increment is then 2 / 24000, and a period lasts 24000
    // samples. Without a description two beats per second are assumed.
    syncFactor = 2.0f * divisionCyclesPerBeat(values[rate]);
    if (syncOn)
    {
        const double beatsPerSample =
            streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 2.0 * double(inverseSampleRate);
        phaseIncrement = float(double(syncFactor) * beatsPerSample);
    }
    else
    {
        phaseIncrement =
            2.0f * sharedParameterTypes().lfoRate.normalisedToValue(values[rate]) * inverseSampleRate;
    }
}

void Flanger::applyMixLaw(float m)
{
    if (triggerHeld) m = 0.5f;
    // Reads the drive's target, so a Feedback change must store that target before calling this.
    const float j = feedbackDrive.target;
    const float j2 = j * j;
    dryGain.target = 1.0f - m * m;
    float w = 2.0f * m - m * m;
    if (values[invert] > 0.5f) w = -w;
    // Strong feedback raises the level, and the sixth power takes it back mostly near the ends:
    // the wet gain keeps about 91 % at a drive of 3 and about 46 % at 4.05.
    wetGain.target = w * (1.0f - 0.000122f * j2 * j2 * j2);
}

void Flanger::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    // Stored before the switch, because updateRate and applyMixLaw read the new settings back from
    // values.
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case trigger:
        triggerHeld = x >= 0.5f;
        break;
    case sync:
        applySync(x);
        break;
    case rate:
        updateRate();
        // The increment has no ramp, so there is no glide to announce.
        return;
    case depth:
        depthSamples.target = 12.0f * x * x * 0.001f * sampleRate;
        break;
    case preDelay:
        preDelaySamples.target = 12.0f * x * x * 0.001f * sampleRate;
        break;
    case feedback:
        feedbackDrive.target = (x - 0.5f) * 8.1f;
        applyMixLaw(values[mix]);
        break;
    case invert:
        applyMixLaw(values[mix]);
        break;
    case lowCut:
    {
        // The lowest hundredth of the range parks the cut at 5 Hz. Above it the scale is
        // exponential: about 141 Hz at 0.5 and 1000 Hz at 1.
        const float f = x < 0.01f ? 5.0f : 20.0f * std::pow(50.0f, x);
        lowCutCoefficient = onePoleCoefficient(f * inverseSampleRate);
        break;
    }
    case lfoWave:
        waveShape.target = 2.0f * x;
        break;
    case lfoPhase:
        // Runs from 1 to 3, where 2 is a whole period and means no offset. With the phase at −1 or
        // more the sum in process never falls below 0, so it needs wrapping only downwards.
        phaseOffset.target = 2.0f * x + 1.0f;
        break;
    case mix:
        applyMixLaw(x);
        break;
    default:
        break;
    }
    parametersChanged = true;
}

void Flanger::landRamps()
{
    for (Ramp* r :
         {&depthSamples, &preDelaySamples, &feedbackDrive, &dryGain, &wetGain, &waveShape, &phaseOffset})
    {
        r->current = r->target;
        r->step = 0.0f;
    }
}

bool Flanger::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // A line of a few frames at least, so that absurd rates cannot index outside it.
    const int32_t frames = std::max(int32_t(0.04f * sampleRate), 4);
    wrapIndex = 2 * frames;
    if (!delayBuffer || delayLength + guardLength != 2 * frames + 4)
    {
        delayBuffer = std::make_unique<float[]>(size_t(2 * frames + 4));
        delayLength = 2 * frames;
        guardLength = 4;
    }
    std::fill_n(delayBuffer.get(), 2 * frames + 4, 0.0f);
    phase = 0.0f;
    writeIndex = 2;
    parametersChanged = false;
    outputStateLeft = outputStateRight = 0.0f;
    lowCutStateLeft = lowCutStateRight = 0.0f;
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    triggered = false;
    // A Trigger that is still held finds an envelope below 1 in the next running block and
    // restarts the sweep there.
    triggerEnvelope = 0.0f;
    landRamps();
    // Applying the parameters has raised the flag, but after landRamps there is nothing left to
    // glide.
    parametersChanged = false;
    return true;
}

void Flanger::tempoChanged(int32_t flags, float unused)
{
    if (syncOn) updateRate();
}

double Flanger::songPhase(bool magnitude) const
{
    double difference = 0.0;
    if (streamInfo != nullptr) difference = streamInfo->beatsSinceOrigin();
    if (magnitude) difference = std::fabs(difference);
    // Wraps to half periods around 0: a product of 1.5 becomes 2.5, then 0.5, then −0.5. fmod
    // keeps the sign of its first operand, so taking the magnitude first holds the result between
    // −1 and 1.
    return std::fmod(double(syncFactor) * difference + 1.0, 2.0) - 1.0;
}

bool Flanger::startBlockRamp()
{
    parametersChanged = false;
    for (Ramp* r : {&feedbackDrive, &phaseOffset, &waveShape, &wetGain, &dryGain})
    {
        r->step = blockRampStep(r->current, r->target, rampStep);
        if (r->step != 0.0f) parametersChanged = true;
    }
    for (Ramp* r : {&depthSamples, &preDelaySamples})
    {
        r->step = blockRampStep(r->current, r->target, rampStep);
        // A small remaining distance does not keep the glide alive: at 288 samples of delay
        // anything up to about 0.39 samples is left as it is, unless another value is still
        // moving.
        if (std::fabs(r->target - r->current) > 0.1f + 0.001f * r->current) parametersChanged = true;
    }
    return parametersChanged;
}

void Flanger::passThrough(const float* const* inputs, float* const* outputs, int64_t frames,
                          int64_t offset) const
{
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c]) std::copy_n(inputs[c] + offset, frames, outputs[c] + offset);
}

int64_t Flanger::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!delayBuffer)
    {
        // Never prepared: nothing to sweep yet.
        passThrough(inputs, outputs, frames, offset);
        return 0;
    }

    if (!SilenceProtocol::blockRuns(flagWord, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
    {
        // The LFO keeps moving through skipped blocks, so the sweep resumes where it would have
        // been.
        if (syncOn && !triggered)
        {
            const double t = songPhase(true);
            if (std::isfinite(t)) phase = float(t);
        }
        else
        {
            phase += float(frames) * phaseIncrement;
            // A long block can cover several periods, so a single subtraction might not be enough.
            if (phase > 1.0f) phase = std::fmod(phase + 1.0f, 2.0f) - 1.0f;
        }
        return 0;
    }

    const double beatsPerSample =
        streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 2.0 * double(inverseSampleRate);
    if (triggerHeld)
    {
        // The envelope stays at 1 while the trigger is held, so the restart happens once per
        // press, also when pressed again during the release. Only prepare clears triggered, so a
        // synced LFO then runs on from the restart at its tempo rate instead of following the song
        // position.
        if (triggerEnvelope < 1.0f)
        {
            triggered = true;
            triggerEnvelope = 1.0f;
            applyMixLaw(0.5f);
            phase = 0.0f;
            parametersChanged = true;
        }
    }
    else if (triggerEnvelope > 0.0f)
    {
        // Falls by half a unit per beat, hence two beats to zero. Its square weights the pull
        // towards 0.5: with Mix at 0.2 and the envelope at 0.5 the law gets 0.275.
        triggerEnvelope = std::max(0.0f, triggerEnvelope - float(0.5 * beatsPerSample * double(frames)));
        const float m = values[mix];
        applyMixLaw(m + (0.5f - m) * triggerEnvelope * triggerEnvelope);
        parametersChanged = true;
    }

    float increment = phaseIncrement;
    if (!triggerHeld && syncOn && !triggered)
    {
        double t = songPhase(false);
        if (std::isfinite(t))
        {
            // Takes the shorter way round the wrap: with the phase at 0.9 and the song at −0.9, t
            // becomes 1.1 and the gap is 0.2, not −1.8. The increment then closes the gap at four
            // times its size per second, so the sweep is pulled over without a jump.
            if (phase >= 0.0f && t < double(phase) - 1.0)
                t += 2.0;
            else if (phase < 0.0f && t > double(phase) + 1.0)
                t -= 2.0;
            increment = phaseIncrement + float(t - double(phase)) * 4.0f * inverseSampleRate;
        }
    }

    const bool gliding = parametersChanged && startBlockRamp();

    float* line = delayBuffer.get();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float lowCutC = lowCutCoefficient;
    for (int64_t n = 0; n < frames; ++n)
    {
        const float xL = finiteOrZero(inL[n]);
        const float xR = finiteOrZero(inR[n]);
        if (gliding)
        {
            for (Ramp* r : {&wetGain, &dryGain, &preDelaySamples, &depthSamples, &feedbackDrive, &phaseOffset,
                            &waveShape})
                r->current += r->step;
        }

        const float fL = limitFeedback(outputStateLeft * feedbackDrive.current);
        const float fR = limitFeedback(outputStateRight * feedbackDrive.current);
        // The curve f − f³/12 is flat at |f| = 2, exactly where limitFeedback stops, so the two
        // join smoothly. Its top is 1.333, and a quarter of that lets feedback add at most a third
        // to the input.
        const float aL = xL + 0.25f * (fL - 0.083333f * fL * fL * fL);
        const float aR = xR + 0.25f * (fR - 0.083333f * fR * fR * fR);
        // Tracks the low end, which is subtracted when the line is written. The tiny offset keeps
        // the state out of the denormal range in silence.
        lowCutStateLeft += (aL + 1e-8f - lowCutStateLeft) * lowCutC;
        lowCutStateRight += (aR + 1e-8f - lowCutStateRight) * lowCutC;

        if (writeIndex <= 0)
        {
            // The first two frames are the newest here and become the older neighbours of the top
            // frame, so doubleRead can run past the end without wrapping.
            std::copy_n(line, guardLength, line + delayLength);
            writeIndex = wrapIndex;
        }
        line[writeIndex - 2] = aL - lowCutStateLeft;
        line[writeIndex - 1] = aR - lowCutStateRight;

        phase += increment;
        if (phase > 1.0f) phase -= 2.0f;
        // Only a song position behind the bar start can pull the phase below −1; keep |p| ≤ 1.
        if (phase < -1.0f) phase += 2.0f;
        float right = phase + phaseOffset.current;
        while (right > 1.0f)
            right -= 2.0f;
        const float sL = sweepShape(phase, waveShape.current);
        const float sR = sweepShape(right, waveShape.current);

        const float dL = sL * depthSamples.current + preDelaySamples.current;
        const float dR = sR * depthSamples.current + preDelaySamples.current;
        const int32_t nL = int32_t(dL);
        const int32_t nR = int32_t(dR);
        // Two floats per frame, and a delay of 0 reads the frame just written. The longest delay
        // is 24 ms of a 40 ms line, so one subtraction wraps the index.
        int32_t iL = writeIndex - 2 + 2 * nL;
        int32_t iR = writeIndex - 1 + 2 * nR;
        if (iL >= delayLength) iL -= delayLength;
        if (iR >= delayLength) iR -= delayLength;
        const float vL = doubleRead(line, iL, dL - float(nL));
        const float vR = doubleRead(line, iR, dR - float(nR));

        // A factor above 1 overshoots on purpose: steady signals pass at gain 1, while the highest
        // frequency is raised to 1.32 / 0.68, about 1.94. The state shrinks by 0.32 per frame with
        // alternating sign, so it stays stable.
        outputStateLeft += 1.32f * (vL - outputStateLeft);
        outputStateRight += 1.32f * (vR - outputStateRight);
        outL[n] = outputStateLeft * wetGain.current + xL * dryGain.current;
        outR[n] = outputStateRight * wetGain.current + xR * dryGain.current;
        writeIndex -= 2;
    }

    // Silent input but audible output: the tail countdown starts afresh, so that the feedback can
    // ring out.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
