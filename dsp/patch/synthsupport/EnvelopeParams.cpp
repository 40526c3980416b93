/*
 * Turns normalised parameter values into the stage records, velocity settings and tick counts that
 * an engine's voices share. setParameter decodes one index, stores the result and raises the
 * version; timeFor later converts a time into ticks at the current time scale. The delay is
 * converted when it is set, so the time scale has to be in place before it.
 */
#include "dsp/patch/synthsupport/EnvelopeParams.h"

#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
EnvelopeParams::EnvelopeParams()
{
    stages[attack] = {0.0f, 0.0f, 0.5f, 1.0f};
    stages[hold] = {0.0f, 0.0f, 0.0f, 1.0f};
    stages[decay] = {0.5f, 0.0f, 0.0f, 0.5f};
    stages[sustain] = {0.0f, 0.0f, 0.0f, -1.0f};
    stages[release] = {0.1f, 0.0f, 0.0f, 0.0f};
    stages[fadeOut] = {0.05f, 0.0f, 0.0f, 0.0f};
}

float EnvelopeParams::timeFor(float x)
{
    const float t = std::min(1.0f, std::max(minTimeOverride, x));
    // The pending minimum serves a single read, so it has to be set right before the stage it is
    // meant for.
    minTimeOverride = 0.0f;
    return timeScale * TarnEnvelopeTime::curve(100.0f, t);
}

float EnvelopeParams::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= parameterCount) return x;
    ++version;
    // The four timed stages in the order their groups of parameters come.
    static constexpr int32_t timedStage[4] = {attack, hold, decay, release};
    // Index 10 comes in as its group's first index, 9, and gives (9 - 1) / 4 = 2, the decay.
    auto stageOf = [](int32_t first) { return first == 14 ? 3 : (first - 1) / 4; };
    switch (index)
    {
    case 0:
        return initLevel = x * x;
    case 1:
    case 5:
    case 9:
    case 14:
        return stages[timedStage[stageOf(index)]].time = x;
    case 2:
    case 6:
    case 10:
    case 15:
        return stages[timedStage[stageOf(index - 1)]].vel = 1.0f - 2.0f * x;
    case 3:
    case 7:
    case 11:
    case 16:
        return stages[timedStage[stageOf(index - 2)]].curve = x;
    case 4:
    case 8:
        return stages[timedStage[stageOf(index - 3)]].level = x * x;
    case 12:
        return sustainLevel = x;
    case 13:
        return sustainVel = 1.0f - 2.0f * x;
    case 17:
        return releaseKey = 1.0f - 2.0f * x;
    case 18:
        return keytrack = 1.0f - 2.0f * x;
    case 19:
        velSensExponent = -11.0524f * x * x;
        velSensMin = std::exp(velSensExponent);
        return velSensExponent;
    case 20:
        // 5.9 instead of 6 keeps x = 1 at curve 5; x = 0.5 gives 2.95, so 2.
        velCurve = int32_t(5.9f * std::clamp(x, 0.0f, 1.0f));
        return float(velCurve);
    case 21:
        sync = x >= 0.5f;
        return sync ? 1.0f : 0.0f;
    case 24:
        return stages[fadeOut].time = 0.5f * x;
    case 26:
    {
        EnvelopeStage& fade = stages[sustain];
        // The distance from the nearer end sets the time: 0.25 fades down and 0.75 up, both with
        // time 0.5. Velocity and curve are copied from the decay as it stands now, so a later
        // decay change does not reach the fade, and index 27 has to come after this one to last.
        if (x > 0.49f && x < 0.51f)
            fade = {0.0f, 0.0f, 0.0f, -1.0f};
        else
            fade = {2.0f * (x > 0.5f ? 1.0f - x : x), stages[decay].vel, stages[decay].curve,
                    x > 0.5f ? 1.0f : 0.0f};
        return x;
    }
    case 27:
        return stages[sustain].curve = x;
    case 28:
        return delayTicks = TarnEnvelopeTime::curve(5.0f, x) * timeScale;
    default:
        return x;
    }
}
} // namespace Duzar::Ruzave
