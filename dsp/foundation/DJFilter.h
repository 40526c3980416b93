#pragma once

#include "dsp/foundation/DJFilterSection.h"
#include "dsp/foundation/SnappingSmoother.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The one-knob filter of the DJ-style effects: below the middle of the knob a resonant low-pass
    closes, above it a resonant high-pass opens, and a narrow dead band around the middle bypasses the
    filter. Cutoff moves are swept in steps over 0.1 s, changes between low-pass and high-pass crossfade
    the two sections, and the output is muted when the low-pass is fully closed (or the high-pass fully
    open) unless the owner keeps the sound at the ends. */
class DJFilter
{
public:
    static constexpr int cutoffCount = 128;
    static constexpr int qCount = 16;
    /** Cutoffs in Hz: 60 Hz to 18222 Hz in 127 equal ratios, then 20000 Hz. */
    static const float cutoffTable[cutoffCount];
    /** Resonance quality factors from 0.7 to 3.0. */
    static const float qTable[qCount];

    DJFilter();

    /** Bypassed, high-pass at 60 Hz, dry; the owner then sets its resonance, bypass and mode. */
    void setSampleRate(float sr);
    /** The knob, 0 ... 1: low-pass below 0.495, high-pass above 0.505, bypass between. */
    void setPosition(float x);
    /** The resonance, 0 ... 1; the active section takes it at once. */
    void setResonance(float x);
    /** Fades the filtered signal out (true) or in (false). */
    void setBypassed(bool flag);
    /** Nonzero: never mute at the ends of the range. */
    void setMode(int word);

    /** Two channels; the outputs may be the inputs. */
    void process(const float* const* inputs, float* const* outputs, std::int64_t frames);

    void designLowPassSection();
    void designHighPassSection();
    /** Sets the output level's target from the cutoff in use. */
    void updateOutputGain();
    /** Both sections while the crossfade between them runs, else the section of the mode. */
    void selectProcessPath();
    /** The entry of table nearest to x (0 ... 1) in count steps. */
    static float lookupTable(const float* table, int count, float x)
    {
        // Knob values outside 0 ... 1 (and NaN) read the nearest end instead of memory around the table.
        const float scaled = static_cast<float>(count - 1) * x + 0.5f;
        if (!(scaled >= 1.0f)) return table[0];
        if (scaled >= static_cast<float>(count - 1)) return table[count - 1];
        return table[static_cast<int>(scaled)];
    }
    void setHighPassPosition(float x);
    void setLowPassPosition(float x);
    void enterDeadBand();

    float lowPassCutoffHz() const { return lowPassCutoff; }
    float highPassCutoffHz() const { return highPassCutoff; }
    float resonanceQ() const { return q; }
    float outputLevel() const { return outputGain.current(); }
    float outputLevelTarget() const { return outputGain.target(); }
    float wet() const { return wetMix.current(); }
    float sectionBlendValue() const { return sectionBlend.current(); }
    bool isBypassed() const { return bypassed; }
    bool isLowPassMode() const { return lowPassMode; }
    bool isSweeping() const { return lowPassStepsLeft >= 0 || highPassStepsLeft >= 0; }

private:
    using ProcessPath = float (DJFilter::*)(int channel, float x);
    float highPassPath(int channel, float x);
    float lowPassPath(int channel, float x);
    float bothSectionsPath(int channel, float x);
    float runProcessPath(int channel, float x);
    void choosePath();
    void advanceHighPassSweep();
    void advanceLowPassSweep();
    void update();
    void designSection(DJFilterSection& section, float cutoff, bool highPass);

    bool bypassed = true;
    SnappingSmoother wetMix;
    SnappingSmoother outputGain;
    ProcessPath processPath = &DJFilter::highPassPath;
    SnappingSmoother sectionBlend;
    bool lowPassMode = false;
    float highPassPosition = 0.0f, highPassTarget = 0.0f, highPassStep = 0.0f;
    std::int64_t highPassStepsLeft = 0;
    float lowPassPosition = 0.0f, lowPassTarget = 0.0f, lowPassStep = 0.0f;
    std::int64_t lowPassStepsLeft = 0;
    std::int64_t sweepSteps = 0;
    float lowPassCutoff = 0.0f, highPassCutoff = 0.0f;
    bool capped = false;
    float q = 0.7f;
    DJFilterSection lowPassSection, highPassSection;
    int keepSoundAtEnds = 0;
    float sampleRate = 0.0f;
};
} // namespace Duzar::Ruzave
