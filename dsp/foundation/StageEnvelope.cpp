#include "dsp/foundation/StageEnvelope.h"

namespace Duzar::Ruzave::FM6
{
namespace
{
// After a release the envelope rests at 0 by repeating flat segments of this many ticks.
constexpr std::int64_t restLength = 64;
} // namespace

void StageEnvelope::setSegment(std::int64_t length, float segmentTarget, float curveFactor)
{
    target = segmentTarget;
    if (length > 0)
    {
        step = (segmentTarget - level) / static_cast<float>(length);
        remaining = length;
    }
    else
    {
        // Remaining 0 still yields one value, the target itself, before the stage moves on.
        level = segmentTarget;
        step = 0.0f;
        remaining = 0;
    }
    curve = curveFactor;
}

void StageEnvelope::restart()
{
    level = 0.0f;
    target = 0.0f;
    step = 0.0f;
    remaining = 0;
    if (delayLength != 0)
    {
        stage = delayStage;
        curve = 1.0f;
        // Target and step are 0 here, so the delay yields 0 for delayLength + 1 ticks.
        remaining = delayLength;
    }
    else
    {
        stage = attackStage;
        setSegment(attackLength, 1.0f, attackCurve);
    }
}

void StageEnvelope::trigger()
{
    gate = true;
    restart();
}

void StageEnvelope::release()
{
    if (mode != oneShotMode)
    {
        stage = releaseStage;
        setSegment(releaseLength, 0.0f, releaseCurve);
    }
    gate = false;
}

void StageEnvelope::releaseOver(std::int32_t ticks)
{
    stage = releaseStage;
    setSegment(ticks, 0.0f, 1.0f);
    gate = false;
}

void StageEnvelope::advanceStage()
{
    switch (stage)
    {
    case delayStage:
        stage = attackStage;
        setSegment(attackLength, 1.0f, attackCurve);
        break;
    case attackStage:
        stage = decay1Stage;
        setSegment(decay1Length, decay1Level, decay1Curve);
        break;
    case decay1Stage:
        stage = decay2Stage;
        setSegment(decay2Length, sustainLevel, decay2Curve);
        break;
    case decay2Stage:
        if (mode == sustainMode)
        {
            stage = sustainStage;
            target = sustainLevel;
            step = (sustainLevel - level) * 0.5f;
            remaining = 2;
            curve = 1.0f;
        }
        else
        {
            stage = releaseStage;
            setSegment(releaseLength, 0.0f, releaseCurve);
        }
        break;
    case sustainStage:
        break;
    default:
        if (mode == loopMode && gate)
            restart();
        else
            setSegment(restLength, 0.0f, 1.0f);
        break;
    }
}
} // namespace Duzar::Ruzave::FM6
