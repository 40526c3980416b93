/*
 * Echoes a stereo signal through one interleaved line, with left samples at even places and right
 * samples at odd ones. setParameter turns stored values into targets and coefficients;
 * updateDelayTimes must run before updateChannelGains, which compares the offsets it leaves
 * behind. process works out one glide step per value and picks one of four variants of run, which
 * reads, filters, limits and writes back the echoes on local copies and stores the state at the
 * end. prepare sizes the line before it applies the parameters again, because synced times are
 * fitted to its capacity.
 */
#include "dsp/effects/delays/FinalDelay.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const FinalDelay::ParameterInfoDelayTime delayTime(FinalDelay::maximumSeconds * 1000.0f);
const vqParameterTypeString divisions(DelayDivisions::finalList, DelayDivisions::twentyCount - 1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
// setParameter repeats this law and the next as 1000 · 20^x and 100 · 100^x, so a new range here
// needs the same change there, or the value shown and the sound drift apart.
const vqParameterTypeExp dampType("Hz", nullptr, 1000.0f, 20000.0f);
const vqParameterTypeExp resoFreqType("Hz", nullptr, 100.0f, 10000.0f);

const vqParameterDescriptor table[FinalDelay::parameterCount] = {
    {"Time", "Time", &divisions, nullptr, 0, 0, 0.44f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 1.0f, 0},
    {"Ratio", "L/R Ratio", &sharedParameterTypes().delayRatio, "Balance of left and right delay times", 2, 0,
     0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.4f, 0},
    {"FdbkFilterFreq", "Fdbk Damp", &dampType, nullptr, 4, 0, 1.0f, 0},
    {"FdbkFilterReso", "Fdbk Reso", &percentType, nullptr, 5, 0, 0.0f, 0},
    {"FdbkResoFreq", "Fdbk Reso Freq", &resoFreqType, nullptr, 6, 0, 0.5f, 0},
    {"LowCut", "HPF", &sharedParameterTypes().lowFrequency, nullptr, 7, 0, 0.0f, 0},
    {"Width", "Width", &percentType, nullptr, 8, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 9, 0, 0.5f, 0},
};

using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;
using DelayBlocks::glideStep;

using DelayBlocks::unitRange;

using DelayBlocks::cutCoefficient;
} // namespace

const vqParameterDescriptor* FinalDelay::parameterTable()
{
    return table;
}

const vqParameterType* FinalDelay::divisionType()
{
    return &divisions;
}

const vqParameterType* FinalDelay::delayTimeType()
{
    return &delayTime;
}

FinalDelay::FinalDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : InterleavedEchoDelay(parentSide, info, table[time], &delayTime, &divisions, time, clearCommand)
{
    // The first block empties the line.
    clearRequested.store(true, std::memory_order_relaxed);
    setParameterTable(table, parameterCount, parameterCount);
}

FinalDelay::~FinalDelay() = default;

// The status byte is compared whole, so 0xB1, the same message on the second channel, has no
// effect. Nothing is cleared here; only the request flag is set.
bool FinalDelay::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message != nullptr && message[0] == 0xB0 && message[1] == 120)
        clearRequested.store(true, std::memory_order_relaxed);
    return true;
}

void FinalDelay::setMuted(bool muted)
{
    if (muted) prepare(streamInfo);
}

// Offsets count floats of the interleaved line, hence the factor 2. t is the longer time in
// samples, and the ratio shortens one side to no less than half of it. Each call counts as a
// change even if the offsets come out the same; the result lets tempoChanged take that count back.
bool FinalDelay::updateDelayTimes()
{
    const float x = values[time];
    float t;
    if (syncOn)
    {
        t = InterleavedLine::fitToLine(beatClock.samplesPerBeat(streamInfo, sampleRate) *
                                           DelayDivisions::twentyBeats(divisions.normalisedToIndex(x)),
                                       capacity);
    }
    else
    {
        // The raw value counts half milliseconds, hence 0.0005: x = 0.44 gives 775.2, about 388 ms
        // or 18605 samples at 48 kHz.
        t = (1.0f + 3999.0f * x * x) * 0.0005f * sampleRate;
    }

    const float rx = values[ratio];
    // The slopes make up for the dead zone around the centre, so r still covers 0 to 0.5 below it
    // and 0.5 to 1 above: rx = 0 gives 0, rx = 0.495 gives 0.5.
    float r = 0.5f;
    if (rx < 0.495f)
        r = 1.01010096f * rx;
    else if (rx >= 0.505f)
        r = 1.0f - 1.01010096f * (1.0f - rx);
    // At r = 0.75 the left side keeps t and the right gets 0.75 t, so 1000 frames become offsets
    // of 2000 and 1499. An even offset lands on a left sample and an odd one on a right sample;
    // without the − 1 the right side would read the wrong channel.
    int32_t left = 2 * framesFor(r > 0.5f ? t : (r + 0.5f) * t);
    const int32_t right = 2 * framesFor(r < 0.5f ? t : (1.5f - r) * t) - 1;
    if (!ratioMode) left = right;

    const Offsets before = target;
    targetLeftRaw = left;
    targetRightRaw = right;
    // Outside ratio mode the echoes cross over: the left output reads the right line int(t)
    // frames back, the right output the left line one frame less.
    target.left = left;
    target.right = ratioMode ? right : right - 1;
    ++changeCount;
    return target.left != before.left || target.right != before.right;
}

void FinalDelay::updateChannelGains()
{
    channelGainLeft = 1.0f;
    channelGainRight = 1.0f;
    if (!ratioMode) return;
    // The channel with the longer time is quieter, the more so with width and little feedback.
    const float rho = float(targetLeftRaw) / float(targetRightRaw);
    // Offsets of 2000 and 999 give a rho of about 2.002; with full width and feedback at 0.4,
    // amount is 0.6 and the left gain about 0.4. The clamp keeps the gain from turning negative
    // when rho passes 2.
    const float amount = values[width] * (1.0f - values[feedback]);
    if (rho >= 1.0f)
        channelGainLeft = std::clamp(1.0f - (rho - 1.0f) * amount, 0.0f, 1.0f);
    else
        channelGainRight = std::clamp(1.0f - (1.0f / rho - 1.0f) * amount, 0.0f, 1.0f);
}

void FinalDelay::designPeak(bool immediate)
{
    // A peak above the Nyquist frequency would make the section unstable at low rates.
    const float frequency = std::min(peakFrequency, 0.45f * sampleRate);
    peak.setPeak(immediate, frequency, std::sqrt(peakGain), 0.8f, 1.0f, sampleRate);
}

// The value is stored before the switch because the helpers read values[]. Sync and ratio set
// their own flag first and then send the stored time through again, so that offsets and channel
// gains are rebuilt under the new flag.
void FinalDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case time:
        updateDelayTimes();
        updateChannelGains();
        break;
    case sync:
    {
        syncOn = x > 0.5f;
        setParameter(time, values[time]);
        chooseTimeType(syncOn);
        break;
    }
    case ratio:
        ratioMode = std::fabs(x - 0.5f) > 0.01f;
        setParameter(time, values[time]);
        break;
    case feedback:
        updateChannelGains();
        break;
    case fdbkFilterFreq:
        dampingCoefficient = cutCoefficient(1000.0f * std::pow(20.0f, x), inverseSampleRate);
        break;
    case fdbkFilterReso:
        // Full resonance gives a peak gain of 4 and a compensation of 4^−0.75, about 0.35. process
        // multiplies that into the feedback gain, so a taller peak is met by less feedback.
        peakGain = 1.0f + 3.0f * x * x;
        compensation = std::pow(peakGain, -0.75f);
        designPeak(false);
        break;
    case fdbkResoFreq:
        peakFrequency = 100.0f * std::pow(100.0f, x);
        designPeak(false);
        break;
    case lowCut:
        lowCutCoefficient =
            cutCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x), inverseSampleRate);
        break;
    case width:
        // Full width gives 0, which leaves the channels as they are; zero width gives 0.5, which
        // turns both into the mean of left and right in run.
        widthFactor.target = 0.5f - 0.5f * x;
        updateChannelGains();
        break;
    case mix:
    {
        // Both signals are at full level in the centre; x = 0.25 keeps dry at 1 and brings wet to
        // 0.5², or 0.25.
        const float w = std::min(1.0f, 2.0f * x);
        const float d = std::min(1.0f, 2.0f - 2.0f * x);
        wet.target = w * w;
        dry.target = d * d;
        break;
    }
    default:
        break;
    }
}

bool FinalDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    dampLeft = dampRight = 0.0f;
    highPassLeft = highPassRight = 0.0f;
    if (info != nullptr && sampleRate > 0.0f)
    {
        const int32_t frames = InterleavedLine::framesFor(maximumSeconds, sampleRate);
        InterleavedLine::resize(line, capacity, 2 * frames);
        writeIndex = 0;
        tailLength = frames;
    }

    // This pass yields targets for the new rate and line size. They are then copied into the
    // current offsets and glides, so that nothing sweeps in from the values of an earlier run.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    fresh = target;
    old = target;
    position = 0.0f;
    inputFade = 0.0f;
    seenCount = 0;
    changeCount = 0;
    for (Glide* g : {&wet, &dry, &widthFactor})
        g->current = g->target;
    feedbackGain.current = values[feedback] * compensation;

    // Once more, so that everything derived from the rate sees the new one.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    old = fresh;
    position = 0.0f;
    limiterEnvelope = 0.0f;

    if (sampleRate > 0.0f)
    {
        // Steps of a one-pole follower with time constants of 0.5 ms up and 100 ms down, about
        // 0.041 and 0.00021 a frame at 48 kHz.
        attack = 1.0f - std::exp(-1.0f / (0.0005f * sampleRate));
        release = 1.0f - std::exp(-1.0f / (0.1f * sampleRate));
    }
    designPeak(true);
    return true;
}

void FinalDelay::tempoChanged(int32_t flags, float unused)
{
    if (!syncOn) return;
    // The host calls this at every control tick; a tempo that leaves the times as they are
    // needs no crossfade (it would sound the same).
    const int32_t countBefore = changeCount;
    if (!updateDelayTimes()) changeCount = countBefore;
}

int64_t FinalDelay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    bool crossfading = false;
    if (!beginBlock(inputs, outputs, frames, offset, word, crossfading)) return 0;

    widthFactor.increment = glideStep(widthFactor.current, widthFactor.target, rampStep);
    dry.increment = glideStep(dry.current, dry.target, rampStep);
    wet.increment = glideStep(wet.current, wet.target, rampStep);
    feedbackGain.target = values[feedback] * compensation;
    feedbackGain.increment = glideStep(feedbackGain.current, feedbackGain.target, rampStep);
    // The fade-in may not overshoot 1, even for a block longer than the stream's block size.
    inputFadeIncrement = glideStep(inputFade, 1.0f, std::min(rampStep, 1.0f / float(frames)));

    // Once the resonance's coefficients have arrived, the glide moves them no more: the plain
    // filter gives the same samples for less work.
    const bool gliding = !peak.glideArrived();

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (crossfading)
    {
        const float step = crossfadeStepFor(rampStep, frames);
        if (gliding)
            run<true, true>(inL, inR, outL, outR, frames, step);
        else
            run<true, false>(inL, inR, outL, outR, frames, step);
        // position is a sum of float steps and may end just short of 1, hence 0.99. The new
        // offsets then become the old ones, and the next crossfade starts from 0.
        if (position > 0.99f)
        {
            old = fresh;
            position = 0.0f;
        }
    }
    else
    {
        if (gliding)
            run<false, true>(inL, inR, outL, outR, frames, 0.0f);
        else
            run<false, false>(inL, inR, outL, outR, frames, 0.0f);
    }

    endBlock(word, outputs, frames, offset);
    return 0;
}

template <bool crossfade, bool gliding>
void FinalDelay::run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames, float step)
{
    float* const buffer = line.data();
    const int32_t size = capacity;
    InterleavedLine::Places places = InterleavedLine::Places::at(writeIndex, size, old.left, old.right,
                                                                 crossfade, fresh.left, fresh.right);
    const bool ratioLoop = ratioMode;
    // In ratio mode the longer channel's echo feeds both lines.
    const bool oldLeftLonger = old.left > old.right;
    const bool newLeftLonger = fresh.left > fresh.right;

    float pos = position;
    float sL = dampLeft, sR = dampRight;
    const float damp = dampingCoefficient;
    float env = limiterEnvelope;
    const float att = attack, rel = release;
    float g = inputFade;
    const float gStep = inputFadeIncrement;
    float wetGain = wet.current, dryGain = dry.current, fb = feedbackGain.current, k = widthFactor.current;
    const float wetStep = wet.increment, dryStep = dry.increment, fbStep = feedbackGain.increment,
                kStep = widthFactor.increment;
    float hpL = highPassLeft, hpR = highPassRight;
    const float lc = lowCutCoefficient;
    const float gainL = channelGainLeft, gainR = channelGainRight;
    // A copy the loop can keep in registers: the line's stores cannot touch it.
    SmoothedBiquad resonance = peak;

    // The reads lie at least nearest frames back, so that no frame of a run that short reads what
    // the run writes: a first pass takes the echo's damping and resonance over the run, a second
    // limits, feeds back and mixes it. Two short chains per frame, where one long one kept the
    // processor from overlapping a frame with the next.
    int32_t nearest = std::min(old.left, old.right);
    if constexpr (crossfade) nearest = std::min({nearest, fresh.left, fresh.right});
    // nearest counts floats, so half of it is frames: an offset of 39 allows runs of 19, whose
    // last left read lies 3 floats before the first write. The lower bound of 1 keeps the loop
    // moving.
    const int64_t longestRun = std::max<int64_t>(1, std::min<int64_t>(runFrames, nearest / 2));
    float echoL[runFrames], echoR[runFrames], fadeAt[runFrames];

    int64_t done = 0;
    while (done < frames)
    {
        const int64_t stretch = std::min(places.stretch(frames - done, size), longestRun);
        float* const written = buffer + places.write;
        const float* const readLeft = buffer + places.oldLeft;
        const float* const readRight = buffer + places.oldRight;
        const float* const readNewLeft = buffer + places.newLeft;
        const float* const readNewRight = buffer + places.newRight;
        for (int64_t j = 0; j < stretch; ++j)
        {
            float l = readLeft[2 * j];
            float r = readRight[2 * j];
            if constexpr (crossfade)
            {
                pos += step;
                l += (readNewLeft[2 * j] - l) * pos;
                r += (readNewRight[2 * j] - r) * pos;
                // The second pass needs the fade of this very frame to blend the loop's source,
                // and by then pos has run on to the end of the stretch.
                fadeAt[j] = pos;
            }
            sL += (l - sL) * damp;
            sR += (r - sR) * damp;
            if constexpr (gliding)
                resonance.processStereoSmoothed(sL, sR, &echoL[j], &echoR[j]);
            else
                resonance.processStereo(sL, sR, &echoL[j], &echoR[j]);
        }
        for (int64_t j = 0; j < stretch; ++j)
        {
            const int64_t i = done + j;
            const float xL = finiteOrZero(inL[i]);
            const float xR = finiteOrZero(inR[i]);
            float l = echoL[j];
            float r = echoR[j];

            // The envelope rises toward the louder channel but falls toward 0.69 instead of the
            // signal, so it rests just under the 0.7 threshold and has little way to climb when a
            // loud echo comes. An envelope of 1.4 halves both channels alike, which keeps their
            // balance.
            const float e = std::max(std::fabs(r), std::fabs(l) + 0.01f);
            if (e > env)
                env += (e - env) * att;
            else
                env += (0.69f - env) * rel;
            if (env > 0.7f)
            {
                const float scale = 0.7f / env;
                l *= scale;
                r *= scale;
            }

            g += gStep;
            if (ratioLoop)
            {
                // A change of times can swap which side is longer, so the source fades from the
                // old choice to the new one in step with the reads; a hard switch would click.
                float s = oldLeftLonger ? l : r;
                if constexpr (crossfade)
                {
                    const float sNew = newLeftLonger ? l : r;
                    s += (sNew - s) * fadeAt[j];
                }
                // g scales the echo as well as the input, so the whole loop fades in after
                // prepare. The tiny constant keeps a dying echo out of the slow denormal range.
                written[2 * j] = (xL + s * fb) * g + 1e-8f;
                written[2 * j + 1] = (xR + s * fb) * g + 1e-8f;
            }
            else
            {
                // Here l came from the right line and r from the left, so writing them straight
                // back is what makes the echo change sides.
                written[2 * j] = (xL + l * fb) * g + 1e-8f;
                written[2 * j + 1] = (xR + r * fb) * g + 1e-8f;
            }

            wetGain += wetStep;
            dryGain += dryStep;
            fb += fbStep;
            k += kStep;

            // With k = 0.25, l = 1 and r = 0 become 0.75 and 0.25. This comes after the line is
            // written, so width shapes what is heard and not what circulates.
            const float d = k * (l - r);
            const float a = l - d;
            const float b = r + d;
            hpL += (a - hpL) * lc;
            hpR += (b - hpR) * lc;
            outL[i] = wetGain * gainL * (a - hpL) + dryGain * xL;
            outR[i] = wetGain * gainR * (b - hpR) + dryGain * xR;
        }
        places.advance(stretch, size);
        done += stretch;
    }

    peak = resonance;
    // noteWrites is given the index at which the block began, so it has to run before writeIndex
    // moves on.
    InterleavedLine::noteWrites(line, writeIndex, frames);
    writeIndex = places.write;
    position = pos;
    dampLeft = flushed(sL);
    dampRight = flushed(sR);
    limiterEnvelope = env;
    inputFade = g;
    wet.current = wetGain;
    dry.current = dryGain;
    feedbackGain.current = fb;
    widthFactor.current = k;
    highPassLeft = flushed(hpL);
    highPassRight = flushed(hpR);
}
} // namespace Duzar::Ruzave
