/*
 * Computes control-rate modulation: LFOs and ramps yield source values, the slots shape and weigh
 * them, and the results collect as one offset and one scale per target row. A row's modulated
 * value is then read through effectiveValue, which applies both and clamps. The buffers carry the
 * state between the steps, so they must be put to rest before the slots are evaluated, and sources
 * and amounts must be filled in by then. The engine tick runs this whole sequence and ends by
 * driving the effects' parameters and the slot meters.
 */
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"

#include <array>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave::FM6
{
namespace
{
// Rows that decide whether the engine runs an LFO itself; the engine tick reads 0.5 and above as
// on.
constexpr int32_t rowLfoGlobal[2] = {Row::firstLfoSettings + 2,
                                     Row::firstLfoSettings + Row::lfoSettingsStride + 2};
constexpr int32_t rowRampGlobal[2] = {Row::firstRamp + 2, Row::firstRamp + Row::rampStride + 2};
constexpr int32_t rowRampCurve[2] = {Row::firstRamp + 1, Row::firstRamp + Row::rampStride + 1};

/** Whole control ticks in a time; 0 for a time that is not positive or not finite. */
int64_t ticksIn(float ms, float sampleRate)
{
    // 10 ms at 48000 Hz is 480 samples, or 7.5 ticks, which truncates to 7. The negated comparison
    // below also catches a NaN.
    const double ticks = double(ms) * double(sampleRate) * 0.001 / double(controlTickFrames);
    // Far beyond any time the rows can hold, and no undefined conversion of a huge value.
    if (!(ticks >= 1.0)) return 0;
    return ticks < 1e15 ? int64_t(ticks) : int64_t(1e15);
}

constexpr std::array<float, modulationTargetCount> ones = []
{
    std::array<float, modulationTargetCount> a{};
    for (float& v : a)
        v = 1.0f;
    return a;
}();

// Every control tick of every voice starts here: block copies, which the C library does a vector
// at a time, where a fill loop runs a float at a time.
void restOffsetsAndScales(ModulationBuffers& buffers, int32_t rows)
{
    // Zero bytes read as 0.0f. The row count must not exceed modulationTargetCount, the length of
    // both arrays and of ones.
    std::memset(buffers.offsets, 0, sizeof(float) * size_t(rows));
    std::memcpy(buffers.scales, ones.data(), sizeof(float) * size_t(rows));
}
} // namespace

ModulationSlot readSlot(const float* values, int32_t s)
{
    // A slot's six rows lie together, while its shaper and shaping amount sit in two blocks of
    // their own, indexed by slot. optionIndex clamps each choice to its list, so damaged values
    // cannot give an index outside it.
    const float* rows = values + Row::firstSlot + Row::slotStride * s;
    ModulationSlot slot;
    slot.source = optionIndex(rows[0], modulationSourceCount - 1);
    slot.target = optionIndex(rows[1], modulationTargetCount - 1);
    slot.enabled = rows[2] >= 0.5f;
    slot.min = rows[3];
    slot.max = rows[4];
    slot.type = optionIndex(rows[5], modulationTypeCount - 1);
    slot.shaper = optionIndex(values[Row::firstShaper + s], shaperCount - 1);
    slot.shapingAmount = values[Row::firstShapingAmount + s];
    return slot;
}

void ModulationBuffers::clear()
{
    restOffsetsAndScales(*this, modulationTargetCount);
    std::fill(std::begin(sources), std::end(sources), 0.0f);
    std::fill(std::begin(amounts), std::end(amounts), 0.0f);
}

namespace
{
inline float shaped(int32_t shaper, float x)
{
    switch (shaper)
    {
    case 1:
        return x * x;
    case 2:
        return x * x * x;
    case 3:
        // Mirror image of the square: 0.5 gives 0.75 where the square gives 0.25.
        return 1.0f - (1.0f - x) * (1.0f - x);
    case 4:
        return 1.0f - (1.0f - x) * (1.0f - x) * (1.0f - x);
    // A source a hair below 0 must not turn into a NaN.
    case 5:
        return std::sqrt(std::max(x, 0.0f));
    case 6:
        // The cube root is defined below 0, so no clamp is needed here.
        return std::cbrt(x);
    case 7:
        // An S curve that holds 0, 0.5 and 1 in place; 0.25 becomes 0.15625. The next case applies
        // it twice for a steeper middle.
        return (3.0f - 2.0f * x) * x * x;
    case 8:
    {
        const float s = (3.0f - 2.0f * x) * x * x;
        return (3.0f - 2.0f * s) * s * s;
    }
    case 9:
        // From here to case 14 the result is a gate, 1 inside a part of the range and 0 outside
        // it. The lower bounds are inclusive and the upper ones exclusive, so neighbouring
        // quarters never overlap.
        return x < 0.25f ? 1.0f : 0.0f;
    case 10:
        return x < 0.5f ? 1.0f : 0.0f;
    case 11:
        return x < 0.75f ? 1.0f : 0.0f;
    case 12:
        return x >= 0.25f && x < 0.5f ? 1.0f : 0.0f;
    case 13:
        return x >= 0.5f && x < 0.75f ? 1.0f : 0.0f;
    case 14:
        return x >= 0.75f ? 1.0f : 0.0f;
    default:
        return x;
    }
}
} // namespace

float shapeModulation(int32_t shaper, float x)
{
    return shaped(shaper, x);
}

// Offsets only add up and scales only multiply, and a later scale does not touch an offset already
// collected. The order of the slots therefore changes nothing but rounding.
void evaluateModulation(ModulationBuffers& buffers, const ModulationSlot* slots, bool fullRange,
                        bool controllerAndNoteOnly, float* meterInputs)
{
    const int32_t range = fullRange ? modulationTargetCount : voiceRangeRows;
    restOffsetsAndScales(buffers, range);
    if (!fullRange)
    {
        // These two rows lie beyond the voice's range and were not reset above; without this their
        // modulation would pile up from tick to tick.
        buffers.offsets[Row::sampleTranspose] = buffers.offsets[Row::sampleFineTune] = 0.0f;
        buffers.scales[Row::sampleTranspose] = buffers.scales[Row::sampleFineTune] = 1.0f;
    }
    for (int32_t i = 0; i < slotCount; ++i)
    {
        const ModulationSlot& slot = slots[i];
        if (!slot.enabled || slot.source <= Source::none || slot.source >= modulationSourceCount) continue;
        const int64_t t = slot.target;
        // A voice must not write to rows it did not reset, so a target outside its range is passed
        // over.
        if (t < 0 || (t >= range && t != Row::sampleTranspose && t != Row::sampleFineTune) ||
            t >= modulationTargetCount)
            continue;
        if (controllerAndNoteOnly && !isControllerOrNoteSource(slot.source)) continue;

        const float a = buffers.amounts[i];
        const float x = buffers.sources[slot.source];
        float y = shaped(slot.shaper, x);
        // Blends between the plain and the shaped source. With x = 0.5, shaper 1 and amount 0.5, y
        // is (0.25 − 0.5) · 0.5 + 0.5 = 0.375.
        y = (y - x) * slot.shapingAmount + x;
        // Taken before min and max are applied. A slot skipped above leaves its meter entry as it
        // was.
        if (meterInputs != nullptr) meterInputs[i] = y;
        // The unsigned comparison rejects negative types together with those that are too large.
        if (uint32_t(slot.type) > uint32_t(ModulationSlot::unipolarReverse)) continue;
        // A min above max is allowed and turns the source upside down.
        y = y * (slot.max - slot.min) + slot.min;
        const float o = a * y;
        float& offset = buffers.offsets[t];
        float& scale = buffers.scales[t];
        switch (slot.type)
        {
        case ModulationSlot::bipolar:
            // Swings both ways about the row's value: with a = 0.5, y = 0, 0.5 and 1 add −0.5, 0
            // and 0.5.
            offset += a * (2.0f * y - 1.0f);
            break;
        case ModulationSlot::unipolar:
            // Can only pull the value down while a and y are in 0 … 1: a = 0.5 and y = 0 halve it,
            // and y = 1 leaves it alone.
            scale *= a * (y - 1.0f) + 1.0f;
            break;
        case ModulationSlot::bipolarScaled:
            // Shrinks the row's range about 0.5: o = 0.5 maps 0 … 1 to 0.25 … 0.75, and o = 0 pins
            // it to 0.5.
            offset += (1.0f - o) * 0.5f;
            scale *= o;
            break;
        default:
            // Shrinks the range towards 1: o = 0.25 maps 0 … 1 to 0.75 … 1.
            offset += 1.0f - o;
            scale *= o;
            break;
        }
    }
}

// ---- LFO --------------------------------------------------------------------------------------

void Lfo::clear()
{
    // Phase 0 is the middle of the −1 … 1 cycle. Type, speed, level and the random values survive
    // a clear.
    phase = 0.0f;
    phaseOffset = 0.0f;
    pendingPhaseStep = 0.0f;
    delayCountdown = 0;
    fade = 0.0f;
    fadeStart = 1.0f;
    fadeStep = 0.0f;
    fadeCountdown = -1;
}

float Lfo::step()
{
    // The phase stands still during the delay, so the wave starts from its held phase when the
    // delay ends.
    if (delayCountdown > 0)
    {
        --delayCountdown;
        return 0.0f;
    }
    float p = phase + pendingPhaseStep;
    pendingPhaseStep = 0.0f;
    if (p >= 1.0f)
    {
        // updateParameters keeps the increment at 1 or less and a phase step cannot exceed 1, so p
        // stays below 3 and one subtraction is enough.
        p -= 2.0f;
        if (type == random1 || type == random2)
        {
            // Each wrap draws a new value, and the old one stays as the starting point of the
            // gliding random wave.
            randomPrevious = randomCurrent;
            randomCurrent = randomUnipolar();
        }
    }
    // The stored phase is already the next tick's; the wave below is read at p.
    phase = increment + p;

    float e = 1.0f;
    if (fadeCountdown >= 0)
    {
        // Worked out from the remaining count rather than summed up, so it ends on exactly 1. Four
        // ticks with a step of 0.25 give 0, 0.25, 0.5, 0.75 and 1.
        fade = fadeStart - float(fadeCountdown) * fadeStep;
        --fadeCountdown;
        e = fade;
    }

    float w;
    switch (type)
    {
    case rampUp:
        w = (p + 1.0f) * 0.5f;
        break;
    case rampDown:
        w = 1.0f - (p + 1.0f) * 0.5f;
        break;
    case triangle:
        w = std::fabs(p);
        break;
    case sine:
        // Two parabolas stand in for a sine: p = −0.5 gives 0, p = 0 gives 0.5 and p = 0.5 gives
        // 1.
        w = 2.0f * p * (1.0f - std::fabs(p)) + 0.5f;
        break;
    case square:
        w = p < 0.0f ? 0.0f : 1.0f;
        break;
    case random1:
        w = randomCurrent;
        break;
    case random2:
        // Glides in a straight line over the cycle, from the previous value at p = −1 to the
        // current one at p = 1.
        w = randomCurrent + (1.0f - p) * 0.5f * (randomPrevious - randomCurrent);
        break;
    default:
        w = 0.5f;
        break;
    }
    // Level and fade both shrink the swing about 0.5, so a fade-in starts from the middle and not
    // from 0.
    output = e * ((w - 0.5f) * level) + 0.5f;
    return output;
}

void Lfo::updateParameters(const float* values, const ModulationBuffers& buffers, int32_t m,
                           const vqStreamInfo& info, const ParameterTypes& types)
{
    const int32_t rows = Row::firstLfo + Row::lfoStride * m;
    const int32_t settings = Row::firstLfoSettings + Row::lfoSettingsStride * m;

    const int32_t newType = optionIndex(values[settings], 6);
    if (newType != type)
    {
        type = newType;
        if (type == random1 || type == random2)
        {
            // Entering a random type draws at once, as the next wrap may be a long way off.
            randomPrevious = randomCurrent;
            randomCurrent = randomUnipolar();
        }
    }

    const float x = effectiveValue(values, buffers, rows);
    const float sampleRate = info.sampleRate;
    float hz;
    // Beats per sample times cycles per beat times samples per second gives Hz: at 2 beats per
    // second a factor of 0.25 makes 0.5 Hz.
    if (values[settings + 1] >= 0.5f)
        hz = float(info.usableBeatsPerSample() * double(beatsFactors[optionIndex(x, 16) + 1]) *
                   double(sampleRate));
    else
        hz = types.lfoRateType.vqParameterInterpolated<vqParameterTypeExp>::normalisedToValue(x);
    // A rate of 0 leaves the LFO standing rather than dividing by it.
    const float period = sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f;
    // Capped at half a cycle per tick, then doubled because a cycle spans 2 in phase. 1 Hz at
    // 48000 Hz moves the phase by about 0.00267 a tick.
    increment = std::min(hz * period * float(controlTickFrames), 0.5f) * 2.0f;

    const float e = effectiveValue(values, buffers, rows + 1);
    // Only the change of the phase setting is passed on, so a setting left alone does not shift
    // the wave again.
    pendingPhaseStep = e - phaseOffset;
    phaseOffset = e;
    level = effectiveValue(values, buffers, rows + 2);
}

void Lfo::setUpDelay(float delayMs, float fadeInMs, float sampleRate)
{
    delayCountdown = ticksIn(delayMs, sampleRate);
    const int64_t fadeTicks = ticksIn(fadeInMs, sampleRate);
    // The fade climbs from whatever fade holds now, so clear has to come first for a fade-in from
    // 0.
    if (fadeTicks != 0)
        fadeStep = (1.0f - fade) / float(fadeTicks);
    else
    {
        fade = 1.0f;
        fadeStep = 0.0f;
    }
    fadeStart = 1.0f;
    fadeCountdown = fadeTicks;
}

void Lfo::setUpDelayFromRows(const float* values, const ModulationBuffers& buffers, int32_t m,
                             float sampleRate, const ParameterTypes& types)
{
    const int32_t rows = Row::firstLfo + Row::lfoStride * m;
    setUpDelay(types.ms0To15000Type.normalisedToValue(effectiveValue(values, buffers, rows + 3)),
               types.ms0To15000Type.normalisedToValue(effectiveValue(values, buffers, rows + 4)), sampleRate);
}

// ---- Ramp -------------------------------------------------------------------------------------

void Ramp::trigger(float newShape, float timeMs, float sampleRate)
{
    shape = newShape;
    value = 0.0f;
    countdown = 0;
    output = 0.0f;
    start = 1.0f;
    // With 10 ticks the first advance gives 0 and the eleventh gives 1. With none, the step is 0
    // and the first advance already gives 1.
    const int64_t ticks = ticksIn(timeMs, sampleRate);
    if (ticks != 0)
        step = 1.0f / float(ticks);
    else
    {
        value = 1.0f;
        step = 0.0f;
    }
    countdown = ticks;
}

float Ramp::curve(float k, float v)
{
    // Both bends meet 1 at v = 1 exactly; rounding must not leave an ended ramp a hair below it.
    if (v >= 1.0f) return 1.0f;
    if (k >= 0.0f)
    {
        // Blends the straight line with a fast start: k = 1 turns 0.5 into 0.9375, and k = 0
        // leaves v unchanged.
        const float u = 1.0f - v;
        return (1.0f - k) * v + k * (1.0f - u * u * u * u);
    }
    // The slow start for a negative k: k = −1 turns 0.5 into 0.0625.
    const float v2 = v * v;
    return (1.0f + k) * v - k * v2 * v2;
}

void Ramp::triggerFromRows(Ramp* ramps, const float* values, const ModulationBuffers& buffers,
                           float sampleRate, const ParameterTypes& types)
{
    for (int32_t r = 0; r < 2; ++r)
    {
        const int32_t rows = Row::firstRamp + Row::rampStride * r;
        // The curve row holds 0 … 1, which becomes a shape of −1 … 1, so 0.5 is a straight ramp.
        ramps[r].trigger(effectiveValue(values, buffers, rows + 1) * 2.0f - 1.0f,
                         types.ms10To10000Type.normalisedToValue(effectiveValue(values, buffers, rows)),
                         sampleRate);
    }
}

float Ramp::advance()
{
    float v = 1.0f;
    if (countdown >= 0)
    {
        v = start - float(countdown) * step;
        value = v;
        --countdown;
    }
    // The bend is applied to the straight value on every tick, so a changed shape takes effect on
    // a ramp under way and on an ended one leaves 1.
    output = curve(shape, v);
    return output;
}

// ---- engine tick ------------------------------------------------------------------------------

void EngineModulation::prepare()
{
    buffers.clear();
    for (Lfo& lfo : lfos)
        lfo.clear();
    // A fresh ramp has a step of 0 and a start of 1, so it reads as ended until it is triggered.
    for (Ramp& ramp : ramps)
        ramp = Ramp();
}

void runEngineControlTick(EngineModulation& modulation, const float* values, const float* activeVoiceSources,
                          const vqStreamInfo& info, const ParameterTypes& types,
                          const ModulatedEffect* effects)
{
    ModulationBuffers& buffers = modulation.buffers;
    restOffsetsAndScales(buffers, modulationTargetCount);
    // Without a sounding voice the sources of the last tick stay in place.
    if (activeVoiceSources != nullptr)
        std::copy(activeVoiceSources, activeVoiceSources + modulationSourceCount, buffers.sources);

    // Must follow the copy: an LFO or ramp run by the engine replaces the voice's value for that
    // source, and the others keep the voice's.
    for (int32_t m = 0; m < 2; ++m)
        if (values[rowLfoGlobal[m]] >= 0.5f)
            buffers.sources[Source::firstLfo + m] = modulation.lfos[m].step();
    for (int32_t r = 0; r < 2; ++r)
        if (values[rowRampGlobal[r]] >= 0.5f)
            buffers.sources[Source::firstRamp + r] = modulation.ramps[r].advance();

    // Offsets and scales are still at rest here, so the amounts are the rows' own clamped values.
    // A slot that targets an amount row does not alter the amounts used in this tick.
    for (int32_t i = 0; i < slotCount; ++i)
        buffers.amounts[i] = effectiveValue(values, buffers, Row::firstModulationAmount + i);
    evaluateModulation(buffers, modulation.slots, true, false, modulation.meterInputs);

    // The LFOs have already stepped, so modulation of their speed, phase or level is heard from
    // the next tick on.
    for (int32_t m = 0; m < 2; ++m)
        modulation.lfos[m].updateParameters(values, buffers, m, info, types);
    for (int32_t r = 0; r < 2; ++r)
        modulation.ramps[r].shape = effectiveValue(values, buffers, rowRampCurve[r]) * 2.0f - 1.0f;

    if (effects != nullptr)
        for (int32_t n = 0; n < 5; ++n)
        {
            const ModulatedEffect& slot = effects[n];
            if (slot.effect == nullptr || slot.parameter < 0) continue;
            const float v = effectiveValue(values, buffers, Row::firstEffectModulation + n);
            // The comparison spares the effect a parameter change on each tick while the value
            // stands still.
            if (slot.effect->getParameter(slot.parameter) != v) slot.effect->setParameter(slot.parameter, v);
        }

    for (int32_t i = 0; i < slotCount; ++i)
    {
        // Shows the target row after all slots have acted, so slots that share a target show the
        // same value.
        const int64_t t = modulation.slots[i].target;
        modulation.meterOutputs[i] =
            t >= 0 && t < modulationTargetCount ? effectiveValue(values, buffers, int32_t(t)) : 0.0f;
    }
}
} // namespace Duzar::Ruzave::FM6
