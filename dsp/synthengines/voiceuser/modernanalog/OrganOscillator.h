#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Eight sine partials (ratios 1, 1.5, 2, 3, 4, 5, 6, 8) with drawbar-style levels, a window of
    partials opened from below and above, and a decaying percussion on the second or third
    harmonic. */
class OrganOscillator
{
public:
    static constexpr int32_t partials = 8;

    void prepare(float sampleRate);
    /** P1 fundamental, P2/P3/P4 the partials' drawbars, P5 partial window, P6 percussion (none at
        0.5, on ratio 2 below, on ratio 3 above), all 0 … 1. A restart clears the phases, lets the
        next control step take its levels at once and strikes the percussion. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6);
    /** One sample at F (Hz). */
    float render(float frequency);

    /** Partial j's level (0 the fundamental) and the percussion envelope, for tests. */
    float level(int32_t j) const { return levels[j]; }
    float percussionEnvelope() const { return envelope; }

private:
    void controlStep(float frequency);

    float phases[partials] = {};
    /** levels[0] the fundamental's. */
    float levels[partials] = {};
    float increments[partials] = {};
    int32_t controlPeriod = 8;
    int32_t countdown = 1;
    float normalisedFrequency = 0.0f;
    float fundamental = 0.0f;
    float drawbar2 = 0.0f;
    float drawbar3 = 0.0f;
    float drawbar4 = 0.0f;
    bool first = true;
    float upperTarget = 7.5f;
    float upper = 7.5f;
    float lowerTarget = 7.5f;
    float lower = 7.5f;
    float envelope = 1.0f;
    float percussion = 0.0f;
    float scale = 1.0f;
    int32_t percussionPartial = 2;
    float percussionDecay = 1.0f;
    float sampleRate = 48000.0f;
    float smoothing = 0.0f;
};
} // namespace Duzar::Ruzave
