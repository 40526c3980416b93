/*
 * Runs a stereo echo whose two sides share one interleaved line and a filtered feedback path. Time
 * and gain changes set targets and raise changeCount; a block that has to follow them blends from
 * the old pair of read offsets to the fresh pair while the gains glide over the same stretch.
 * Without a change in progress, a shorter loop runs with fixed values. process picks one of four
 * instances of run, which does the per-sample work on local copies and writes the state back at
 * the end. A prepare with stream information has to come first, because it sizes the line.
 */
#include "dsp/effects/delays/PlenumDelay.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const PlenumDelay::ParameterInfoDelayTime delayTime(PlenumDelay::maximumSeconds * 1000.0f);
const vqParameterTypeString divisions(DelayDivisions::plenumList, DelayDivisions::twentyCount - 1);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// The rows follow the order of the Parameter enum, since table[time] and values[time] are picked
// by enum value. The Time row starts with the division list because Sync defaults to 1.
const vqParameterDescriptor table[PlenumDelay::parameterCount] = {
    {"Mode", "Ping-Pong", &onOffType, "", 0, 0, 1.0f, 0},
    {"Sync", "Sync", &onOffType, "", 1, 0, 1.0f, 0},
    {"Time", "Delay", &divisions, "", 2, 0, 0.44f, 0},
    {"Feedback", "Feedback", &percentType, "", 3, 0, 0.4f, 0},
    {"LowCut", "Low Cut", &percentType, "", 4, 0, 0.1f, 0},
    {"HighCut", "High Cut", &percentType, "", 5, 0, 0.7f, 0},
    {"Mix", "Mix", &percentType, "", 6, 0, 0.0f, 0},
};

using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;

using DelayBlocks::unitRange;

/** Held below 0.49 of the rate, where the one-pole polynomial stays a stable low-pass. */
float cutCoefficient(float normalisedFrequency)
{
    return onePoleCoefficient(std::min(normalisedFrequency, 0.49f));
}
} // namespace

const vqParameterDescriptor* PlenumDelay::parameterTable()
{
    return table;
}

const vqParameterType* PlenumDelay::divisionType()
{
    return &divisions;
}

const vqParameterType* PlenumDelay::delayTimeType()
{
    return &delayTime;
}

PlenumDelay::PlenumDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : InterleavedEchoDelay(parentSide, info, table[time], &delayTime, &divisions, time, clearCommand)
{
    setParameterTable(table, parameterCount, parameterCount);
}

PlenumDelay::~PlenumDelay() = default;

bool PlenumDelay::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    // The whole status byte is compared, so only MIDI channel 1 matches. prepare(nullptr) returns
    // before it touches the line, which is why the stored echoes survive.
    if (message != nullptr && message[0] == 0xB0 && message[1] == 120) prepare(nullptr);
    return true;
}

bool PlenumDelay::updateDelayTimes()
{
    const float x = values[time];
    float c;
    if (syncOn)
    {
        // The raw time covers two echo steps.
        c = InterleavedLine::fitToLine(beatClock.samplesPerBeat(streamInfo, sampleRate) * 2.0f *
                                           DelayDivisions::twentyBeats(divisions.normalisedToIndex(x)),
                                       capacity);
    }
    else
    {
        // A squared law gives fine steps at short times: x = 0.44 gives 1 + 11999 · 0.1936, about
        // 2324 raw milliseconds, which is an echo step of about 1162 ms.
        c = (1.0f + 11999.0f * x * x) * 0.001f * sampleRate;
    }

    const Offsets before = target;
    // Offsets count floats in the interleaved line, two per frame. An odd offset of 2D − 1 from a
    // frame's left slot lands on the right slot D frames back; an even one stays on the left slot.
    const int32_t right = 2 * framesFor(c / 2.0f) - 1;
    if (pingPongOn)
    {
        // The left side waits for the full raw time and the right for half of it, which makes the
        // echoes alternate. Both slots hold the same mono signal in this mode, so either may be
        // read.
        target.left = 2 * framesFor(c);
        target.right = right;
    }
    else
    {
        // The echoes cross over: the left output reads the right line D frames back, the right
        // output the left line one frame less.
        target.left = right;
        target.right = right - 1;
    }
    // Comparing with the earlier targets lets tempoChanged skip the crossfade when a tick leaves
    // both offsets as they were.
    return target.left != before.left || target.right != before.right;
}

void PlenumDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case pingPong:
        pingPongOn = x > 0.5f;
        // The spread is heard only in ping-pong mode. Leaving its target at 0.5 in the other mode
        // means that a switch to ping-pong starts from a mono echo and opens up to full width.
        spread.target = pingPongOn ? 0.0f : 0.5f;
        setParameter(time, values[time]);
        break;
    case sync:
        syncOn = x >= 0.5f;
        chooseTimeType(syncOn);
        setParameter(time, values[time]);
        break;
    case time:
        updateDelayTimes();
        break;
    case feedback:
    {
        // The curve rises quickly at first and ends at 0.98, so the loop gain stays below 1: x =
        // 0.4 gives 0.98 · (1 − 0.36) = 0.627.
        const float y = 1.0f - x;
        leftFeedback.target = rightFeedback.target = 0.98f * (1.0f - y * y);
        break;
    }
    case lowCut:
        // The exponent is ln 50, so the range is 20 to 1000 Hz; x = 0.1 gives about 29.6 Hz.
        lowCutCoefficient = cutCoefficient(20.0f * std::exp(3.912023f * x) * inverseSampleRate);
        break;
    case highCut:
        // The exponent is ln 20, so the range is 1000 to 20000 Hz. Near the top the coefficient
        // becomes 1, with which the one-pole filter passes its input unchanged.
        highCutCoefficient =
            x > 0.99f ? 1.0f : cutCoefficient(1000.0f * std::exp(2.9957323f * x) * inverseSampleRate);
        break;
    case mix:
        wet.target = x * x;
        dry.target = 1.0f - x * x;
        break;
    default:
        break;
    }
    ++changeCount;
}

void PlenumDelay::landGlides()
{
    for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &spread})
    {
        g->current = g->target;
        g->increment = 0.0f;
    }
}

bool PlenumDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    lowPassLeft = lowPassRight = highPassLeft = highPassRight = 0.0f;
    // Without a description or a usable rate the line and the glides must stay as they are, so
    // only the filter states above are cleared.
    if (info == nullptr || !(sampleRate > 0.0f)) return true;

    writeIndex = 0;
    const int32_t frames = InterleavedLine::framesFor(maximumSeconds, sampleRate);
    InterleavedLine::resize(line, capacity, 2 * frames);

    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    fresh = target;
    old = target;
    landGlides();
    position = 0.0f;
    inputFade = 0.0f;
    // Both counters restart at zero, and the second round of setParameter below raises changeCount
    // again, so it is ahead of seenCount when the first block arrives.
    seenCount = 0;
    changeCount = 0;

    crossfadeStep = rampStep;
    // Once more, so that everything derived from the rate sees the new one.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    landGlides();
    old = fresh;
    position = 0.0f;
    return true;
}

void PlenumDelay::tempoChanged(int32_t flags, float unused)
{
    // The host calls this at every control tick; a tempo that leaves the times as they are
    // needs no crossfade (it would sound the same).
    if (syncOn && updateDelayTimes()) ++changeCount;
}

int64_t PlenumDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    bool crossfading = false;
    if (!beginBlock(inputs, outputs, frames, offset, word, crossfading)) return 0;

    // The fade-in may not overshoot 1, even for a block longer than the stream's block size.
    inputFadeIncrement = DelayBlocks::glideStep(inputFade, 1.0f, std::min(rampStep, 1.0f / float(frames)));

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (crossfading)
    {
        const float step = crossfadeStepFor(crossfadeStep, frames);
        // The step is divided by the part of the crossfade still to go, so a glide retargeted
        // midway still lands on time. At position 0.5 with a step of 1/512 the share is 1/256, for
        // the 256 samples left.
        const float share = step / (1.0f - position);
        for (Glide* g : {&wet, &dry, &leftFeedback, &spread})
            g->increment = (g->target - g->current) * share;
        if (pingPongOn)
            run<true, true>(inL, inR, outL, outR, frames, step);
        else
            run<true, false>(inL, inR, outL, outR, frames, step);
        rightFeedback.current = rightFeedback.target;
        // Summed float steps may stop just short of 1, so the end is taken slightly early. The
        // gains then land exactly, and the fresh offsets become the old ones for the next change.
        if (position > 0.99f)
        {
            landGlides();
            old = fresh;
            position = 0.0f;
        }
    }
    else if (pingPongOn)
    {
        run<false, true>(inL, inR, outL, outR, frames, 0.0f);
    }
    else
    {
        run<false, false>(inL, inR, outL, outR, frames, 0.0f);
    }

    endBlock(word, outputs, frames, offset);
    return 0;
}

template <bool crossfade, bool pingPongMode>
void PlenumDelay::run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                      float step)
{
    float* const buffer = line.data();
    const int32_t size = capacity;
    InterleavedLine::Places places = InterleavedLine::Places::at(writeIndex, size, old.left, old.right,
                                                                 crossfade, fresh.left, fresh.right);
    // Ping-pong feeds back the longer read.
    const bool oldLeftLonger = old.left > old.right;
    const bool newLeftLonger = fresh.left > fresh.right;

    float pos = position;
    float lpL = lowPassLeft, lpR = lowPassRight, hpL = highPassLeft, hpR = highPassRight;
    const float hc = highCutCoefficient, lc = lowCutCoefficient;
    float g = inputFade;
    const float gStep = inputFadeIncrement;
    float wetGain = wet.current, dryGain = dry.current, lfb = leftFeedback.current, u = spread.current;
    const float rfb = rightFeedback.current;
    const float wetStep = wet.increment, dryStep = dry.increment, lfbStep = leftFeedback.increment,
                uStep = spread.increment;

    InterleavedLine::walk<crossfade>(
        places, buffer, size, inL, inR, frames, pos, step,
        [&](int64_t i, float* written, float xL, float xR, float dL, float dR, float p)
        {
            if constexpr (crossfade)
            {
                wetGain += wetStep;
                dryGain += dryStep;
                lfb += lfbStep;
                u += uStep;
            }
            // The high cut is a one-pole low-pass. The low cut is a second, slower low-pass of
            // that result, which is subtracted below.
            lpL += (dL - lpL) * hc;
            hpL += (lpL - hpL) * lc;
            lpR += (dR - lpR) * hc;
            hpR += (lpR - hpR) * lc;
            const float l = lpL - hpL;
            const float r = lpR - hpR;

            g += gStep;
            if constexpr (pingPongMode)
            {
                float s = oldLeftLonger ? l : r;
                if constexpr (crossfade)
                {
                    // The longer side can change between the old and the fresh offsets, so the
                    // feedback source is blended by the same position as the reads.
                    const float sNew = newLeftLonger ? l : r;
                    s += (sNew - s) * p;
                }
                // The fade scales what enters the line and leaves the dry signal alone. The tiny
                // constant keeps a decaying loop from settling into denormal numbers, which are
                // slow on many processors.
                const float m = (lfb * s + (xL + xR) * 0.5f) * g + 1e-8f;
                written[0] = m;
                written[1] = m;
                // With l = 1 and r = 0, a spread of 0.5 gives 0.5 on both sides, while a spread of
                // 0 leaves 1 and 0.
                const float spreadPart = u * (l - r);
                outL[i] = (l - spreadPart) * wetGain + xL * dryGain;
                outR[i] = (r + spreadPart) * wetGain + xR * dryGain;
            }
            else
            {
                // Here l was read from the right slot and is written to the left one, so an echo
                // changes sides on each pass through the loop.
                written[0] = (xL + lfb * l) * g + 1e-8f;
                written[1] = (xR + rfb * r) * g + 1e-8f;
                outL[i] = l * wetGain + xL * dryGain;
                outR[i] = r * wetGain + xR * dryGain;
            }
        });

    // This needs the index at which the block began, so it has to run before writeIndex moves on.
    InterleavedLine::noteWrites(line, writeIndex, frames);
    writeIndex = places.write;
    position = pos;
    lowPassLeft = flushed(lpL);
    lowPassRight = flushed(lpR);
    highPassLeft = flushed(hpL);
    highPassRight = flushed(hpR);
    inputFade = g;
    wet.current = wetGain;
    dry.current = dryGain;
    leftFeedback.current = lfb;
    spread.current = u;
}
} // namespace Duzar::Ruzave
