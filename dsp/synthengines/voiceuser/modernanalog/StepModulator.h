#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class vqParameterType;

/** The settings of one 16-step curve modulator, shared by its running states: the raw values of
    its 44 rows (0 preset, 1 sync, 2 speed, 3 continuous speed, 4 speed drift, 5 trigger mode,
    6 smooth, 7 fade, 8 number of steps, 9 repeat mode, 10 loop start, 11 loop end, then per step
    s = 0 … 15 its length at 12 + 2s and its shape at 13 + 2s) and what they mean. */
struct StepModulatorParams
{
    static constexpr int32_t rowCount = 44;
    static constexpr int32_t stepCount = 16;
    static constexpr int32_t shapeCount = 29;

    static constexpr int32_t presetRow = 0;
    static constexpr int32_t syncRow = 1;
    static constexpr int32_t speedRow = 2;
    static constexpr int32_t continuousRow = 3;
    static constexpr int32_t driftRow = 4;
    static constexpr int32_t triggerRow = 5;
    static constexpr int32_t smoothRow = 6;
    static constexpr int32_t fadeRow = 7;
    static constexpr int32_t numStepsRow = 8;
    static constexpr int32_t repeatRow = 9;
    static constexpr int32_t loopStartRow = 10;
    static constexpr int32_t loopEndRow = 11;
    static constexpr int32_t firstStepRow = 12;

    enum TriggerMode : int32_t
    {
        freeMode = 0,
        beatSyncMode = 1,
        firstNoteMode = 2,
        noteMode = 3,
    };

    /** Repeat modes above the counted ones: loop while the note is held, loop for ever. */
    static constexpr int32_t repeatHeld = 20;
    static constexpr int32_t repeatForever = 21;

    /** Stores x as the raw value of row and updates what it drives; rows outside 0 … 43 store
        nothing. Every write counts the change counter up. */
    void setParameter(int32_t row, float x);
    /** The row's type as the block stands: the preset list (named with bankFlag, else lettered)
        for row 0, the speed type by the continuous flag for row 2, the division list or the step
        time for the length rows; null for every other row. */
    const vqParameterType* getParameterType(int32_t row, bool bankFlag) const;
    int32_t triggerMode() const { return trigger; }

    /** The shared type objects, built once at load and read-only afterwards. */
    static const vqParameterType& continuousSpeedType();
    static const vqParameterType& steppedSpeedType();
    static const vqParameterType& divisionType();
    static const vqParameterType& stepTimeType();
    static const vqParameterType& shapeType();
    static const vqParameterType& namedPresetType();
    static const vqParameterType& letteredPresetType();
    /** The length in quarter-note beats of division option i (clamped to the list). */
    static float divisionBeats(int32_t i);
    /** The speed grid value at position i (0 … 20): 1/32 … 32. */
    static float gridSpeed(int32_t i);
    /** The largest grid value not above u; 1 below 1/32, 32 from 32. */
    static float snapSpeed(float u);

    float values[rowCount] = {};
    float stepBeats[stepCount] = {};
    float stepMs[stepCount] = {};
    int32_t stepShape[stepCount] = {};
    int32_t numSteps = 1;
    int32_t loopEnd = 1;
    int32_t loopStart = 1;
    int32_t repeatMode = 0;
    float speed = 1.0f;
    bool continuousSpeed = false;
    bool sync = false;
    int32_t changeCounter = 0;
    int32_t speedCounter = 0;
    int32_t lengthCounter = 0;
    float drift = 0.0f;
    float smoothing = 50.0f;
    float fade = 0.5f;
    int32_t trigger = freeMode;
};

/** One running step modulator, advanced once per control period: the current step's curve at a
    phase that runs 0 … 1 over the step, a loop with its repeat count, drift of the speed,
    one-pole smoothing of the output and a fade in or out after a start. */
struct StepModulator
{
    /** Binds the block and places the pattern by its trigger mode (the song position in beats for
        "Beat-Sync", a random step for "Free" when restart is set, else the first step) at
        controlRate periods per second and tempo; the fade runs unless noFade. Returns the first
        output. */
    float start(const StepModulatorParams* block, bool restart, bool noFade, float controlRate, float tempo,
                double position);
    /** Takes over another state whole, then starts this state's fade from its block. Returns the
        first output. */
    float copyFrom(const StepModulator& other);
    /** One control period at tempo; position is not read. Returns the output. */
    float process(double position, float tempo);
    /** m −1 … 1: up to 33 times faster or slower. */
    void setRateModulation(float m);
    int32_t currentStep() const { return stepIndex; }
    /** The note was released: a "Held" loop ends after its current pass. */
    void release() { released = true; }
    /** Recomputes the beats and milliseconds of steps 1 … E at the block's speed. */
    void updateTotals();
    /** The output without advancing. */
    float output() const { return fadeValue * smoothed; }
    /** The curve of shape (0 … 28) at phase p. */
    static float shapeValue(int32_t shape, float p);

    const StepModulatorParams* params = nullptr;
    int32_t stepIndex = 0;
    float phase = 0.0f;
    float increment = 0.0f;
    float controlRate = 1.0f;
    bool released = false;
    bool stopped = false;
    float smoothed = 0.0f;
    int32_t changeSeen = 0;
    int32_t speedSeen = 0;
    int32_t lengthSeen = 0;
    float currentSpeed = 1.0f;
    bool sync = false;
    float controlPeriod = 1.0f;
    float smoothCoefficient = 1.0f;
    bool fadeActive = false;
    float fadeValue = 1.0f;
    float fadeTarget = 1.0f;
    float fadeStep = 0.0f;
    float rateFactor = 1.0f;
    bool rateChanged = false;
    int32_t repeatCount = 0;
    float totalBeats = 0.0f;
    float totalMs = 0.0f;
    bool noFade = false;
    float tempo = 120.0f;

private:
    float stepIncrement(int32_t step, float u) const;
    float effectiveSpeed() const;
    void updateSmoothCoefficient();
    void setUpFade();
    void placeByPosition(double position);
    float currentShape() const;
};
} // namespace Duzar::Ruzave
