#pragma once

#include <cstdint>

namespace Duzar::Ruzave::Granular
{
/** One voice's LFO, ticked once per control period: a phase running −1 … 1, eight shapes
    (the random ones draw a new value at each wrap, the pitch stepper plays up to 16 steps), an
    optional delay in ticks, a fade-in ramp and a one-shot mode that holds the last value after
    one cycle. Outputs lie in 0 … 1. */
class ModLfo
{
public:
    enum Shape : int32_t
    {
        shapeSine = 0,
        shapeTriangle = 1,
        shapeRampUp = 2,
        shapeRampDown = 3,
        shapeSquare = 4,
        shapeRandom = 5,
        shapeRandomGlide = 6,
        shapePitchStepper = 7,
    };
    static constexpr int32_t maxSteps = 16;

    /** What a note start sets. steps: 16 values 0 … 1; delayTicks and rampTicks whole ticks. */
    struct Start
    {
        int32_t shape = shapeSine;
        bool oneShot = false;
        float increment = 0.0f;
        int32_t delayTicks = 0;
        int32_t rampTicks = 0;
        float steps[maxSteps] = {};
        int32_t stepCount = 2;
    };

    void restart(const Start& s);
    /** One control tick. */
    float tick();
    /** A random shape newly chosen draws a new value first. */
    void setShape(int32_t newShape);
    void setIncrement(float newIncrement) { increment = newIncrement; }
    void setStepCount(int32_t count);
    /** Off also lets a finished one-shot run again. */
    void setOneShot(bool on);

    float increment = 0.0f;
    float phase = -1.0f;
    float randomCurrent = 0.0f;
    float randomPrevious = 0.0f;
    int32_t shape = shapeSine;
    float gain = 1.0f;
    float multiplier = 1.0f;
    float offset = 0.0f;
    float output = 0.5f;
    bool oneShot = false;
    bool finished = false;
    float ramp = 0.0f;
    float rampIncrement = 0.0f;
    int32_t delayCount = 0;
    float stepCount = 2.0f;
    float steps[maxSteps] = {};

private:
    void drawRandom();
};
} // namespace Duzar::Ruzave::Granular
