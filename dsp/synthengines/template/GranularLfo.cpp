/*
 * Runs one voice's LFO: restart takes over a note's settings, then each tick wraps the phase,
 * turns it into a shape value and applies multiplier, offset, gain and fade-in. The setters change
 * a running LFO between ticks and leave its phase alone. The random shapes rest on two stored
 * draws, which drawRandom shifts at a restart, at a wrap and when such a shape is newly chosen.
 */
#include "dsp/synthengines/template/GranularLfo.h"

#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/LfoShape.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::Granular
{
namespace
{
/** The shapes of the shape options up to the pitch stepper, in order: the sine falls first. */
constexpr LfoShape shapeOptions[] = {LfoShape::sineFalling, LfoShape::triangle,   LfoShape::rampUp,
                                     LfoShape::rampDown,    LfoShape::square,     LfoShape::randomHeld,
                                     LfoShape::randomGlide};

bool isRandomShape(int32_t s)
{
    return s == ModLfo::shapeRandom || s == ModLfo::shapeRandomGlide;
}
} // namespace

void ModLfo::drawRandom()
{
    randomPrevious = randomCurrent;
    // The library's per-thread generator: the C library's rand takes a lock.
    randomCurrent = randomUnipolar();
}

void ModLfo::restart(const Start& s)
{
    phase = -1.0f;
    finished = false;
    ramp = 0.0f;
    multiplier = 1.0f;
    offset = 0.0f;
    gain = 1.0f;
    shape = s.shape;
    if (isRandomShape(shape)) drawRandom();
    oneShot = s.oneShot;
    increment = s.increment;
    delayCount = s.delayTicks;
    if (s.rampTicks > 0)
    {
        // With 4 ramp ticks the outputs are scaled by 0, 0.25, 0.5, 0.75 and then 1.
        rampIncrement = 1.0f / float(s.rampTicks);
    }
    else
    {
        ramp = 1.0f;
        rampIncrement = 0.0f;
    }
    std::copy(s.steps, s.steps + maxSteps, steps);
    setStepCount(s.stepCount);
}

void ModLfo::setShape(int32_t newShape)
{
    if (newShape != shape && isRandomShape(newShape)) drawRandom();
    shape = newShape;
}

void ModLfo::setStepCount(int32_t count)
{
    stepCount = float(std::clamp(count, 1, maxSteps));
}

void ModLfo::setOneShot(bool on)
{
    oneShot = on;
    if (!on) finished = false;
}

float ModLfo::tick()
{
    if (delayCount > 0)
    {
        --delayCount;
        return 0.0f;
    }
    float x = phase;
    if (x >= 1.0f)
    {
        if (oneShot) finished = true;
        // Keeps the overshoot, so the period stays exact: 1.25 becomes −0.75.
        x -= 2.0f;
        if (isRandomShape(shape)) drawRandom();
    }
    phase = x + increment;
    // The phase runs on while a finished one-shot holds its output, so setOneShot(false) resumes
    // wherever it has got to.
    if (finished) return output;
    float v;
    if (shape == shapePitchStepper)
    {
        // Rounding may carry the last phase before the wrap onto stepCount itself.
        const int32_t last = int32_t(stepCount) - 1;
        // With 4 steps, x = 0 gives 1 · 4 · 0.5 = 2, the third step.
        v = steps[std::clamp(int32_t((x + 1.0f) * stepCount * 0.5f), 0, last)];
    }
    else
        v = lfoShapeValue(lfoShapeOption(shapeOptions, shape), x, randomCurrent, randomPrevious);
    output = (v * multiplier + offset) * gain * ramp;
    ramp += rampIncrement;
    if (ramp > 1.0f)
    {
        ramp = 1.0f;
        rampIncrement = 0.0f;
    }
    return output;
}
} // namespace Duzar::Ruzave::Granular
