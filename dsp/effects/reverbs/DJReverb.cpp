/*
 * Renders a reverb whose ten modes share one core: plain tails, tails cut or pumped in time with
 * the beat, a filter sweep, reversed segments, and tails whose pitch falls or climbs. setParameter
 * decodes control values and calls applyMode, which derives gains, times and flags for the current
 * mode. process adopts a waiting mode once the effect is inactive, renders chunks through
 * renderBlock and modeFrame, filters the wet part and adds the dry part. prepare has to come
 * first, since it allocates the lines; without it process writes silence.
 */
#include "dsp/effects/reverbs/DJReverb.h"

#include "dsp/effects/common/OptionIndex.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/foundation/DJFilter.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString
    modeType("Classic 1|Classic 2|Chopped|Pumping|LFO|Reverse|Ducking|Drop|Rise|TR Drop", -1);
const vqParameterTypeString twelveTimeType(
    "Time 1/32|Time 1/16|Time 1/8|Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 3/2|Time 2|Time 3|Time 4",
    -1);
const vqParameterTypeString hpType("HP 1|HP 2|HP 3|HP 4|HP 5|HP 6|HP 7|HP 8|HP 9", -1);
const vqParameterTypeString
    decType("Dec 10%|Dec 20%|Dec 30%|Dec 40%|Dec 50%|Dec 60%|Dec 70%|Dec 80%|Dec 90%|Dec 100%", -1);
const vqParameterTypeString
    chopType("Chop Off|Chop 1/32|Chop 1/16|Chop 1/8|Chop 1/4|Chop 1/3|Chop 1/2|Chop 3/4|Chop 1", -1);
const vqParameterTypeString rateType("Rate 1/8|Rate 1/4|Rate 1/3|Rate 1/2|Rate 3/4|Rate 1|Rate 2|Rate 4", -1);
const vqParameterTypeString shortRateType("Rate 1/4|Rate 1/3|Rate 1/2|Rate 3/4|Rate 1|Rate 2|Rate 4", -1);
const vqParameterTypeString resonanceType("0.5|1.0|1.5|2.0|2.5|3.0|4.0|5.0|6.0", -1);
const vqParameterTypeString dropTimeType("Time 1/8|Time 1/4|Time 1/2|Time 1|Time 2|Time 4|Time 8|Time 16",
                                         -1);
const vqParameterTypeString riseTimeType("Time 1/8|Time 1/4|Time 1/2|Time 1|Time 2|Time 4|Time 8|Time 16",
                                         -1);
const vqParameterTypeString
    amountType("Pump 0|Pump 1|Pump 2|Pump 3|Pump 4|Pump 5|Pump 6|Pump 7|Pump 8|Pump 9|Pump 10", -1);
const vqParameterTypeString
    pumpType("Pump Off|Pump 1/8|Pump 1/4|Pump 1/3|Pump 1/2|Pump 3/4|Pump 1|Pump 2|Pump 4", -1);
const vqParameterTypeString
    offsetType("Offs -1/2|Offs -1/3|Offs -1/4|Offs -1/8|Offs -1/16|Offs 0|Offs 1/16|Offs "
               "1/8|Offs 1/4|Offs 1/3|Offs 1/2",
               -1);
const vqParameterTypeString delayType(
    "Del 0ms|Del 10ms|Del 20ms|Del 30ms|Del 40ms|Del 50ms|Del 60ms|Del 70ms|Del 80ms|Del 90ms|Del 100ms", -1);
const vqParameterTypeString emptyType("--", -1);
const vqParameterTypeFloat classic2Type("%.1f", nullptr, 0.0f, 1.0f);
const vqParameterTypeExp sweepType(nullptr, nullptr, 300.0f, 20000.0f);
const vqParameterTypeExp lfoRateType("Hz", nullptr, 1.0f, 30.0f);
const vqParameterTypeOnOff onType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat lphpType("%.1f", nullptr, -100.0f, 100.0f);

// Row order is the parameter index. Rows 3 and 4 also seed the swappable descriptors of Param1 and
// Param2, so moving a row means changing the constructor as well.
const vqParameterDescriptor table[] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"On", "On", &onType, nullptr, 1, 0, 0.0f, 0},
    {"Depth", "Depth", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Param1", "Param1", &twelveTimeType, nullptr, 3, 0, 0.5f, 0},
    {"Param2", "Param2", &hpType, nullptr, 4, 0, 0.0f, 0},
    {"LPHP", "LP/HP", &lphpType, nullptr, 5, 0, 0.5f, 0},
    {"Fader", "Fader", &percentType, nullptr, 6, 0, 1.0f, 0},
};

// Types of Param1 and Param2 by mode 0 … 9, then for any other mode.
const vqParameterType* const param1Types[DJReverb::modeCount + 1] = {
    &decType,  &classic2Type, &chopType,     &rateType,     &resonanceType, &shortRateType,
    &chopType, &dropTimeType, &riseTimeType, &dropTimeType, &hpType};
// Has to line up with the mode labels: index 3 is Pumping and gets the offsets, index 5 is Reverse
// and gets the delays. The eleventh entry is what the constructor picks with modeCount, before a
// mode is known.
const vqParameterType* const param2Types[DJReverb::modeCount + 1] = {
    &emptyType, &emptyType, &emptyType, &offsetType, &amountType, &delayType,
    &emptyType, &pumpType,  &pumpType,  &pumpType,   &emptyType};

// Lengths in beats, in the order of the chop labels. Entry 0 is the off case and not a length, so
// applyMode and chopGateTarget test for it before dividing.
constexpr float chopLengths[9] = {0.0f, 1.0f / 32, 1.0f / 16, 1.0f / 8, 0.25f, 1.0f / 3, 0.5f, 0.75f, 1.0f};
// Periods in beats. The full rate list indexes this directly, the shorter list that starts at 1/4
// adds one, and the pump list, which begins with Off, subtracts one.
constexpr float rates[8] = {0.125f, 0.25f, 0.33333334f, 0.5f, 0.75f, 1.0f, 2.0f, 4.0f};
// The factors in use, whatever the Time labels say.
constexpr float timeFactors[8] = {0.12f, 0.2f, 0.3f, 0.7f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr float resonanceFactors[9] = {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f};
// Fractions of the pump period and not of a beat, because pumpStep multiplies them by the period:
// -0.25 with a period of 2 beats shifts the shape by half a beat.
constexpr float pumpOffsets[11] = {-0.5f,   -0.33333f, -0.25f, -0.125f,  -0.0625f, 0.0f,
                                   0.0625f, 0.125f,    0.25f,  0.33333f, 0.5f};
// Seventeen points bound sixteen segments, so segment 15 can still read its right end. The gain
// drops from 1 to 0 in the first sixteenth of the period and is back at 1 by the end, which joins
// one period to the next without a step.
constexpr float pumpShape[17] = {1.0f,  0.0f,  0.02f, 0.04f, 0.06f, 0.09f, 0.13f, 0.2f, 0.29f,
                                 0.46f, 0.57f, 0.64f, 0.8f,  0.9f,  0.95f, 1.0f,  1.0f};
constexpr float classicWetScale = 0.70794499f;
// The Rise clocks its core a few times a sample (about 4 at the most); this bounds the loop when a
// tempo so fast that the drop time is a sample or two drives the rate far beyond that.
constexpr int32_t maxRiseClocks = 16;

// The remainder in C++ takes the sign of the dividend, so negative results are lifted: -3 with
// length 10 gives 7. The length must be above zero, which prepare ensures by giving each line at
// least one sample.
int64_t wrapIndex(int64_t index, int64_t length)
{
    const int64_t r = index % length;
    return r < 0 ? r + length : r;
}

/** A sample count from a float, held to a range where index arithmetic cannot overflow. */
int64_t heldSamples(double samples)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0. The
    // cap leaves room for the doubling in updateReverseRead: 2e15 still fits easily in 64 bits.
    if (!(samples > 0.0)) return 0;
    return int64_t(std::min(samples, 1.0e15));
}

float onePole(float x)
{
    return onePoleCoefficient(x);
}
} // namespace

const vqParameterDescriptor* DJReverb::parameterTable()
{
    return table;
}

DJReverb::DJReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), djFilter(std::make_unique<DJFilter>()),
      param1Descriptor(table[3], param1Types), param2Descriptor(table[4], param2Types)
{
    dry.target = 1.0f;
    // No mode has been chosen yet, so both descriptors take the extra last entry of their type
    // lists.
    param1Descriptor.choose(modeCount);
    param2Descriptor.choose(modeCount);
    setParameterTable(table, parameterCount, parameterCount);
}

DJReverb::~DJReverb() = default;

const vqParameterDescriptor* DJReverb::getParameterDescriptor(int64_t index) const
{
    // Labels follow requestedMode at once, even while the old mode is still sounding and waiting
    // to be replaced.
    if (index == param1Parameter) return param1Descriptor.get();
    if (index == param2Parameter) return param2Descriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

// Position within a repeating period as a fraction from 0 up to but not including 1. Using floor
// keeps it right before the song start: -0.25 beats with a period of 1 gives 0.75, where fmod
// would give -0.25. A period of zero or a position that is not finite gives 0.
double DJReverb::periodPhase(double beats, double period)
{
    if (!std::isfinite(beats) || !(period > 0.0)) return 0.0;
    const double x = beats / period;
    const double ph = x - std::floor(x);
    // For a tiny negative x the subtraction rounds to exactly 1.0, which would break the half-open
    // range, so that case becomes 0.
    return ph < 1.0 ? ph : 0.0;
}

// Gain of the pump at phase ph, read from the shape by linear interpolation. At ph = 0.5 the shape
// gives 0.29; with amount 1, curve 0 and scale 0.7 the result is 0.203. An amount of 0 gives 1
// whatever the phase, and curve blends towards the squared shape, which stays low for longer.
float DJReverb::pumpTarget(float ph, float amount, float curve, float scale)
{
    const float y = 16.0f * ph;
    // The clamp keeps i + 1 inside the seventeen points even if ph reaches 1.
    const int32_t i = std::clamp(int32_t(y), 0, 15);
    const float t = y - float(i);
    const float s = pumpShape[i] * (1.0f - t) + pumpShape[i + 1] * t;
    return (1.0f - amount) + ((1.0f - curve) * s + curve * s * s) * scale * amount;
}

// Square gate that is open for half of each length, with the phase moved ahead by 0.15. It opens
// at 85 % of the previous step and closes at 35 % of this one, so it is already open on the grid
// line: with length 0.25 it closes 0.0875 beats after the line.
float DJReverb::chopGateTarget(double beat, float length)
{
    if (!(length > 0.0f)) return 1.0f;
    float q = float(std::fmod(beat, double(length))) / length + 0.15f;
    if (q > 1.0f) q -= 1.0f;
    return q < 0.5f ? 1.0f : 0.0f;
}

// ---- tempo ------------------------------------------------------------------------------------

void DJReverb::readTempo()
{
    // Handlers that turn beats into samples read this value, so prepare calls readTempo before it
    // reapplies the parameters.
    samplesPerBeat = beatClock.samplesPerBeat(streamInfo, rateOrDefault(sampleRate));
    // Holds beats per sample: 1 / 24000 at 120 beats per minute and 48 kHz. process uses it to
    // advance the position.
    beatsPerSampleInverse = 1.0f / samplesPerBeat;
    halfBeat = heldSamples(0.5 * double(samplesPerBeat));
}

void DJReverb::tempoChanged(int32_t, float)
{
    readTempo();
}

// ---- parameters -------------------------------------------------------------------------------

void DJReverb::setModeFilters()
{
    // Looks at currentMode and highPassFrequency, so callers that change the mode run applyMode
    // first; in the LFO mode that is what sets the frequency.
    if (currentMode == lfo)
        highPass.setHighPass(false, highPassFrequency, 1.3f, highPassGain, sampleRate);
    else
        highPass.setHighPass(false, 80.0f, 1.3f, 1.0f, sampleRate);
    lowShelf.setLowShelf(false, 240.0f, std::pow(10.0f, -0.4f), 1.0f, 1.0f, sampleRate);
    inputLowPass.setLowPass(false, 3000.0f, sampleRate);
}

// Puts the varispeed of Drop, Rise and TR Drop at its start: normal rate, full level and an empty
// recording. The multiplier restarts at 1, so the rate begins to bend slowly and then ever faster.
void DJReverb::startDrop()
{
    lastBeatPhase = -1.0f;
    recordPosition = 0;
    fade = fadeFactor = 1.0f;
    phase = 0.5f;
    rate = 1.0f;
    multiplierBase = 1.0f;
    multiplierAccumulator = 0.0f;
    multiplierStep = (decay - 1.0f) / dropTime;
    ended = false;
}

void DJReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    // Read back from the store, so the handler works with what the base class kept and not with
    // the raw argument.
    const float v = values[index];
    switch (index)
    {
    case modeParameter:
        // Only a request at this point. The audio keeps running currentMode until the effect is
        // inactive, so that a sounding tail is not switched in the middle.
        requestedMode = optionIndex(modeType, v);
        param1Descriptor.choose(requestedMode);
        param2Descriptor.choose(requestedMode);
        if (requestedMode != currentMode)
        {
            // During prepare no tail is sounding, so the mode is taken over on the spot and the
            // handlers that follow already see it.
            if (applyingAll)
            {
                currentMode = requestedMode;
                applyMode(false);
                setModeFilters();
            }
            else
                // Through the handler, so that the tail closes and the new mode comes in at the next block.
                setParameter(onParameter, 0.0f);
        }
        // The same stored positions mean something else in another mode, so both are decoded again
        // after the mode request is recorded.
        reapply(param1Parameter);
        reapply(param2Parameter);
        break;
    case onParameter:
        // While a mode change is waiting, switching on is refused and the stored value put back to
        // 0. Turning active now would keep process from adopting the new mode, which it does only
        // when inactive.
        if (v > 0.0f && requestedMode != currentMode)
        {
            vqDSP::setParameter(onParameter, 0.0f);
            break;
        }
        // Drop and Rise do not start here: switching on arms them, and renderBlock starts them at
        // the next beat.
        if (currentMode == drop || currentMode == rise)
        {
            if (v > 0.5f)
            {
                armed = true;
                lastBeatPhase = -1.0f;
            }
            else
            {
                // Disarms too, so a drop that is still waiting for its beat does not start after
                // being switched off.
                active = armed = false;
                applyMode(false);
                // At an unchanged rate this only zeroes the lines: it never allocates.
                core.setSampleRate(sampleRate);
            }
        }
        else
        {
            active = v > 0.5f;
            if (active)
            {
                // The echo time is latched here, so a tempo change during the tail does not move
                // the echo's read position.
                echoDelay = halfBeat;
                // TR Drop skips the arming and starts at once, wherever the beat stands.
                if (currentMode == trDrop) startDrop();
            }
            applyMode(true);
        }
        break;
    case depthParameter:
        depth = v;
        applyMode(false);
        break;
    case param1Parameter:
    {
        // One control position is decoded through the lists of several modes, because Param1 means
        // something different in each; applyMode and modeFrame then use the values that belong to
        // the current mode.
        resonanceIndex = optionIndex(resonanceType, v);
        chopLength = chopLengths[optionIndex(chopType, v)];
        param1Raw = v;
        // The short list lacks 1/8, the first entry of rates, hence the added one: its index 0,
        // Rate 1/4, reads rates[1] = 0.25.
        requestedPeriod = rates[optionIndex(shortRateType, v) + 1];
        const float t = timeFactors[optionIndex(dropTimeType, v)];
        // The floor keeps the divisions below finite if the tempo gives almost no samples per
        // beat.
        dropTime = std::max(samplesPerBeat * t, 1e-3f);
        // Each frame scales the rate by a multiplier that starts at 1 and moves by multiplierStep.
        // For a dropTime of 24000 samples the step is about -1.2e-9, and the rate follows 2^(-n² /
        // (2 · dropTime²)): about 0.71 after 24000 frames and 0.25 after 48000. Rise divides by
        // the same multiplier and so reaches 4 after 48000.
        decay = std::pow(2.0f, -1.0f / dropTime);
        multiplierBase = 1.0f;
        // Summed apart from the base of 1, because a float near 1 cannot register a change of
        // 1.2e-9. Changing the time restarts this curve but leaves the rate already reached.
        multiplierAccumulator = 0.0f;
        multiplierStep = (decay - 1.0f) / dropTime;
        // Factor per frame that brings the level to a tenth in half a drop time, 12000 frames for
        // a dropTime of 24000.
        riseFadeFactor = std::pow(0.1f, 1.0f / (0.5f * dropTime));
        const float secondsPerBeat = samplesPerBeat / std::max(sampleRate, 1.0f);
        // Brings the level to a tenth in 0.3 drop times, but in no less than two seconds, which is
        // 96000 frames at 48 kHz.
        dropFadeFactor = std::pow(0.1f, 1.0f / (std::max(2.0f, secondsPerBeat * t * 0.3f) * sampleRate));
        if (requestedMode == pumping) pumpPeriod = rates[optionIndex(rateType, v)];
        resonanceFactor = resonanceFactors[resonanceIndex];
        applyMode(false);
        break;
    }
    case param2Parameter:
    {
        if (requestedMode != pumping) pumpPeriod = rates[optionIndex(rateType, v)];
        param2PumpAmount = float(optionIndex(amountType, v)) * 0.1f;
        pumpOffset = currentMode == pumping ? pumpOffsets[optionIndex(offsetType, v)] : 0.0f;
        // Steps of 10 ms: index 3 at 48 kHz gives about 1440 samples. updateReverseRead takes the
        // value over at the start of a segment.
        reverseDelay = int64_t(0.01f * sampleRate * float(optionIndex(delayType, v)));
        if (requestedMode == drop || requestedMode == rise || requestedMode == trDrop)
        {
            const int32_t k = optionIndex(pumpType, v);
            pumpSwitch = k <= 0 ? 0.0f : 1.0f;
            // Index 0 is Off, so the rates begin one place later: index 4, Pump 1/2, reads
            // rates[3] = 0.5.
            pumpPeriod = k <= 0 ? 1.0f : rates[k - 1];
        }
        // Has to precede the high-pass design below, because in the LFO mode it sets
        // highPassFrequency and highPassGain.
        applyMode(false);
        if (currentMode == lfo)
            highPass.setHighPass(false, highPassFrequency, 1.3f, highPassGain, sampleRate);
        else
            highPass.setHighPass(false, 80.0f, 1.3f, 1.0f, sampleRate);
        break;
    }
    case lphpParameter:
        djFilter->setPosition(v);
        break;
    case faderParameter:
        fader = v;
        // The squared value drives the input level, so halfway is a gain of 0.25; the plain value
        // is kept for the threshold test of the ducking mode.
        fader2.target = v * v;
        applyMode(false);
        break;
    default:
        break;
    }
}

// Derives gains, room size, times and enable flags from the stored settings for currentMode, first
// resetting the shared ones so that nothing of the previous mode stays. It changes ramp targets
// and not current values, so it can run in the middle of a tail, as it does when an armed drop
// starts.
void DJReverb::applyMode(bool immediate)
{
    const float d = depth, p = param1Raw, c = chopLength;
    const bool a = active;
    // The counter is decremented before it is tested, so 1 makes the next LFO frame redesign its
    // filter with the new settings at once.
    lfoCounter = 1;
    inputGate.target = a ? 1.0f : 0.0f;
    // Depth raises the wet level up to 0.75 in its first half and then adds just 0.05 more; from
    // there on it is mainly the dry signal that gives way. The two pieces meet at 0.75, so the
    // control has no step.
    const float w0 = d < 0.5f ? 1.5f * d : 0.75f + 0.10000002f * (d - 0.5f);
    wetMultiplier = 1.0f;
    // While active, the dry level falls from 1 at half depth to 0 at full depth; 0.75 gives 0.5.
    // Inactive, it stays at 1 so the input passes.
    const float baseDry = (d > 0.5f && a) ? 1.0f - 2.0f * (d - 0.5f) : 1.0f;
    curvature = 0.0f;
    depthScale = 1.0f;
    wetFadeTarget = 1.0f;
    echoFeedback.target = 0.0f;
    echoLevel.target = 0.0f;

    float r = 0.5f, t = 0.5f;
    switch (currentMode)
    {
    case classic1:
        // Both pieces meet at 0.65 for p = 0.5 and end at 0.9. The room size follows the time
        // until it is held at 0.35, which happens at t = 0.5.
        t = p < 0.5f ? 1.3f * p : 0.65f + 0.5f * (p - 0.5f);
        r = std::min(0.35f, 0.3f * t + 0.2f);
        break;
    case classic2:
        r = p;
        t = d > 0.5f ? 0.5f + 0.9f * (d - 0.5f) : 0.25f + 0.5f * d;
        break;
    case reverse:
        r = 0.2f;
        t = d > 0.5f ? 0.5f - 0.6f * (d - 0.5f) : 0.5f;
        break;
    case ducking:
        t = d > 0.5f ? 0.75f + 0.5f * (d - 0.5f) : 0.75f;
        break;
    case drop:
    case trDrop:
        r = 0.7f;
        break;
    case rise:
        r = 1.0f;
        break;
    default:
        break;
    }
    // Several handlers end up here for one change, so the core is told about the room only when it
    // differs, or when everything is being applied.
    if (r != lastRoomSize || applyingAll)
    {
        lastRoomSize = r;
        core.setRoomSize(immediate, r);
    }

    const float sr = rateOrDefault(sampleRate);
    // Tests the chop length before it is used as a divisor; with chop off, a fixed speed is used
    // and the gate stays open.
    if (c != 0.0f)
    {
        attack = onePole(0.2f / (c * sr));
        release = onePole(0.2f / (0.7f * c * sr));
        chopEnabled = currentMode == chopped || currentMode == ducking;
    }
    else
    {
        attack = release = onePole(20.0f / sr);
        chopEnabled = false;
    }
    pumpEnabled = currentMode == pumping || currentMode == lfo || currentMode == drop ||
                  currentMode == rise || currentMode == trDrop;
    pumpAmount = 0.0f;

    float coreTime = t;
    wet.target = w0;
    dry.target = baseDry;
    // Falls twice as fast as the usual dry level and is already 0 at a depth of 0.75, which leaves
    // nothing but the cut or pumped tail.
    const float choppedDry = (d > 0.5f && a) ? std::max(0.0f, 1.0f - 4.0f * (d - 0.5f)) : 1.0f;
    switch (currentMode)
    {
    case classic1:
        wet.target = w0 * classicWetScale;
        break;
    case classic2:
        // The constant equals 0.75 times classicWetScale, so the level holds from half depth on
        // without a jump.
        wet.target = d < 0.5f ? 1.5f * d * classicWetScale : 0.53095877f;
        break;
    case chopped:
        wet.target = d < 0.5f ? 2.0f * d : 1.0f + 0.5999999f * (d - 0.5f);
        dry.target = choppedDry;
        if (d > 0.75f && c != 0.0f) release = onePole(0.4f * (1.0f + 20.0f * (d - 0.75f)) / (c * sr));
        break;
    case pumping:
        wet.target = d < 0.5f ? 1.8f * d : 0.9f + 0.20000005f * (d - 0.5f);
        dry.target = choppedDry;
        // The pump is at full amount from half depth on; above 0.75 the curvature then deepens the
        // dip, reaching 1 at full depth.
        pumpAmount = d > 0.5f ? 1.0f : 2.0f * d;
        depthScale = 0.7f;
        curvature = d > 0.75f ? 4.0f * (d - 0.75f) : 0.0f;
        break;
    case lfo:
    {
        // Depth counts double until it reaches 0.7 at 0.35, waits there until the control has
        // caught up at 0.7, and then follows it. The sweep is thus clearly heard at low settings.
        const float q = d >= 0.7f ? d : std::min(2.0f * d, 0.7f);
        wet.target = q < 0.5f ? 1.5f * q : 0.75f + 0.10000002f * (q - 0.5f);
        dry.target = (q > 0.5f && a) ? 1.0f - 2.0f * (q - 0.5f) : 1.0f;
        const float u = std::max(0.0f, 2.0f * (d - 0.5f));
        lfoDepth = 1.0f;
        const float w = lfoRateType.normalisedToValue(u);
        lfoIncrement = 2.0f * w / (0.03125f * sr);
        lfoQ = 0.5f + resonanceFactor * u;
        highPassFrequency = 250.0f + 250.0f * u * u;
        highPassGain = 1.0f;
        highPass.setHighPass(false, highPassFrequency, 1.3f, 1.0f, sampleRate);
        pumpAmount = param2PumpAmount;
        pumpPeriod = 1.0f;
        break;
    }
    case ducking:
        // With the fader practically down, the input and the dry signal are closed and the
        // collected tail is heard. With it up, the roles are reversed: the dry signal passes and
        // the core is fed with its output muted. The fader handler calls applyMode, which is how
        // crossing 0.05 takes effect.
        if (a && fader <= 0.05f)
        {
            const float k1 = c == 0.0f ? 1.6f : 2.6f, k2 = c == 0.0f ? 0.8f : 1.3f;
            wet.target = d < 0.5f ? k1 * d : k2;
            dry.target = 0.0f;
            inputGate.target = 0.0f;
        }
        else
        {
            wet.target = 0.0f;
            dry.target = 1.0f;
            inputGate.target = 1.0f;
            coreTime = 0.0f;
        }
        break;
    case drop:
    case rise:
    case trDrop:
        pumpAmount = pumpSwitch;
        // Inactive, the gate is open and the wet level 0, so the core fills unheard. Active, the
        // echo is switched on, the core time goes to its longest and the dry signal makes room
        // above half depth.
        if (a)
        {
            wet.target = d < 0.5f ? 1.2f * d : 0.6f;
            dry.target = d < 0.5f ? 1.0f : 1.0f - 2.0f * (d - 0.5f);
            echoFeedback.target = 0.6f;
            echoLevel.target = 0.5f;
            wetFadeTarget = 1.0f;
            coreTime = 1.0f;
        }
        else
        {
            wet.target = 0.0f;
            dry.target = 1.0f;
            inputGate.target = 1.0f;
            wetFadeTarget = 0.0f;
            coreTime = 0.7f;
        }
        break;
    default:
        break;
    }
    core.setTime(coreTime);
}

// ---- life -------------------------------------------------------------------------------------

bool DJReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    core.setSampleRate(sr);
    core.clear();

    // At least one sample, so the ring lengths used as divisors are not zero. It also makes an
    // empty buffer a dependable sign that prepare has not run.
    const auto size = [](std::vector<float>& buffer, int64_t n)
    { buffer.assign(size_t(std::max<int64_t>(n, 1)), 0.0f); };
    size(reverseLeft, int64_t(5.0f * sr));
    size(reverseRight, int64_t(5.0f * sr));
    // Room for half a beat down to 12 beats per minute, where half a beat lasts 2.5 s; renderBlock
    // wraps longer delays into the line.
    size(echoLeft, int64_t(2.5f * sr));
    size(echoRight, int64_t(2.5f * sr));
    const int64_t block = streamInfo != nullptr ? std::max<int64_t>(streamInfo->blockSize, 1) : 4096;
    for (auto* buffer : {&wetLeft, &wetRight, &dryLeft, &dryRight})
        size(*buffer, block);

    echoWrite = reverseWrite = 0;
    echoDelay = halfBeat;
    djFilter->setSampleRate(sr);
    djFilter->setResonance(0.0f);
    djFilter->setBypassed(true);
    djFilter->setMode(0);
    readTempo();

    // Makes the mode handler adopt the stored mode directly. Index 0 is the mode, so the
    // parameters after it are applied to the right one.
    applyingAll = true;
    for (int64_t i = 0; i < parameterCount; ++i)
        reapply(i);
    applyingAll = false;
    latchedDelay = reverseDelay;

    core.setDensity(1.0f);
    core.setAmbience(1.0f);
    core.setTimeHigh(0.5f);
    core.setTimeLow(0.5f);
    core.setFreqHigh(0.5f);
    core.setFreqLow(0.75f);
    attack = onePole(20.0f / sr);

    inputGate.jumpToTarget();
    dry.jumpToTarget();
    fader2.jumpToTarget();
    wet.current = wet.target * wetMultiplier;
    wet.step = 0.0f;
    wetFadeTarget = wetFade = 1.0f;
    wetMultiplier = active ? 0.0f : 1.0f;
    gateTarget = gateEnvelope = 1.0f;

    for (auto* filter : {&highPass, &lfoLowPass, &lowShelf})
        filter->setSampleRate(sr);
    // The designs follow the rate too, also when the mode (and so the handler's redesign) is unchanged.
    setModeFilters();
    for (auto* filter : {&highPass, &lowShelf})
        filter->setSampleRate(sr);
    inputLowPass.setLowPass(true, 3000.0f, sr);

    previousLeft = previousRight = currentLeft = currentRight = 0.0f;
    phase = rate = fade = fadeFactor = 1.0f;
    // The sweep filter is redesigned once per interval and not per sample: 33 samples at 48 kHz.
    lfoInterval = std::max(1, int32_t(0.0007f * sr));
    lfoPhase = 0.0f;
    // Starts with no pending period change, so the first reversed segment needs no blend from an
    // older one.
    currentPeriod = requestedPeriod;
    periodSamples = currentPeriod * samplesPerBeat;
    crossfading = false;
    wetFadeCoefficient = onePole(1.0f / sr);
    pumpCoefficient = onePole(50.0f / sr);
    pumpGain = 1.0f;
    readTempo();
    return true;
}

// ---- audio ------------------------------------------------------------------------------------

float DJReverb::pumpStep(double beat)
{
    // When pumping is off the goal is 1, so the gain glides back to full and does not jump when a
    // mode or setting changes.
    float target = 1.0f;
    if (pumpEnabled)
    {
        // Phase in [0, 1) also at a negative song position (pre-roll).
        const double ph = periodPhase(beat - double(pumpOffset) * double(pumpPeriod), pumpPeriod);
        target = pumpTarget(float(ph), pumpAmount, curvature, depthScale);
    }
    pumpGain += (target - pumpGain) * pumpCoefficient;
    return pumpGain;
}

float DJReverb::chopStep(double beat)
{
    gateTarget = chopEnabled ? chopGateTarget(beat, chopLength) : 1.0f;
    // Closing uses the release speed and opening the attack speed.
    const float k = gateEnvelope > gateTarget ? release : attack;
    gateEnvelope += (gateTarget - gateEnvelope) * k;
    return gateEnvelope;
}

// Finds the two read distances behind the write position for reversed playback. The distance grows
// by 2 per frame while writing moves on by 1, so the read point goes back by 1: after 100 frames
// at write position w + 100 the distance is 200 and the sample w - 100. readA is the segment now
// playing, readB the one being faded out.
void DJReverb::updateReverseRead(double beat)
{
    const int64_t n = int64_t(reverseLeft.size());
    const float f = float(periodPhase(beat, currentPeriod));
    // A new period is taken up in the first half of the old one and when no other blend is
    // running. The old read point goes on as readB, and the blend rises by 0.001 a frame, so it
    // takes about 1000 frames.
    if (currentPeriod != requestedPeriod && f < 0.5f && crossfade == 1.0f)
    {
        latchedDelay = reverseDelay;
        crossfading = true;
        currentPeriod = requestedPeriod;
        periodSamples = requestedPeriod * samplesPerBeat;
        readB = readA;
        crossfade = 0.0f;
        readA = wrapIndex(2 * heldSamples(double(periodSamples) * f) + latchedDelay, n);
    }
    else if (crossfading)
    {
        readB = wrapIndex(readB + 2, n);
        crossfade += 0.001f;
        readA = wrapIndex(2 * heldSamples(double(periodSamples) * f) + latchedDelay, n);
        if (crossfade > 1.0f)
        {
            crossfade = 1.0f;
            crossfading = false;
        }
    }
    else
    {
        readA = wrapIndex(2 * heldSamples(double(periodSamples) * f) + latchedDelay, n);
        // In the first twentieth of each period the previous segment runs on under the new one: f
        // = 0.025 gives an even mix. A changed delay is picked up here and not in the middle of a
        // segment, where the read point would jump.
        if (f < 0.05f)
        {
            latchedDelay = reverseDelay;
            readB = wrapIndex(readB + 2, n);
            crossfade = 20.0f * f;
        }
        else
        {
            // Keeps both read points together outside the blend, so the next segment fades out
            // from exactly where this one ended.
            readB = readA;
            crossfade = 1.0f;
        }
    }
}

// Advances the core by one sample without input, so only the stored tail is heard. Between rates
// 1.5 and 2 the last argument runs from 0 to 1, 0.5 at a rate of 1.75, and from 2 on the mono
// variant takes over; by then modeFrame has narrowed the width to 0.
void DJReverb::riseClock(float r, float& left, float& right)
{
    left = right = 0.0f;
    if (r < 2.0f)
        core.processTwoLine(left, right, r < 1.5f ? 0.0f : 2.0f * (r - 1.5f));
    else
        core.processMono(left, right);
}

int64_t DJReverb::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    // Flags are optional for the caller; a local word takes the place of a null pointer so the
    // code below need not test for it.
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    flagWord &= ~flagOutputSilent;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (wetLeft.empty() || reverseLeft.empty())
    {
        // Never prepared: nothing to render with.
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        return 0;
    }

    if (requestedMode != currentMode && !active)
    {
        currentMode = requestedMode;
        // Only the drop and rise modes move wetFade, and they leave it near 0 when idle. The other
        // modes do not raise it again, so without this reset their wet signal would stay muted.
        wetFade = 1.0f;
        applyMode(false);
        setModeFilters();
    }

    // Without a usable song position the beat counts from 0 at each block.
    double position =
        streamInfo != nullptr && std::isfinite(streamInfo->position) ? streamInfo->position : 0.0;
    const int64_t chunk = int64_t(wetLeft.size());
    for (int64_t done = 0; done < frames;)
    {
        // A block longer than the stream promised runs in pieces of the scratch size.
        const int64_t n = std::min(chunk, frames - done);
        renderBlock(inputs[0] + offset + done, inputs[1] + offset + done, n, position);
        float* wets[2] = {wetLeft.data(), wetRight.data()};
        // Works on the wet scratch buffers before the dry part is added, so the dry signal stays
        // unfiltered. Output is written after the chunk's input has been read, which lets input
        // and output share buffers.
        djFilter->process(wets, wets, n);
        for (int64_t j = 0; j < n; ++j)
        {
            outL[done + j] = wetLeft[size_t(j)] + dryLeft[size_t(j)];
            outR[done + j] = wetRight[size_t(j)] + dryRight[size_t(j)];
        }
        position += double(n) * double(beatsPerSampleInverse);
        done += n;
    }

    // Input that is reported silent while the output still sounds refills the countdown, so it can
    // run down only after the last audible block.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}

void DJReverb::renderBlock(const float* inL, const float* inR, int64_t frames, double position)
{
    for (BlockRamp* ramp : {&inputGate, &dry, &fader2, &echoLevel, &echoFeedback})
        ramp->startBlock(rampStep);
    const float wetGoal = wet.target;
    // The multiplier is applied to the ramp's goal just for this call and the plain goal is then
    // restored; otherwise it would be multiplied in again with each block.
    wet.target = wetGoal * wetMultiplier;
    wet.startBlock(rampStep);
    wet.target = wetGoal;

    const float blockStart = float(position);
    const int64_t echoLength = int64_t(echoLeft.size());
    // A delay longer than the line is folded into it, so the index stays in range at very slow
    // tempos.
    const int64_t echoOffset = wrapIndex(echoDelay, echoLength);
    for (int64_t j = 0; j < frames; ++j)
    {
        inputGate.current += inputGate.step;
        dry.current += dry.step;
        wet.current += wet.step;
        fader2.current += fader2.step;
        echoLevel.current += echoLevel.step;
        echoFeedback.current += echoFeedback.step;
        const double beat = double(blockStart + float(j) * beatsPerSampleInverse);

        if (armed)
        {
            const float ph = float(std::fmod(beat, 1.0));
            // Detects the wrap from the end of one beat to the start of the next, such as 0.9999
            // to 0.0. Arming sets the last phase to -1, which fails the second test, so arming at
            // phase 0.3 waits for the next beat and does not start at once.
            if (ph < 0.5f && lastBeatPhase > 0.5f)
            {
                active = true;
                armed = false;
                startDrop();
                playback = false;
                applyMode(false);
                if (currentMode == drop || currentMode == rise)
                {
                    // applyMode has just changed the targets in the middle of a block, while the
                    // steps still belong to the old ones; these calls compute them afresh.
                    dry.startBlock(rampStep);
                    wet.startBlock(rampStep);
                }
            }
            lastBeatPhase = ph;
        }

        // The fader scales the input ahead of everything, so it acts on the dry signal as well as
        // on what feeds the reverb.
        const float xL = inL[j] * fader2.current;
        const float xR = inR[j] * fader2.current;
        float sL, sR;
        lowShelf.processStereo(xL, xR, &sL, &sR);
        inputLowPass.processStereo(sL, sR, &sL, &sR);

        float L = 0.0f, R = 0.0f;
        const float w = modeFrame(currentMode, beat, sL, sR, inputGate.current, L, R);

        // w scales the side signal: 1 would keep the width, 0 gives mono. With L = 1, R = 0 and w
        // = 0.65 the result is 0.825 and 0.175.
        const float mid = (L + R) * 0.5f, side = (L - R) * 0.5f * w;
        L = mid + side;
        R = mid - side;

        // Reads before writing at the current slot, then stores input plus feedback. Outside an
        // active drop or rise the feedback and level head for 0, but the line keeps being written,
        // so it does not hold on to old sound.
        const int64_t k = wrapIndex(echoWrite - echoOffset, echoLength);
        const float eL = echoLeft[size_t(k)], eR = echoRight[size_t(k)];
        echoLeft[size_t(echoWrite)] = eL * echoFeedback.current + L;
        echoRight[size_t(echoWrite)] = eR * echoFeedback.current + R;
        echoWrite = echoWrite + 1 < echoLength ? echoWrite + 1 : 0;
        L += eL * echoLevel.current;
        R += eR * echoLevel.current;

        const float wetGain = wetFade * wet.current;
        wetLeft[size_t(j)] = wetGain * L;
        wetRight[size_t(j)] = wetGain * R;
        // Keeps the dry signal at least as strong as the wet one is faded: at a wetFade of 0.25 it
        // is no lower than 0.75. This fills the gap while a drop fades in or out.
        const float g = std::max(dry.current, 1.0f - wetFade);
        dryLeft[size_t(j)] = xL * g;
        dryRight[size_t(j)] = xR * g;
    }
}

float DJReverb::modeFrame(int32_t mode, double beat, float sL, float sR, float g, float& L, float& R)
{
    // Runs in each mode, also where the result is unused, so the smoothed gain stays up to date
    // when the mode changes.
    const float pump = pumpStep(beat);
    switch (mode)
    {
    case lfo:
    {
        if (--lfoCounter <= 0)
        {
            lfoPhase += lfoIncrement;
            // The phase covers 2 units per cycle: the triangle climbs from -1 to 1 in the first
            // and falls back in the second.
            if (lfoPhase > 2.0f) lfoPhase -= 2.0f;
            const float tri = lfoPhase < 1.0f ? 2.0f * lfoPhase - 1.0f : 1.0f - 2.0f * (lfoPhase - 1.0f);
            // Moves the triangle into the 0 … 1 range that sweepType expects; with a depth of 1 it
            // covers the whole sweep.
            const float x = lfoDepth * 0.5f * tri + 0.5f;
            // Below Nyquist at every rate: a low-pass designed above it would be unstable.
            const float fc = std::min(sweepType.normalisedToValue(x), 0.49f * sampleRate);
            lfoCounter = lfoInterval;
            lfoLowPass.setLowPass(false, fc, lfoQ, 1.0f, sampleRate);
        }
        L = sL * g;
        R = sR * g;
        core.processStereo(L, R);
        highPass.processStereoSmoothed(L, R, &L, &R);
        lfoLowPass.processStereo(L, R, &L, &R);
        L *= pump;
        R *= pump;
        return 0.65f;
    }
    case reverse:
    {
        const int64_t n = int64_t(reverseLeft.size());
        L = sL * g;
        R = sR * g;
        core.processStereo(L, R);
        // The core's output is recorded first and then read back at two distances; advancing the
        // write index comes last, so a distance of 0 means the sample just stored.
        reverseLeft[size_t(reverseWrite)] = L;
        reverseRight[size_t(reverseWrite)] = R;
        updateReverseRead(beat);
        const size_t a = size_t(wrapIndex(reverseWrite - readA, n));
        const size_t b = size_t(wrapIndex(reverseWrite - readB, n));
        L = reverseLeft[a] * crossfade + reverseLeft[b] * (1.0f - crossfade);
        R = reverseRight[a] * crossfade + reverseRight[b] * (1.0f - crossfade);
        reverseWrite = reverseWrite + 1 < n ? reverseWrite + 1 : 0;
        highPass.processStereoSmoothed(L, R, &L, &R);
        return 0.65f;
    }
    case drop:
    case trDrop:
    case rise:
    {
        wetFade += (wetFadeTarget - wetFade) * wetFadeCoefficient;
        if (!active)
        {
            // The reverb listens, unheard, so that a drop starts from a full tail.
            L = sL * g;
            R = sR * g;
            core.processStereo(L, R);
            L = R = 0.0f;
            return 0.65f;
        }
        // Once faded out, the mode stays silent until startDrop clears the flag.
        if (ended)
        {
            L = R = 0.0f;
            return 0.65f;
        }
        float w = 0.65f;
        if (mode == rise)
        {
            const float r = rate;
            phase += r;
            // The width shrinks as the pitch climbs: 0.4 at the normal rate, 0 from a rate of 2
            // on.
            w = std::max(0.0f, 0.8f - 0.4f * r);
            const int64_t n = int64_t(reverseLeft.size());
            // Runs the core as often as the phase demands and averages the results into one output
            // sample: a phase of 3.9 gives three clocks and leaves 0.9. The remainder is the
            // interpolation position between the last two samples.
            const auto clockTail = [&]()
            {
                float sumL = 0.0f, sumR = 0.0f;
                int32_t count = 0;
                while (phase > 1.0f && count < maxRiseClocks)
                {
                    previousLeft = currentLeft;
                    previousRight = currentRight;
                    riseClock(r, currentLeft, currentRight);
                    sumL += currentLeft;
                    sumR += currentRight;
                    phase -= 1.0f;
                    ++count;
                }
                // If the limit stopped the loop, the whole part is dropped so that the
                // interpolation weight stays below 1.
                if (phase > 1.0f) phase -= std::floor(phase);
                if (count > 0)
                {
                    currentLeft = sumL / float(count);
                    currentRight = sumR / float(count);
                }
            };
            if (!playback)
            {
                clockTail();
                // Recording begins when the rate reaches 2; below that the position is held at 0.
                // Each slot thus already holds sound raised by at least an octave.
                if (r >= 2.0f && recordPosition < n)
                {
                    reverseLeft[size_t(recordPosition)] = currentLeft;
                    reverseRight[size_t(recordPosition)] = currentRight;
                    ++recordPosition;
                }
                else
                    recordPosition = 0;
                const float m = multiplierBase + multiplierAccumulator;
                // Dividing by a multiplier that sinks below 1 makes the rate climb; the test keeps
                // the division away from zero and negative values.
                if (r < 4.0f && m > 0.0f) rate = r / m;
                if (m > 0.0f) multiplierAccumulator += multiplierStep;
                if (rate > 3.0f) fadeFactor = riseFadeFactor;
                // Above 4 the live core is no longer clocked faster and the recording takes over.
                // It was begun at a rate of 2 and is read at double speed, so it starts at the
                // pitch where the live tail stopped.
                if (rate > 4.0f)
                {
                    playback = true;
                    recordedLength = recordPosition;
                    recordPosition = 0;
                }
                L = previousLeft * (1.0f - phase) + currentLeft * phase;
                R = previousRight * (1.0f - phase) + currentRight * phase;
            }
            else
            {
                const int64_t q = recordPosition;
                // Only what was recorded: the position equal to the recorded length is one past it.
                const bool recorded = q < recordedLength;
                const float recL = recorded ? reverseLeft[size_t(wrapIndex(q, n))] : 0.0f;
                const float recR = recorded ? reverseRight[size_t(wrapIndex(q, n))] : 0.0f;
                // The first 500 slots, which are 250 frames at two slots each, blend from the live
                // tail to the recording; slot 250 is an even mix. After that the core is no longer
                // clocked.
                if (q > 499)
                {
                    L = recL;
                    R = recR;
                }
                else
                {
                    clockTail();
                    const float resL = previousLeft * (1.0f - phase) + currentLeft * phase;
                    const float resR = previousRight * (1.0f - phase) + currentRight * phase;
                    const float x = float(q) / 500.0f;
                    L = resL * (1.0f - x) + recL * x;
                    R = resR * (1.0f - x) + recR * x;
                }
                // Two slots per frame play the recording an octave higher.
                recordPosition = q + 2;
            }
        }
        else
        {
            // The core is clocked only when a whole sample has built up, at a rate of 0.25 on
            // every fourth frame. The frames between are interpolated, so the tail gets lower and
            // slower together.
            phase += rate;
            if (phase > 1.0f)
            {
                previousLeft = currentLeft;
                previousRight = currentRight;
                currentLeft = currentRight = 0.0f;
                core.processStereo(currentLeft, currentRight);
                phase -= 1.0f;
            }
            const float m = multiplierBase + multiplierAccumulator;
            rate *= m;
            if (m > 0.0f) multiplierAccumulator += multiplierStep;
            // The level holds until the pitch is two octaves down, and only then does the fade
            // begin.
            if (rate < 0.25f) fadeFactor = dropFadeFactor;
            L = (previousLeft * (1.0f - phase) + currentLeft * phase) * fade;
            R = (previousRight * (1.0f - phase) + currentRight * phase) * fade;
            L *= pump;
            R *= pump;
        }
        if (mode == rise)
        {
            L *= fade * pump;
            R *= fade * pump;
        }
        fade *= fadeFactor;
        // The fade is cut off at 0.0005, about 3.3 falls to a tenth, which for Rise is some 1.65
        // drop times after it began. Without a limit the product would creep on through ever
        // smaller values.
        if (fade < 0.0005f)
        {
            fade = 0.0f;
            fadeFactor = 1.0f;
            ended = true;
        }
        return w;
    }
    default:
    {
        L = sL * g;
        R = sR * g;
        core.processStereo(L, R);
        highPass.processStereoSmoothed(L, R, &L, &R);
        // The gate and the pump multiply here for the classic, chopped, pumping and ducking modes.
        // The one that a mode does not use has a goal of 1 and so has no lasting effect.
        const float env = chopStep(beat) * pump;
        L *= env;
        R *= env;
        return 0.65f;
    }
    }
}
} // namespace Duzar::Ruzave
