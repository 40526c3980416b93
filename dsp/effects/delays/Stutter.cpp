/*
 * Repeats slices of the input in rhythm. Each frame is recorded into a live ring and, unless an
 * interval is being held, into a freeze ring. process divides time into intervals and intervals
 * into steps; each start hands the playing voice to the previous one through startVoice and
 * crossfades to a new voice, which readVoice fetches from one of the rings. computeTiming turns
 * interval, steps and tempo into frame counts; setters only mark the timing dirty, so a running
 * interval keeps its shape. prepare must run first, since it allocates the rings.
 */
#include "dsp/effects/delays/Stutter.h"

#include "dsp/effects/common/HalfWetMix.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/foundation/FiniteOrZero.h"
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
const vqParameterTypeString
    divisionType("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4", -1);
const vqParameterTypeSquared millisecondType("%.0f", "ms", 10.0f, 1000.0f);
const vqParameterTypeString stepsType("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64", -1);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent pitchModType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp decayType("s", nullptr, 0.05f, 100.0f);
const vqParameterTypeFloat freezeVolType("%.1f", "dB", -12.0f, 6.0f);

const vqParameterDescriptor table[Stutter::parameterCount] = {
    {"IntervalLength", "Interval", &divisionType, nullptr, 0, 0, 0.5f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 1.0f, 0},
    {"NumSteps", "Steps", &stepsType, nullptr, 2, 0, 0.18f, 0},
    {"Width", "Pan Mod", &percentType, nullptr, 3, 0, 0.0f, 0},
    {"Length", "Step Length", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"Sweep", "Pitch Mod", &pitchModType, nullptr, 5, 0, 0.5f, 0},
    {"Freeze", "Freeze", &onOffType, nullptr, 6, 0, 0.0f, 0},
    {"Decay", "Freeze Decay", &decayType, nullptr, 7, 0, 0.65f, 0},
    {"FreezeVol", "Freeze Vol", &freezeVolType, nullptr, 8, 0, 0.6f, 0},
    {"Mix", "Mix", &percentType, nullptr, 9, 0, 1.0f, 0},
};

// Lengths in beats, in the order of the divisionType labels: "1/4" is one beat, "1/16" a quarter
// of one and "1/8T" a third. A new label needs an entry here and a wider clamp in setParameter.
const float divisionBeats[13] = {1.0f / 16.0f, 1.0f / 12.0f, 3.0f / 32.0f, 1.0f / 8.0f, 1.0f / 6.0f,
                                 3.0f / 16.0f, 1.0f / 4.0f,  1.0f / 3.0f,  3.0f / 8.0f, 1.0f / 2.0f,
                                 2.0f / 3.0f,  3.0f / 4.0f,  1.0f};
// The numbers behind the stepsType labels, in the same order.
const int32_t stepCounts[19] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};
} // namespace

const vqParameterDescriptor* Stutter::parameterTable()
{
    return table;
}

Stutter::Stutter(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), intervalDescriptor(table[paramInterval], &millisecondType, &divisionType)
{
    setParameterTable(table, parameterCount, parameterCount);
    sync = values[paramSync] > 0.5f;
    intervalDescriptor.choose(sync);
}

Stutter::~Stutter() = default;

const vqParameterDescriptor* Stutter::getParameterDescriptor(int64_t index) const
{
    if (index == paramInterval) return intervalDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

// Lists the fields in the same order as getPreviousVoice; the two must change together.
Stutter::Voice Stutter::getCurrentVoice() const
{
    return {age, gate, panL, panR, pitchOffset, decay, volume, rampLevel, rampDone, frozen};
}

Stutter::Voice Stutter::getPreviousVoice() const
{
    return {previousAge,   previousGate,   previousPanL,      previousPanR,     previousPitchOffset,
            previousDecay, previousVolume, previousRampLevel, previousRampDone, previousFrozen};
}

// Stores the clamped value, then derives what process and computeTiming read. Interval, steps,
// pan, step length and decay wait for the next timing computation. Freeze and its volume are
// picked up when an interval starts, pitch at the next step, and the mix targets are glided to.
void Stutter::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case paramInterval:
        interval = sync ? divisionBeats[std::clamp(divisionType.normalisedToIndex(x), 0, 12)]
                        : millisecondType.normalisedToValue(x);
        timingDirty = true;
        break;
    case paramSync:
        sync = x > 0.5f;
        intervalDescriptor.choose(sync);
        // The stored value has to be read again by the other law, since interval holds beats with
        // sync on and milliseconds with it off.
        setParameter(paramInterval, values[paramInterval]);
        if (observer)
            observer->notify(this, vqObserver::kindDescriptor, paramInterval, 0, 0, values[paramInterval]);
        break;
    case paramSteps:
        steps = stepCounts[std::clamp(stepsType.normalisedToIndex(x), 0, 18)];
        timingDirty = true;
        break;
    case paramPanMod:
        panMod = x;
        timingDirty = true;
        break;
    case paramStepLength:
        // The share of a step left when the gate starts to close: x = 1 gives 0 and the step plays
        // in full, x = 0.25 gives about 0.74, x = 0 closes it after 1 % of the step.
        gapFactor = 0.99f - 0.99f * x;
        timingDirty = true;
        break;
    case paramPitchMod:
    {
        // Up to five semitones per step, up or down.
        const float b = 2.0f * std::fabs(x - 0.5f);
        const float semitones = 5.0f * b * b;
        // An offset to the playback speed, where 0 is normal speed. x = 0.75 gives b = 0.5, 1.25
        // semitones and about 0.075; x = 0 gives five semitones down and about -0.251. The steps
        // add this offset up, so the speed changes by equal amounts and not by equal ratios.
        pitchStep = std::exp2((x >= 0.5f ? semitones : -semitones) / 12.0f) - 1.0f;
        break;
    }
    case paramFreeze:
        freeze = x > 0.5f;
        break;
    case paramFreezeDecay:
        decaySeconds = decayType.normalisedToValue(x);
        timingDirty = true;
        break;
    case paramFreezeVol:
        freezeGain = std::pow(10.0f, freezeVolType.normalisedToValue(x) / 20.0f);
        break;
    case paramMix:
        halfWetMix(x, dryTarget, wetTarget);
        break;
    default:
        break;
    }
}

void Stutter::tempoChanged(int32_t flags, float unused)
{
    if (streamInfo == nullptr) return;
    // Without a finite beat length above 0 every halving of the interval would run forever.
    const double tempo = streamInfo->tempo;
    const float beatsPerSample = float(streamInfo->beatsPerSample);
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !(beatsPerSample > 0.0f) || !std::isfinite(beatsPerSample))
        return;
    const float frames = 1.0f / beatsPerSample;
    // A tiny beatsPerSample can pass the checks above and still overflow when inverted.
    if (!std::isfinite(frames)) return;
    samplesPerBeat = frames;
    timingDirty = true;
}

// Beats from the bar start to a frame of this block. A result that is not finite becomes 0, so
// that the fmod in computeTiming gets a usable number.
float Stutter::beatAt(int64_t frame) const
{
    if (streamInfo == nullptr) return 0.0f;
    // The bar start comes off in double precision, so the grid stays exact in long sessions.
    const double sinceBar = streamInfo->position - streamInfo->phaseOrigin;
    const float b = float(sinceBar + double(frame) * streamInfo->beatsPerSample);
    return std::isfinite(b) ? b : 0.0f;
}

// Derives every frame count and rate of an interval that starts at this frame of the block. The
// early returns leave the former timing in force, which is why prepare sets usable defaults first.
void Stutter::computeTiming(int64_t frame)
{
    if (!(sampleRate > 0.0f)) return;
    float f = sync ? samplesPerBeat * interval : interval * 0.001f * sampleRate;
    if (!(f > 0.0f) || !std::isfinite(f)) return;
    if (sync && interval > 0.25f)
    {
        // The interval ends on the next multiple of its length at least half an interval away.
        // This works on the full length; halving first and then moving by full-length amounts
        // would give no length at all at slow tempos.
        const float p = std::fmod(beatAt(frame), interval) / interval;
        // With a one-beat interval and 24000 frames per beat, a start at beat 2.75 has p = 0.75
        // and gets 24000 + 6000 = 30000 frames, ending on beat 4. A start at beat 2.25 has p =
        // 0.25 and gets 18000, ending on beat 3.
        if (p > 0.5f)
            f += interval * (1.0f - p) * samplesPerBeat;
        else
            f -= interval * p * samplesPerBeat;
    }
    // Holds the interval to one second, because the rings keep only about 1.1 seconds. Halving
    // keeps the length in a simple ratio to the beat: 96000 frames at 48000 Hz become 48000.
    while (f > sampleRate)
        f *= 0.5f;
    // Keeps the step length above zero for the divisions below.
    f = std::max(f, 1.0f);
    intervalFrames = f;
    stepFrames = f / float(steps);
    gapStart = gapFactor * stepFrames;
    // At most 4 ms, and at most 0.8 of a step, so that a crossfade can finish before the next step
    // begins. At 48000 Hz this is 192 frames; a step of 100 frames gets 80, and its gate closes
    // within 40.
    fadeFrames = std::min(0.8f * stepFrames, 0.004f * sampleRate);
    fadeRate = 1.0f / fadeFrames;
    gateRate = 1.0f / std::min(0.4f * stepFrames, fadeFrames);
    // Full pan modulation gives 0 and 1.5. swapPans exchanges the pair at each voice start, so the
    // repeats alternate between the sides.
    panL = 1.0f - panMod;
    panR = 1.0f + 0.5f * panMod;
    // A frozen repeat falls by 40 dB over the decay time.
    decayFactor = std::pow(0.01f, stepFrames / (sampleRate * decaySeconds));
}

// Sizes and clears the rings and resets both voices, the counters and the filters. The order
// matters: the rate comes first, then the defaults, then the parameters, which set the targets and
// the inputs of computeTiming.
bool Stutter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    freezeWriteIndex = liveWriteIndex = 0;
    if (sampleRate > 0.0f)
    {
        capacity = int32_t(1.1f * sampleRate);
        // Places 0 to capacity form the ring; the two after them repeat places 0 and 1 for the
        // interpolation.
        if (!liveL || ringFloats != capacity + 3)
        {
            // Frees all four old rings before allocating, so that old and new ones never take
            // memory together.
            for (auto* ring : {&liveL, &liveR, &freezeL, &freezeR})
                ring->reset();
            for (auto* ring : {&liveL, &liveR, &freezeL, &freezeR})
                *ring = std::make_unique<float[]>(size_t(capacity + 3));
            ringFloats = capacity + 3;
        }
        for (auto* ring : {&liveL, &liveR, &freezeL, &freezeR})
            std::fill_n(ring->get(), ringFloats, 0.0f);
        tailLength = capacity;
    }
    wetLevel = wetTarget;
    dryLevel = dryTarget;
    age = previousAge = 0.0f;
    // Zero makes the first frame processed start an interval.
    intervalCountdown = stepCountdown = 0.0f;
    stepIndex = 0;
    intervalFrames = 1000.0f;
    stepFrames = 250.0f;
    if (info != nullptr && std::isfinite(info->samplesPerBeat) && info->samplesPerBeat > 0.0)
        samplesPerBeat = float(info->samplesPerBeat);

    // A finished crossfade: nothing of the previous voice is heard.
    voiceMix = 1.0f;
    voiceMixStep = fadeRate = gateRate = 0.0f;
    panL = panR = previousPanL = previousPanR = 1.0f;
    rampDone = previousRampDone = false;
    voiceRampStep = previousRampStep = 0.0f;
    rampLevel = previousRampLevel = 1.0f;
    previousDecay = 1.0f;
    gate = previousGate = decay = decayFactor = volume = previousVolume = 1.0f;

    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);

    frozen = previousFrozen = false;
    // The loop above set the targets anew, so the levels land on them without a glide.
    wetLevel = wetTarget;
    dryLevel = dryTarget;
    highPassL1 = highPassL2 = highPassR1 = highPassR2 = 0.0f;
    highPassCoef = onePoleCoefficient(100.0f * inverseSampleRate);
    pitchOffset = previousPitchOffset = 0.0f;
    // With Freeze on, the first interval is frozen and would not compute the timing: without
    // this its fades and gate would never move and every repeat would stay silent.
    computeTiming(0);
    return true;
}

// Writes downwards, so that a sample a frames old sits a places above the index. With a capacity
// of 4 the places filled are 4, 3, 2, 1, 0 and 4 again. On the wrap, places 0 and 1 are copied
// past the end, which lets readVoice take three neighbours without wrapping each.
void Stutter::record(float* left, float* right, int32_t& index, int32_t capacity, float l, float r)
{
    if (index <= 0)
    {
        left[capacity + 1] = left[0];
        left[capacity + 2] = left[1];
        right[capacity + 1] = right[0];
        right[capacity + 2] = right[1];
        index = capacity;
    }
    else
    {
        --index;
    }
    left[index] = l;
    right[index] = r;
}

// Hands the playing voice over as the one to fade out and starts the crossfade from 0. It replaces
// whatever previous voice there was, and has to run before the caller changes age, pitch and gate.
void Stutter::startVoice()
{
    previousAge = age;
    previousGate = gate;
    previousPanL = panL;
    previousPanR = panR;
    previousRampDone = rampDone;
    previousRampStep = voiceRampStep;
    previousRampLevel = rampLevel;
    previousPitchOffset = pitchOffset;
    previousDecay = decay;
    previousVolume = volume;
    previousFrozen = frozen;
    voiceMix = 0.0f;
    voiceMixStep = fadeRate;
}

void Stutter::swapPans()
{
    std::swap(panL, panR);
}

// Predicts whether the voice would run past the newest recorded frame during its step and the fade
// after it. Live, age shrinks by pitchOffset per frame; frozen, by one more, as the ring stands
// still. A frozen voice with age 1000, offset 0.5, step 500 and fade 192 needs 1038 frames, so it
// is ramped down over 1000 / 1.5 - 1, about 666 frames. With five frames or fewer left it is muted
// at once. At an offset of -1 and an age of 0 or more the test fails, so the division never meets
// zero.
void Stutter::checkCollision()
{
    const float played = stepFrames + fadeFrames;
    const float overtake = frozen ? 1.0f : 0.0f;
    if (age - played * (overtake + pitchOffset) < 0.0f)
    {
        const float h = age / (pitchOffset + 1.0f) - 1.0f;
        if (h > 5.0f)
            voiceRampStep = -1.0f / h;
        else
            rampDone = true;
    }
}

// Reads both channels a frames behind the newest one, weighting two or three neighbours by the
// fraction t and a span s of half the playback speed. The weights add up to 2 in both branches and
// agree where t + s = 1, so the output does not jump between them. At normal speed t = 0.25 weighs
// two samples by 1 and 1, while t = 0.75 weighs three by 0.25, 1.5 and 0.25.
void Stutter::readVoice(bool fromFreeze, float a, float o, float& left, float& right) const
{
    // Outside the ring there is nothing recorded to play.
    if (!(a >= 0.0f) || !(a < float(capacity)))
    {
        left = right = 0.0f;
        return;
    }
    const float* ringL = fromFreeze ? freezeL.get() : liveL.get();
    const float* ringR = fromFreeze ? freezeR.get() : liveR.get();
    const int32_t whole = int32_t(a);
    int32_t i0 = (fromFreeze ? freezeWriteIndex : liveWriteIndex) + whole;
    // One subtraction is enough, since whole is below capacity. i0 is then at most capacity, and
    // i0 + 2 the last float of the ring.
    if (i0 > capacity) i0 -= capacity + 1;
    const float t = a - float(whole);
    const float s = 0.5f + 0.5f * o;
    if (t + s <= 1.0f)
    {
        const float u = t + 0.5f * s;
        left = 2.0f * (ringL[i0] + (ringL[i0 + 1] - ringL[i0]) * u);
        right = 2.0f * (ringR[i0] + (ringR[i0 + 1] - ringR[i0]) * u);
    }
    else
    {
        const float w0 = 1.0f - t, w1 = 2.0f - s, w2 = t + s - 1.0f;
        left = ringL[i0] * w0 + ringL[i0 + 1] * w1 + ringL[i0 + 2] * w2;
        right = ringR[i0] * w0 + ringR[i0 + 1] * w1 + ringR[i0 + 2] * w2;
    }
}

int64_t Stutter::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    // Never prepared at a usable rate: nothing recorded to play, the dry signal passes.
    if (!DelayBlocks::readyToProcess(inputs, outputs, frames, offset, liveL && capacity >= 4)) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // No glide is left over for the next block that is rendered.
        wetLevel = wetTarget;
        dryLevel = dryTarget;
        return 0;
    }

    const float wetStep = DelayBlocks::glideStep(wetLevel, wetTarget, rampStep);
    const float dryStep = DelayBlocks::glideStep(dryLevel, dryTarget, rampStep);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t n = 0; n < frames; ++n)
    {
        // A NaN would stay in the recursive high-pass states for good. Reading the input here,
        // before any output is written, also allows processing in place.
        const float xL = finiteOrZero(inL[n]);
        const float xR = finiteOrZero(inR[n]);
        record(liveL.get(), liveR.get(), liveWriteIndex, capacity, xL, xR);
        // The held interval stays put while a frozen voice plays or fades out.
        if (!frozen && !(voiceMixStep != 0.0f && previousFrozen))
            record(freezeL.get(), freezeR.get(), freezeWriteIndex, capacity, xL, xR);
        // Age counts back from the newest frame, which moves on by one per pass. A constant age
        // therefore plays a live voice at normal speed, and an offset of 0.25 plays it 1.25 times
        // as fast.
        age -= pitchOffset;
        previousAge -= previousPitchOffset;

        if (intervalCountdown < 0.5f)
        {
            // Longer synced intervals are measured against the host's beat each time, so they
            // return to the grid after a jump in position.
            if (sync && interval > 0.25f) computeTiming(n);
            startVoice();
            // Freeze is taken over only here, so an interval is held or released as a whole.
            frozen = freeze;
            if (!frozen && timingDirty)
            {
                timingDirty = false;
                computeTiming(n);
            }
            stepIndex = 0;
            stepCountdown = stepFrames;
            // Adding keeps the fraction left over, so the intervals do not drift: lengths of
            // 1000.4 start after 1000 frames, then after 1001.
            intervalCountdown += intervalFrames;
            gate = 1.0f;
            voiceRampStep = 0.0f;
            rampLevel = 1.0f;
            rampDone = false;
            if (frozen)
            {
                // Decay and pitchOffset are not reset here, so a held interval goes on fading and
                // bending from one round to the next.
                volume = freezeGain;
                age = intervalFrames;
            }
            else
            {
                // A live interval opens with the input itself: no delay, normal speed, full level.
                decay = 1.0f;
                pitchOffset = 0.0f;
                volume = 1.0f;
                age = 0.0f;
            }
            swapPans();
            if (pitchOffset <= -1.0f)
            {
                gate = 0.0f;
                pitchOffset = -1.0f;
            }
            checkCollision();
        }
        else if (stepCountdown < 0.1f)
        {
            startVoice();
            pitchOffset += pitchStep;
            gate = 1.0f;
            if (frozen)
            {
                // Steps of 0.1 s with a decay time of 1 s give a factor of about 0.63 per step.
                decay *= decayFactor;
                if (decay < 1e-6f) decay = 0.0f;
            }
            ++stepIndex;
            swapPans();
            stepCountdown += stepFrames;
            voiceRampStep = 0.0f;
            rampLevel = 1.0f;
            rampDone = false;
            // Frozen, each step replays the held interval from its start; live, the interval's
            // first step, which is stepIndex steps back by now.
            age = frozen ? intervalFrames : float(stepIndex) * stepFrames;
            // At this offset the read would stand still or run backwards, so the step is muted.
            // With Pitch Mod fully down, the fourth repeat of a live interval reaches it: 4 times
            // -0.251 is just below -1. This has to follow the line that opens the gate.
            if (pitchOffset <= -1.0f)
            {
                gate = 0.0f;
                pitchOffset = -1.0f;
            }
            checkCollision();
        }

        if (gate > 0.0f && stepCountdown < gapStart) gate = std::max(gate - gateRate, 0.0f);
        if (!rampDone)
        {
            // The step is 0 unless checkCollision found that the voice would run out of recorded
            // sound.
            rampLevel += voiceRampStep;
            if (rampLevel <= 0.001f) rampDone = true;
        }
        if (!previousRampDone)
        {
            previousRampLevel += previousRampStep;
            if (previousRampLevel <= 0.001f) previousRampDone = true;
        }
        voiceMix += voiceMixStep;
        if (voiceMix > 1.0f)
        {
            voiceMix = 1.0f;
            // A step of 0 also lets the freeze ring record again after a held voice has faded out.
            voiceMixStep = 0.0f;
            previousRampDone = true;
        }

        float wL = 0.0f, wR = 0.0f;
        if ((!rampDone && age < 0.0f) || (!previousRampDone && previousAge < 0.0f))
        {
            // A read point past the present: silence rather than the future of the ring.
            rampDone = previousRampDone = true;
        }
        else
        {
            float l, r;
            if (!rampDone)
            {
                readVoice(frozen, age, pitchOffset, l, r);
                const float g = decay * rampLevel * gate * voiceMix * volume;
                wL += l * g * panL;
                wR += r * g * panR;
            }
            if (!previousRampDone && voiceMix < 1.0f)
            {
                readVoice(previousFrozen, previousAge, previousPitchOffset, l, r);
                const float g =
                    (1.0f - voiceMix) * previousVolume * previousDecay * previousRampLevel * previousGate;
                wL += l * g * previousPanL;
                wR += r * g * previousPanR;
            }
        }

        // Two one-pole low-passes in a row follow the low end of the wet signal; subtracting the
        // second one's output leaves a high-pass set for 100 Hz.
        highPassL1 += (wL - highPassL1) * highPassCoef;
        highPassL2 += (highPassL1 - highPassL2) * highPassCoef;
        highPassR1 += (wR - highPassR1) * highPassCoef;
        highPassR2 += (highPassR1 - highPassR2) * highPassCoef;
        const float wetL = wL - highPassL2;
        const float wetR = wR - highPassR2;

        intervalCountdown -= 1.0f;
        stepCountdown -= 1.0f;
        // The freeze ring does not move under a held voice, so its age has to fall by the frame
        // that recording would otherwise supply.
        if (frozen) age -= 1.0f;
        if (previousFrozen) previousAge -= 1.0f;

        outL[n] = wetL * wetLevel + xL * dryLevel;
        outR[n] = wetR * wetLevel + xR * dryLevel;
        wetLevel += wetStep;
        dryLevel += dryStep;
    }
    // After the wet signal stops, the high-pass states fade towards the denormal range.
    for (float* state : {&highPassL1, &highPassL2, &highPassR1, &highPassR2})
        if (std::fabs(*state) < 1e-20f) *state = 0.0f;
    return 0;
}
} // namespace Duzar::Ruzave
