#include "dsp/patch/synthsupport/Modulator.h"

#include "dsp/foundation/Random.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
void Modulator::drawFactors()
{
    rateFactor =
        params->randomRate > 0.0f ? std::exp(double(randomBipolar()) * double(params->randomRate)) : 1.0;
    depthFactor = params->randomDepth > 0.0f ? 1.0f - randomUnipolar() * params->randomDepth : 1.0f;
    increment = float(rateFactor * params->cyclesPerTick);
}

void Modulator::aimAtSegment()
{
    const ModulatorShape& s = params->shape;
    if (params->stepMode)
    {
        endValue = depthFactor * s.points[segment].y;
        negSlope = 0.0f;
    }
    else
    {
        endValue = depthFactor * s.points[segment + 1].y;
        negSlope = -depthFactor * params->slopeOf(segment);
    }
}

void Modulator::stopOn(int32_t point)
{
    endValue = depthFactor * params->shape.points[point].y;
    negSlope = 0.0f;
    segment = point - 1;
    remaining = increment * 100.0f;
}

void Modulator::start(ModulatorParams* p, bool firstNote)
{
    params = p;
    seenVersion = p->version;
    drawFactors();

    double phase = p->startPhase(firstNote);
    if (p->randomStart > 0.0f)
    {
        double offset = double(randomUnipolar()) * double(p->randomStart);
        const int steps = p->shape.steps;
        if (steps > 1 && p->stepMode) offset = std::floor(offset * steps) / steps;
        phase += offset;
        phase -= std::floor(phase);
    }
    segment = p->segmentAt(phase);
    // A shape need not span 0 ... 1: outside its points the voice starts on the nearer end of the
    // segment rather than on the line drawn beyond it.
    const ModulatorShape::Point& a = p->shape.points[segment];
    const ModulatorShape::Point& b = p->shape.points[segment + 1];
    remaining = std::clamp(float(double(b.x) - phase), 0.0f, b.x - a.x);
    aimAtSegment();

    if (!p->on)
    {
        fadeLevel = 0.0f;
        fadeStepVoice = 0.0f;
    }
    else if (p->delayTicks > 0.0f || p->fadeStep < 1.0f)
    {
        fadeStepVoice = p->fadeStep;
        fadeLevel = -p->delayTicks * p->fadeStep;
    }
    else
    {
        fadeStepVoice = p->fadeStep;
        fadeLevel = 1.0f;
    }
}

void Modulator::nextSegment()
{
    const ModulatorShape& s = params->shape;
    const int last = int(s.count) - 1;
    // Empty segments are skipped; the bound keeps a loop whose points all share one x (or a pace of
    // more than a cycle per tick) from running forever in one tick.
    for (int guard = 0; guard <= 2 * ModulatorShape::capacity; ++guard)
    {
        ++segment;
        if (segment == s.loopEnd && s.loopEnd > s.loopStart)
        {
            segment = s.loopStart;
            drawFactors();
        }
        else if (segment >= last)
        {
            stopOn(last);
            return;
        }
        remaining += s.points[segment + 1].x - s.points[segment].x;
        if (remaining > 0.0f) break;
    }
    // A step the loop could not take up (its points closer together than the pace) lands on the
    // segment's end; left negative it would draw the line on beyond it, further every tick.
    if (remaining < 0.0f) remaining = 0.0f;
    aimAtSegment();
}

void Modulator::releaseLoop()
{
    const ModulatorShape& s = params->shape;
    if (s.loopEnd >= s.count - 1) return;
    // From the loop end on, nextSegment no longer meets the loop end: the tail plays out.
    segment = s.loopEnd;
    remaining = 0.0f;
    nextSegment();
}

void Modulator::holdPrevious()
{
    const int32_t old = segment;
    endValue = depthFactor * params->shape.points[old].y;
    negSlope = 0.0f;
    segment = old - 1;
    remaining = increment * 100.0f;
}

void Modulator::updateRate()
{
    if (params == nullptr || params->version == seenVersion) return;
    seenVersion = params->version;
    increment = float(params->cyclesPerTick * rateFactor);
    if (!params->on)
    {
        fadeLevel = 0.0f;
        fadeStepVoice = 0.0f;
    }
    else if (params->delayTicks <= 0.0f && params->fadeStep >= 1.0f)
    {
        fadeLevel = 1.0f;
    }
}
} // namespace Duzar::Ruzave
