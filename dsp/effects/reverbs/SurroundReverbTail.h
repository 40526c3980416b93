#pragma once

#include "dsp/foundation/ReverbCoreControls.h"
#include "dsp/foundation/SixLineDiffuser.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One line of the surround tail: six allpass stages sharing one write position, with the output
    of the third stage kept as the early tap. */
using SurroundDiffuserLine = SixLineDiffuser;

/** The late reverberation of the 5.1 reverb: five lines of six allpass stages, one per reverb
    path (L, R, C, Ls, Rs), closed into a loop through a fixed sum/difference matrix with a
    three-band feedback (full, low and high band). Size and density changes made while live wait
    for a fade of the tail to silence and back (ReverbCoreControls); nothing else moves the line
    lengths. All controls are normalised (0 … 1; crossovers with 1 = Nyquist). */
class SurroundReverbTail : public ReverbCoreControls<SurroundReverbTail>
{
public:
    static constexpr int32_t lineCount = 5;

    SurroundReverbTail();

    /** Sizes the lines for the largest room at this rate (at least 32000 Hz), empties them and
        puts every control back to its default. Set-up time only. */
    void setSampleRate(float sampleRate);

    void setSize(float x) { setRoomSize(x); }
    /** The normalised "Rev Time": a loop gain of 0.7 × x. */
    void setDecay(float x) { setTime(x); }
    /** Bipolar: 0.5 is neutral, 0 removes the band's feedback, 1 raises it to 0.7. */
    void setDecayLow(float x) { setTimeLow(x); }
    void setDecayHigh(float x) { setTimeHigh(x); }
    /** 0: only the line ends; 1: only the early taps. */
    void setAmbience(float x);
    void setLowCrossover(float normalisedFrequency);
    void setHighCrossover(float normalisedFrequency);

    /** Five paths in place: each array is the input and the output of its path. */
    void process(float* path0, float* path1, float* path2, float* path3, float* path4, int32_t frames);

    const SurroundDiffuserLine& getLine(int32_t n) const { return lines[n]; }
    float getEarlyWeight() const { return earlyWeight; }
    float getEndWeight() const { return endWeight; }
    float getLowCoefficient() const { return lowCoefficient; }
    float getLowGain() const { return lowGain; }
    float getHighCoefficient() const { return highCoefficient; }
    float getHighGain() const { return highGain; }

private:
    friend class ReverbCoreControls<SurroundReverbTail>;
    void applyDensity();
    void applyRoomSize();

    float earlyWeight = 0.70625f, endWeight = 0.70625f;
    SurroundDiffuserLine lines[lineCount];
    float lowX1[lineCount] = {}, lowY1[lineCount] = {};
    float lowCoefficient = 0.0f, lowGain = 0.0f;
    float highX1[lineCount] = {}, highY1[lineCount] = {};
    float highCoefficient = 0.0f, highGain = 0.0f;
    float endOutputs[lineCount] = {};
};
} // namespace Duzar::Ruzave
