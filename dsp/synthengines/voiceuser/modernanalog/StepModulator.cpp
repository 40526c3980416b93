/*
 * Turns normalised parameter rows into the settings of a step pattern and plays that pattern as a
 * modulation signal, one value per control tick. StepModulatorParams holds the decoded settings
 * and raises counters when they change; each StepModulator keeps a pointer to such a block and
 * compares the counters with those it last saw, so that it recomputes only when needed. start must
 * come before process, because it sets the block, the control rate and the first step, and the
 * block has to outlive the modulator. In process the current shape is smoothed, the phase
 * advances, and a finished step chooses the next one, loops or stops.
 */
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeLFORateMod continuousSpeeds(true);
const vqParameterTypeLFORateMod steppedSpeeds(false);
const vqParameterTypeString triggerModes("Free|Beat-Sync|First Note|Note", -1);
const vqParameterTypeString repeatModes("Off|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|Held|Inf", -1);
const vqParameterTypeString divisions("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|"
                                      "1/2T|1/4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4",
                                      -1);
const vqParameterTypeString
    shapes("ZERO|CNST Hi|CNST Lo|UP Hi|UP Lo|UP Full|DOWN Hi|DOWN Lo|DOWN Full|S1 Hi|"
           "S1 Lo|S1 Full|S2 Hi|S2 Lo|S2 Full|S3 Hi|S3 Lo|S3 Full|S4 Hi|S4 Lo|S4 Full|"
           "PULS Hi|PLS Hi Fl|PULS Lo|PLS Lo Fl|PLS2 Hi|PLS2 Hi Fl|PLS2 Lo|PLS2 Lo Fl",
           -1);
const vqParameterTypeString
    namedPresets("Custom|Triangle|Square|Sine|Pump|Ramp Up|Ramp Down|Pulse Up|Pulse Down|"
                 "User A|User B|User C|User D|User E|User F|User G|User H",
                 -1);
const vqParameterTypeString
    letteredPresets("Custom|A|B|C|D|E|F|G|H|User A|User B|User C|User D|User E|User F|"
                    "User G|User H",
                    -1);
const vqParameterTypeInt stepNumbers("%d", "", 1, 15);
const vqParameterTypeFloat stepTimes("%.0f ms", "", 10.0f, 1000.0f);

// Twice each length in quarter-note beats, in list order; halved when read.
constexpr float doubledLengths[23] = {0.125f, 1.0f / 6.0f, 0.1875f, 0.25f, 1.0f / 3.0f, 0.375f,
                                      0.5f,   2.0f / 3.0f, 0.75f,   1.0f,  4.0f / 3.0f, 1.5f,
                                      2.0f,   8.0f / 3.0f, 3.0f,    4.0f,  5.0f,        6.0f,
                                      7.0f,   8.0f,        10.0f,   12.0f, 16.0f};

// The upper half of a 21-step grid around 1; gridSpeed takes reciprocals for the lower half, so
// index 0 is 1/32, 9 is 1/1.5, 10 is 1 and 20 is 32.
constexpr float speedBase[11] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f, 16.0f, 24.0f, 32.0f};

// The clamp holds values outside 0 … 1 to the type's first or last option, so the results can
// serve as indices and step numbers.
int32_t optionOf(const vqParameterType& type, float x)
{
    return std::clamp(type.normalisedToIndex(x), type.getOffset(), type.getOffset() + type.getStepCount());
}

// Rises from 0 to 1 over p = 0 … 1, steep at first.
float s1(float p)
{
    // The factor 3.047619 scales the polynomial to end at 1: at p = 1 the bracket is 0.328125.
    // Halfway, at p = 0.5, the curve has already reached about 0.69.
    const float q = 0.5f * p;
    const float q2 = q * q;
    return 3.047619f * (q - 1.5f * q2 * q + 0.5f * q2 * q2 * q);
}
} // namespace

// ---- StepModulatorParams ----------------------------------------------------------------------

const vqParameterType& StepModulatorParams::continuousSpeedType()
{
    return continuousSpeeds;
}
const vqParameterType& StepModulatorParams::steppedSpeedType()
{
    return steppedSpeeds;
}
const vqParameterType& StepModulatorParams::divisionType()
{
    return divisions;
}
const vqParameterType& StepModulatorParams::stepTimeType()
{
    return stepTimes;
}
const vqParameterType& StepModulatorParams::shapeType()
{
    return shapes;
}
const vqParameterType& StepModulatorParams::namedPresetType()
{
    return namedPresets;
}
const vqParameterType& StepModulatorParams::letteredPresetType()
{
    return letteredPresets;
}

float StepModulatorParams::divisionBeats(int32_t i)
{
    return 0.5f * doubledLengths[std::clamp(i, 0, 22)];
}

float StepModulatorParams::gridSpeed(int32_t i)
{
    i = std::clamp(i, 0, 20);
    return i < 10 ? 1.0f / speedBase[10 - i] : speedBase[i - 10];
}

// Picks the fastest grid speed that is not above u, so 5 becomes 4. The negated comparison also
// catches a NaN, which gives 1, as does a value below 1/32.
float StepModulatorParams::snapSpeed(float u)
{
    if (!(u >= 1.0f / 32.0f)) return 1.0f;
    if (u >= 32.0f) return 32.0f;
    int32_t i = 20;
    while (i > 0 && gridSpeed(i) > u)
        --i;
    return gridSpeed(i);
}

// Stores the raw value and its decoded form. speedCounter makes a running modulator drop its
// drifted speed, lengthCounter makes it add up the step lengths again, and changeCounter, raised
// for every accepted row, makes it refresh its increment and smoothing. Rows out of range are
// ignored.
void StepModulatorParams::setParameter(int32_t row, float x)
{
    if (row < 0 || row >= rowCount) return;
    values[row] = x;
    switch (row)
    {
    case presetRow:
        break;
    case syncRow:
        sync = x > 0.5f;
        break;
    case speedRow:
        speed = (continuousSpeed ? continuousSpeeds : steppedSpeeds).normalisedToValue(x);
        ++speedCounter;
        ++lengthCounter;
        break;
    case continuousRow:
        continuousSpeed = x > 0.5f;
        // The same raw speed value means a different speed under the other type, so it has to be
        // decoded again here.
        speed = (continuousSpeed ? continuousSpeeds : steppedSpeeds).normalisedToValue(values[speedRow]);
        ++speedCounter;
        ++lengthCounter;
        break;
    case driftRow:
        drift = x;
        break;
    case triggerRow:
        trigger = optionOf(triggerModes, x);
        break;
    case smoothRow:
    {
        // The cube gives fine control at the smooth end: x = 0.5 gives 6.25, x = 1 gives 0, and x
        // = 0 gives 50, which updateSmoothCoefficient treats as no smoothing.
        const float y = 1.0f - x;
        smoothing = 50.0f * y * y * y;
        break;
    }
    case fadeRow:
        fade = x;
        break;
    case numStepsRow:
        numSteps = optionOf(stepNumbers, x);
        break;
    case repeatRow:
        repeatMode = optionOf(repeatModes, x);
        break;
    case loopStartRow:
        loopStart = optionOf(stepNumbers, x);
        break;
    case loopEndRow:
        loopEnd = optionOf(stepNumbers, x);
        // The totals run from the first step to the loop end, so this row changes them while the
        // loop start does not.
        ++lengthCounter;
        break;
    default:
    {
        // Step rows come in pairs, the length at even offsets and the shape at odd ones: offset 5
        // is the shape of step 2, counted from 0.
        const int32_t s = (row - firstStepRow) / 2;
        if ((row - firstStepRow) % 2 == 0)
        {
            // Both units are decoded from the one value, so a start with sync switched the other
            // way finds its lengths ready.
            stepBeats[s] = divisionBeats(optionOf(divisions, x));
            stepMs[s] = stepTimes.normalisedToValue(std::clamp(x, 0.0f, 1.0f));
            ++lengthCounter;
        }
        else
        {
            stepShape[s] = optionOf(shapes, x);
        }
        break;
    }
    }
    ++changeCounter;
}

// The type of a speed or length row depends on the current settings, so ask again after
// continuousRow or syncRow changes. Rows not handled here give null.
const vqParameterType* StepModulatorParams::getParameterType(int32_t row, bool bankFlag) const
{
    if (row == presetRow) return bankFlag ? &namedPresets : &letteredPresets;
    if (row == speedRow) return continuousSpeed ? &continuousSpeeds : &steppedSpeeds;
    if (row >= firstStepRow && row < rowCount && (row - firstStepRow) % 2 == 0)
        return sync ? static_cast<const vqParameterType*>(&divisions) : &stepTimes;
    return nullptr;
}

// ---- StepModulator ----------------------------------------------------------------------------

float StepModulator::shapeValue(int32_t shape, float p)
{
    switch (shape)
    {
    case 1:
        return 1.0f;
    case 2:
        return -1.0f;
    case 3:
        return p;
    case 4:
        return p - 1.0f;
    case 5:
        return 2.0f * p - 1.0f;
    case 6:
        return 1.0f - p;
    case 7:
        return -p;
    case 8:
        return 1.0f - 2.0f * p;
    case 9:
        return s1(p);
    case 10:
        return s1(p) - 1.0f;
    case 11:
        return 2.0f * s1(p) - 1.0f;
    case 12:
        return s1(1.0f - p);
    case 13:
        return s1(1.0f - p) - 1.0f;
    case 14:
        return 2.0f * s1(1.0f - p) - 1.0f;
    case 15:
        return 1.0f - s1(p);
    case 16:
        return -s1(p);
    case 17:
        return 1.0f - 2.0f * s1(p);
    case 18:
        return 1.0f - s1(1.0f - p);
    case 19:
        return -s1(1.0f - p);
    case 20:
        return 1.0f - 2.0f * s1(1.0f - p);
    case 21:
        return p < 0.125f ? 1.0f : 0.0f;
    case 22:
        return p < 0.125f ? 1.0f : -1.0f;
    case 23:
        return p < 0.125f ? -1.0f : 0.0f;
    case 24:
        return p < 0.125f ? -1.0f : 1.0f;
    case 25:
        return p < 0.25f ? 1.0f : 0.0f;
    case 26:
        return p < 0.25f ? 1.0f : -1.0f;
    case 27:
        return p < 0.25f ? -1.0f : 0.0f;
    case 28:
        return p < 0.25f ? -1.0f : 1.0f;
    default:
        return 0.0f;
    }
}

float StepModulator::currentShape() const
{
    // A stopped state never reads a step; the index stays below 16 while it runs.
    return shapeValue(params->stepShape[std::clamp(stepIndex, 0, StepModulatorParams::stepCount - 1)], phase);
}

void StepModulator::updateTotals()
{
    float beats = 0.0f;
    float ms = 0.0f;
    for (int32_t s = 0; s < params->loopEnd; ++s)
    {
        beats += params->stepBeats[s];
        ms += params->stepMs[s];
    }
    // A higher speed shortens the pattern: four steps of 1 beat at speed 2 take 2 beats.
    totalBeats = beats / params->speed;
    totalMs = ms / params->speed;
}

// The phase advance per control tick. A 1-beat step at 120 BPM and a control rate of 1000 gives
// 0.002, or 500 ticks, as does a 500 ms step without sync. A length of 0 gives 0 instead of a
// division by zero, and a synced step at tempo 0 stands still.
float StepModulator::stepIncrement(int32_t step, float u) const
{
    step = std::clamp(step, 0, StepModulatorParams::stepCount - 1);
    if (sync)
    {
        const float beats = params->stepBeats[step];
        return beats > 0.0f ? u * tempo / (controlRate * 60.0f) / beats : 0.0f;
    }
    const float ms = params->stepMs[step];
    return ms > 0.0f ? u * 1000.0f / controlRate / ms : 0.0f;
}

float StepModulator::effectiveSpeed() const
{
    const float u = std::clamp(currentSpeed * rateFactor, 0.02f, 50.0f);
    return params->continuousSpeed ? u : StepModulatorParams::snapSpeed(u);
}

void StepModulator::updateSmoothCoefficient()
{
    const float h = params->smoothing;
    if (h > 49.0f)
    {
        smoothCoefficient = 1.0f;
        return;
    }
    // smoothing acts much like a cutoff in Hz: 6.25 at a control rate of 1000 gives w = 0.00635
    // and a coefficient of about 0.039.
    const float w = (h + 0.1f) * controlPeriod;
    // The library's one-pole polynomial, but with 2π taken as 6.28: the step smoothing's own
    // rounding, which sets how every smoothed step sounds.
    smoothCoefficient = ((w * w - w) * 17.7f + 6.28f) * w;
}

void StepModulator::setUpFade()
{
    const float f = params->fade;
    // The middle of the row means no fade, and the negated test sends a NaN the same way.
    if (noFade || !(f > 0.505f || f < 0.495f))
    {
        fadeActive = false;
        fadeValue = 1.0f;
        fadeTarget = 1.0f;
        fadeStep = 0.0f;
        return;
    }
    fadeActive = true;
    if (f > 0.505f)
    {
        fadeValue = 0.0f;
        fadeTarget = 1.0f;
        // The time grows linearly to 20 seconds: f = 0.75 fades in over 10. The limit of 1 keeps a
        // very short fade from overshooting in one tick.
        fadeStep = std::min(1.0f, controlPeriod / ((f - 0.5f) * 2.0f * 20.0f));
    }
    else
    {
        // A fade row of 0 is an instant fade-out.
        fadeValue = 1.0f;
        fadeTarget = 0.0f;
        // The time is 40f² seconds, so f = 0.25 fades out over 2.5.
        const float seconds = 4.0f * f * f * 10.0f;
        fadeStep = seconds > 0.0f ? std::max(-1.0f, -controlPeriod / seconds) : -1.0f;
    }
}

// Finds the step and phase that a pattern repeating since position 0 would have reached. Four
// 1-beat steps at speed 1 and position 6.5 wrap to 2.5: step 2, phase 0.5. It needs tempo, sync
// and the totals to be set beforehand.
void StepModulator::placeByPosition(double position)
{
    stepIndex = 0;
    phase = 0.0f;
    // Without a meaningful tempo or position the pattern starts at its first step.
    double pos;
    double total;
    if (sync)
    {
        total = totalBeats;
        pos = position;
    }
    else
    {
        total = totalMs;
        // The position counts beats, so without sync it is turned into milliseconds: 2 beats at
        // 120 BPM are 1000 ms. The NaN for a missing tempo leads to the early return below.
        pos = tempo > 0.0f ? position / double(tempo) * 60.0 * 1000.0 : std::nan("");
    }
    if (!std::isfinite(pos) || !(total > 0.0)) return;
    pos = std::fmod(pos, total);
    // fmod keeps the sign of its input, so positions before 0 are moved up into the pattern.
    if (pos < 0.0) pos += total;
    double sum = 0.0;
    for (int32_t i = 0; i < params->loopEnd; ++i)
    {
        const double length = double(sync ? params->stepBeats[i] : params->stepMs[i]) / params->speed;
        // The total is a rounded float while this sum is a double, so a position at the very end
        // can match no step; the pattern then begins at its first.
        if (sum + length > pos)
        {
            stepIndex = i;
            phase = length > 0.0 ? float((pos - sum) / length) : 0.0f;
            return;
        }
        sum += length;
    }
}

float StepModulator::start(const StepModulatorParams* block, bool restart, bool noFadeFlag, float rate,
                           float tempoBpm, double position)
{
    params = block;
    released = false;
    stopped = false;
    rateChanged = false;
    repeatCount = 0;
    smoothed = 0.0f;
    noFade = noFadeFlag;
    controlRate = rate > 0.0f ? rate : 1.0f;
    controlPeriod = 1.0f / controlRate;
    tempo = std::isfinite(tempoBpm) && tempoBpm > 0.0f ? tempoBpm : 0.0f;
    // process goes on using this copy, so switching the sync row does not affect a pattern already
    // running.
    sync = block->sync;
    updateTotals();

    stepIndex = 0;
    phase = 0.0f;
    if (block->trigger == StepModulatorParams::beatSyncMode)
    {
        placeByPosition(position);
    }
    else if (block->trigger == StepModulatorParams::freeMode && restart)
    {
        // Picks a random step inside the loop: with loop start 3, loop end 6 and a random 0.6,
        // int(2.4) + 3 − 1 = 4, counted from 0. The clamp covers a loop start that lies beyond the
        // loop end.
        const int32_t span = block->loopEnd - block->loopStart + 1;
        stepIndex = std::clamp(int32_t(float(span) * randomUnipolar()) + block->loopStart - 1, 0,
                               StepModulatorParams::stepCount - 1);
        phase = randomUnipolar();
    }

    increment = stepIncrement(stepIndex, block->speed);
    updateSmoothCoefficient();
    // One smoothing tick from 0, so a smoothed pattern eases in while an unsmoothed one starts at
    // its full value.
    smoothed = smoothCoefficient * currentShape();
    // Recording the counters now keeps the first process call from taking old edits for new ones.
    changeSeen = block->changeCounter;
    speedSeen = block->speedCounter;
    lengthSeen = block->lengthCounter;
    currentSpeed = block->speed;
    rateFactor = 1.0f;
    setUpFade();
    return output();
}

float StepModulator::copyFrom(const StepModulator& other)
{
    *this = other;
    // The copy takes over step, phase and smoothing as they stand, but its fade begins anew.
    setUpFade();
    return output();
}

void StepModulator::setRateModulation(float m)
{
    if (!std::isfinite(m)) return;
    // Equal amounts up and down are reciprocal: 1 gives 33 and −1 gives 1/33, meeting at 1 for m =
    // 0.
    const float factor = m > 0.0f ? 1.0f + 32.0f * m : 1.0f / (1.0f - 32.0f * m);
    if (factor != rateFactor)
    {
        rateFactor = factor;
        rateChanged = true;
    }
}

// Gives the value for one control tick. The position is ignored, since it matters only at start. A
// new tempo takes effect when the increment is next computed, at a step change or after an edit or
// rate change.
float StepModulator::process(double, float tempoBpm)
{
    const StepModulatorParams& p = *params;
    tempo = std::isfinite(tempoBpm) && tempoBpm > 0.0f ? tempoBpm : 0.0f;
    if (p.lengthCounter != lengthSeen)
    {
        lengthSeen = p.lengthCounter;
        updateTotals();
    }

    if (fadeActive)
    {
        fadeValue += fadeStep;
        // Once less than one more tick remains, the fade lands exactly on its target instead of
        // passing it.
        if (std::fabs(fadeStep) > std::fabs(fadeValue - fadeTarget))
        {
            fadeValue = fadeTarget;
            fadeActive = false;
        }
    }
    else
    {
        fadeValue = fadeTarget;
    }

    // An ended pattern holds its last smoothed value, while the fade above still runs on.
    if (stopped) return output();

    smoothed += (currentShape() - smoothed) * smoothCoefficient;
    phase += increment;

    if (phase > 1.0f)
    {
        ++stepIndex;
        const float r = randomBipolar();
        const float d = 2.0f * p.drift * r;
        // Drift multiplies or divides by the same ratio for equal and opposite r, so it favours
        // neither direction: with drift 1, r = 0.5 doubles the speed and r = −0.5 halves it. The
        // next line pulls a quarter of the way back to the set speed, which keeps the drift from
        // running off.
        currentSpeed = r > 0.0f ? (d + 1.0f) * currentSpeed : currentSpeed / (1.0f - d);
        currentSpeed = 0.75f * currentSpeed + 0.25f * p.speed;
        const float u = effectiveSpeed();

        const int32_t R = p.repeatMode;
        // Below 20, R counts the jumps back, so R = 1 plays the loop twice.
        const bool loop = R == StepModulatorParams::repeatForever ||
                          (R == StepModulatorParams::repeatHeld && !released) || (R < 20 && repeatCount < R);
        // The loop is tested before the end, so a loop that closes on the last step jumps back
        // instead of stopping.
        if (loop && stepIndex == p.loopEnd)
        {
            stepIndex = p.loopStart - 1;
            ++repeatCount;
        }
        // A loop start beyond the number of steps lands past N: the pattern has ended there too.
        if (stepIndex >= p.numSteps)
        {
            stopped = true;
        }
        else
        {
            const float newIncrement = stepIncrement(stepIndex, u);
            // Carries the overshoot over as a fraction of a tick, which keeps the timing exact
            // between steps of different length: a phase of 1.003 at increment 0.004 is 0.75 tick,
            // or 0.0015 at the new increment 0.002.
            phase = (phase - 1.0f) / increment * newIncrement;
            increment = newIncrement;
        }
    }

    if (p.changeCounter != changeSeen || rateChanged)
    {
        // Only a newly set speed discards the drifted one; other edits leave it in place.
        if (p.speedCounter != speedSeen)
        {
            speedSeen = p.speedCounter;
            currentSpeed = p.speed;
        }
        updateSmoothCoefficient();
        increment = stepIncrement(stepIndex, effectiveSpeed());
        changeSeen = p.changeCounter;
        rateChanged = false;
    }
    return output();
}
} // namespace Duzar::Ruzave
