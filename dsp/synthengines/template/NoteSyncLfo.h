#pragma once

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
class vqParameterType;
class vqParameterTypeLfoRate;
class vqParameterTypeString;
class vqParameterTypePlenumLFOFade;

/** The settings one LFO of an engine shares with every state that follows it: the five normalised
    values as written (0 sync, 1 rate, 2 shape, 3 trigger mode, 4 fade) and what they mean. */
struct NoteSyncLfoParams
{
    static constexpr int32_t syncIndex = 0;
    static constexpr int32_t rateIndex = 1;
    static constexpr int32_t shapeIndex = 2;
    static constexpr int32_t modeIndex = 3;
    static constexpr int32_t fadeIndex = 4;

    enum Mode : int32_t
    {
        freeMode = 0,
        beatSyncMode = 1,
        firstNoteMode = 2,
        noteMode = 3,
    };

    enum Shape : int32_t
    {
        sine = 0,
        triangle = 1,
        square = 2,
        rampUp = 3,
        rampDown = 4,
    };

    /** Stores value as values[index] and updates what it drives; other indexes change nothing. */
    void setParameter(int32_t index, float value);
    /** Recomputes the free rate and the synced division from values[1]. */
    void updateRate();
    int32_t getMode() const { return mode; }
    /** The rate's type as sync stands (division list or hertz) for index 1; null for any other. */
    const vqParameterType* getParameterType(int32_t index) const;

    /** The shared type objects, built once at load and read-only afterwards. */
    static const vqParameterTypeLfoRate& freeRateType();   ///< 0.01 … 60 Hz
    static const vqParameterTypeString& divisionType();    ///< "8/4" … "1/64", 23 options
    static const vqParameterTypeString& modeType();        ///< "Free|Beat-Sync|First Note|Note"
    static const vqParameterTypePlenumLFOFade& fadeType(); ///< fade in above 0.5, out below
    static const vqParameterTypeString& shapeType();       ///< "Sine|Triangle|Square|Ramp Up|Ramp Down"
    /** The cycle length in beats of division option i (clamped to the list). */
    static float divisionBeats(int32_t i);

    // The rate value starts at 0 (its slowest rate, the longest division) and the fade at "No
    // Fade"; the owner writes all five values before any state uses the block.
    float values[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    bool syncOn = false;
    int32_t mode = freeMode;
    float fade = 0.5f;
    float rateHz = 0.01f;
    float division = 16.0f;
    int32_t shape = sine;
};

/** One running LFO: a phase that follows its block's rate or tempo division, a shape, and a depth
    that fades in or out after each start. Meaningless until start or copyFrom has run. */
struct NoteSyncLfo
{
    /** Begins a cycle of its own: the phase by the block's trigger mode (the song position in
        beats for "Beat-Sync", a random phase for "Free" when randomise is set, else 0) and the
        depth's fade unless noFade. Returns the first output. */
    float start(const NoteSyncLfoParams* block, bool randomise, bool noFade, float sampleRate, float tempo,
                float position);

    /** Advances one sample at tempo (beats per minute) and returns the output. */
    float process(float tempo)
    {
        const float inc = sync ? tempo * (1.0f / 60.0f) / params->division * samplePeriod * rateFactor
                               : params->rateHz * samplePeriod * rateFactor;
        if (fading)
        {
            level += levelStep;
            if (std::fabs(levelStep) > std::fabs(level - targetLevel))
            {
                fading = false;
                level = targetLevel;
            }
        }
        else
        {
            level = targetLevel;
        }
        phase += inc;
        // A phase landing exactly on 1 stays there for this sample.
        if (phase > 1.0f) phase -= 1.0f;
        value = shapeValue(phase);
        return value * level;
    }

    /** Takes over another state's cycle and restarts the depth's fade from the block's setting.
        Returns the first output. */
    float copyFrom(const NoteSyncLfo& other);

    /** amount −1 … 1: up to 32 times slower or faster, in musical steps while synced. */
    void setRateModulation(float amount);

    /** The raw shape (−1 … 1) at a phase for the block's current shape. */
    float shapeValue(float p) const
    {
        switch (params->shape)
        {
        case NoteSyncLfoParams::triangle:
            return p < 0.5f ? 4.0f * p - 1.0f : -4.0f * (p - 0.5f) + 1.0f;
        case NoteSyncLfoParams::square:
            return p < 0.5f ? -1.0f : 1.0f;
        case NoteSyncLfoParams::rampUp:
            return 2.0f * p - 1.0f;
        case NoteSyncLfoParams::rampDown:
            return 1.0f - 2.0f * p;
        default:
        {
            // An odd quintic through 0 at both ends and ±1 at the quarters, close to a sine
            // at a fraction of its cost.
            const float l = 2.0f * p - 1.0f;
            const float l2 = l * l;
            return 3.047619f * (l - 1.5f * l2 * l + 0.5f * l2 * l2 * l);
        }
        }
    }

    const NoteSyncLfoParams* params = nullptr;
    float value = 0.0f;
    bool sync = false;
    float samplePeriod = 0.0f;
    bool fading = false;
    float level = 1.0f;
    float targetLevel = 1.0f;
    float levelStep = 0.0f;
    float phase = 0.0f;
    float rateFactor = 1.0f;

private:
    void startFade(bool noFade);
};
} // namespace Duzar::Ruzave
