#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class vqParameterType;
class vqParameterTypeExp;
class vqParameterTypeString;
class vqParameterTypePlenumLFOFade;

/** The settings of one random generator, shared by its running states: the seven raw values (0
    mode, 1 polarity, 2 rate, 3 drift, 4 decay, 5 fade, 6 smooth) and what they mean. */
struct TimeSyncLfoParams
{
    static constexpr int32_t modeIndex = 0;
    static constexpr int32_t polarityIndex = 1;
    static constexpr int32_t rateIndex = 2;
    static constexpr int32_t driftIndex = 3;
    static constexpr int32_t decayIndex = 4;
    static constexpr int32_t fadeIndex = 5;
    static constexpr int32_t smoothIndex = 6;

    enum Mode : int32_t
    {
        timeMode = 0,
        syncMode = 1,
        beatSyncMode = 2,
        noteMode = 3,
    };

    enum Polarity : int32_t
    {
        bipolar = 0,
        up = 1,
        down = 2,
    };

    /** Stores x as the raw value of index and updates what it drives; returns x. Every write
        advances the version, a rate write also the rate changes. Indexes beyond 0 … 6 store
        nothing. */
    float setParameter(int32_t index, float x);
    /** The rate's type for index 2 as the mode stands (division list or milliseconds); null for
        any other index. */
    const vqParameterType* getParameterType(int32_t index) const;
    bool isNoteMode() const { return mode == noteMode; }

    /** The shared type objects, built once at load and read-only afterwards. */
    static const vqParameterTypeString& modeType();        ///< "Time|Sync|Beat-Sync|Note"
    static const vqParameterTypeString& polarityType();    ///< "Bipolar|Up|Down"
    static const vqParameterTypePlenumLFOFade& fadeType(); ///< fade in above 0.5, out below
    static const vqParameterTypeString& divisionType();    ///< "8/4" … "1/64", 23 options
    static const vqParameterTypeExp& timeType();           ///< 50000 ms at 0 … 10 ms at 1
    /** The length in quarter-note beats of division option i (clamped to the list). */
    static float divisionBeats(int32_t i);

    // Until the owner writes its values the block describes raw values of 0 (the longest rate,
    // full smoothing and decay speed), with the fade at "No Fade".
    float values[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f};
    int32_t mode = timeMode;
    float drift = 0.0f;
    float smoothFrequency = 50.0f;
    float fade = 0.5f;
    float decayFrequency = 50.0f;
    int32_t version = 0;
    int32_t rateChanges = 0;
    float syncLength = 8.0f;
    float timeMs = 50000.0f;
    int32_t polarity = bipolar;
};

/** One running random generator, advanced once per control step: a value drawn by the block's
    polarity and renewed by time, tempo division, the song's beat grid or only at the start, that
    drifts in rate, decays toward 0, is smoothed, and fades in or out after the start. */
struct TimeSyncLfo
{
    /** Binds the block and draws the first value at controlRate steps per second and tempo (beats
        per minute); the fade runs unless noFade. Returns the first output. */
    float start(const TimeSyncLfoParams* block, bool noFade, float controlRate, float tempo);
    /** One control step at song position (beats) and tempo; returns the output. */
    float tick(float position, float tempo);
    /** m −1 … 1: up to 32 times slower or faster, in musical steps in Sync and Beat-Sync. */
    void setRateModulation(float m);
    /** The output without advancing. */
    float output() const { return fadeLevel * value; }
    /** Takes over another state (with its fade; the no-fade flag cleared); returns its output. */
    float copyFrom(const TimeSyncLfo& other);

    const TimeSyncLfoParams* params = nullptr;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    float controlRate = 0.0f;
    float beatsPerStep = 0.0f;
    float value = 0.0f;
    float target = 0.0f;
    float decayingTarget = 0.0f;
    float controlPeriod = 0.0f;
    float smoothCoefficient = 1.0f;
    float decayCoefficient = 1.0f;
    float decayFrequencySeen = 0.0f;
    bool fading = false;
    float fadeLevel = 1.0f;
    float fadeTarget = 1.0f;
    float fadeStep = 0.0f;
    float smoothFrequencySeen = 0.0f;
    float rateFactor = 1.0f;
    float syncFactor = 1.0f;
    float syncLength = 1.0f;
    int32_t rateChangesSeen = 0;
    int32_t modeSeen = 0;
    bool noFade = false;
    float rateMultiplier = 1.0f;

private:
    void draw();
    void updateSmoothCoefficient();
    void updateDecayCoefficient();
    /** Moves the rate factor by a random amount of up to scale × drift, pulled back toward 1. */
    void driftRate(float scale);
};
} // namespace Duzar::Ruzave
