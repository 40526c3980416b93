#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Two sine modulators in parallel modulate the phase of a sine carrier; the smoothed carrier
    feeds back into both modulators. The modulators follow the played frequency by ratios from a
    table of musical plateaus, or sit at fixed frequencies, or anything between. Phases are 32-bit
    integers: one cycle is 2^32. */
class ThreeOpFmOscillator
{
public:
    void prepare(float sampleRate, float initialPhase);
    /** P1 ratio or fixed frequency of modulator 1, P2 its index, P3 and P4 the same for
        modulator 2, P5 feedback, P6 ratio (1) or fixed (0) blend, all 0 … 1; f0 the note's start
        frequency (Hz), which sets the indices' level factor at a restart. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6,
                       float startFrequency);
    /** One sample at F (Hz). */
    float render(float frequency);

    float levelFactor() const { return level; }
    float ratio1Target() const { return ratio1Target_; }
    float ratio2Target() const { return ratio2Target_; }
    /** The modulators' last increments in cycles a sample, and the carrier's phase. */
    float modulator1Increment() const { return lastM1; }
    float modulator2Increment() const { return lastM2; }
    uint32_t carrierPhase() const { return carrier; }

    /** The ratio table read at a real index y in 0 … 128 (semitones). */
    static float ratioSemitones(float y);

private:
    uint32_t carrier = 0;
    uint32_t modulator1 = 0;
    uint32_t modulator2 = 0;
    float feedbackMemory = 0.0f;
    float sampleRate = 48000.0f;
    float ratio1Target_ = 1.0f, ratio1 = 1.0f;
    float ratio2Target_ = 4.0f, ratio2 = 4.0f;
    float index1Target = 0.0f, index1 = 0.0f;
    float index2Target = 0.0f, index2 = 0.0f;
    float feedbackTarget = 0.0f, feedback = 0.0f;
    float fixed1 = 20.0f;
    float fixed2 = 80.0f;
    float blend = 1.0f;
    float level = 1.0f;
    float smoothing = 0.0f;
    float memoryCoefficient = 0.0f;
    float lastM1 = 0.0f;
    float lastM2 = 0.0f;
};
} // namespace Duzar::Ruzave
