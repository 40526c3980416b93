#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The input the pitch-tracking voices read (the pitch corrector's one, the harmonizer's four):
    the mono sum of each frame, high-passed twice at 25 Hz, in a ring of the newest n samples, and
    a quarter-rate copy of it, averaged over four samples and low-passed twice at 1200 Hz, in a
    ring of n / 4 for the pitch analysis. Both rings are written backwards and carry two guard
    samples past their end. */
class VoiceInputHistory
{
public:
    /** Sizes the rings for n samples (reallocating only when a length changes; set-up time only)
        and sets the filters for the rate. */
    void allocate(int32_t n, float sampleRate);
    /** Empties the rings (when there are any) and the filters; writing starts again at 0. */
    void clear();

    bool hasRings() const { return input != nullptr; }
    float* inputRing() { return input.get(); }
    float* analysisRing() { return analysis.get(); }
    int32_t length() const { return inputLength; }
    int32_t analysisLength() const { return quarterLength; }
    int32_t writeIndex() const { return inputWrite; }
    int32_t analysisWriteIndex() const { return analysisWrite; }

    /** One frame; afterwards writeIndex() and analysisWriteIndex() are the newest places. */
    void push(float left, float right)
    {
        float m = (left + right) * 0.5f;
        // A sample that is not finite would stay in the histories for 0.1 s.
        if (!std::isfinite(m)) m = 0.0f;
        const float c = highPassCoefficient;
        highPass1 += (m - highPass1) * c;
        const float m1 = m - highPass1;
        highPass2 += (m1 - highPass2) * c;
        const float m2 = m1 - highPass2;
        inputWrite = inputWrite <= 0 ? inputLength - 1 : inputWrite - 1;
        input[inputWrite] = m2;
        accumulator[accumulated++] = m2;
        if (accumulated == 4)
        {
            const float c2 = lowPassCoefficient;
            const float s = accumulator[0] + accumulator[1] + accumulator[2] + accumulator[3];
            const float v = std::fabs(s) < 1e-8f ? 0.0f : s * 0.25f;
            lowPass1 += (v - lowPass1) * c2;
            if (std::fabs(lowPass1) < 1e-8f) lowPass1 = 0.0f;
            lowPass2 += (lowPass1 - lowPass2) * c2;
            if (std::fabs(lowPass2) < 1e-8f) lowPass2 = 0.0f;
            analysisWrite = analysisWrite <= 0 ? quarterLength - 1 : analysisWrite - 1;
            analysis[analysisWrite] = lowPass2;
            accumulated = 0;
        }
    }

private:
    std::unique_ptr<float[]> input, analysis;
    int32_t inputLength = 0, quarterLength = 0;
    int32_t inputWrite = 0, analysisWrite = 0;
    float accumulator[4] = {};
    int32_t accumulated = 0;
    float highPass1 = 0.0f, highPass2 = 0.0f, highPassCoefficient = 0.0f;
    float lowPass1 = 0.0f, lowPass2 = 0.0f, lowPassCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave
