#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** One row of the modulation matrix as the engine stores it. */
struct ModernAnalogMatrixRow
{
    float depth = 0.0f;
    int32_t source = 0;
    int32_t destination = 0;
    int32_t kind = 0;
    /** 2 for a macro control source, 1 for the bipolar ones ("Slope", the LFOs), else 0. */
    int32_t controlMode = 0;
    int32_t controlSource = 0;
    float controlAmount = 0.0f;
    bool on = false;
};

/** One controller route: wheel, aftertouch, MPE pressure or MPE timbre. */
struct ModernAnalogRoute
{
    bool on = false;
    int32_t type = 2;
    float depth = 0.0f;
};

/** The modern analogue engine's modulation matrix and controller routes: forty rows in two banks
    of twenty, six group switches and four routes, with the change counter that tells voices to
    recompute which rows are active. Plain values written by the engine's parameter handling. */
class ModernAnalogMatrix
{
public:
    static constexpr int32_t rowCount = 40;
    static constexpr int32_t sourceCount = 33;
    static constexpr int32_t controlSourceCount = 18;
    static constexpr int32_t destinationCount = 69;
    static constexpr int32_t routeCount = 4;
    enum Route : int32_t
    {
        routeWheel = 0,
        routeAftertouch = 1,
        routePressure = 2,
        routeTimbre = 3
    };
    enum Source : int32_t
    {
        sourceNone = 0,
        sourceMacro1 = 1,
        sourceEnv1 = 5,
        sourceSlope = 8,
        sourceLfo1 = 10,
        sourceWheel = 20,
        sourceSeqControl1 = 28,
        sourceSeqNote = 30
    };
    enum Destination : int32_t
    {
        destinationAmp = 1,
        destinationPan = 2,
        destinationPitch = 3,
        destinationUnisonDelay = 6,
        destinationCutoff = 7,
        destinationCutoff2 = 9,
        destinationLfo1Rate = 17,
        destinationMod2Rate = 20,
        destinationRand2Rate = 22,
        destinationOsc1Pitch = 23,
        destinationOsc1P1 = 24,
        destinationOsc1P4 = 27,
        destinationOsc2Pitch = 30,
        destinationOsc2P1 = 31,
        destinationOsc1Mix = 38,
        destinationFeedbackMix = 44,
        destinationFilt1Mix = 53,
        destinationFilt2Mix = 54,
        destinationPostMix = 57,
        destinationEnv1Attack = 58,
        destinationEnv1Decay = 59,
        destinationEnv2Attack = 61,
        destinationEnv3Attack = 64,
        destinationEnv1Delay = 67,
        destinationEnv3Delay = 68
    };

    /** sign(2x − 1) × |2x − 1|^2.5: fine control near the centre, full reach at the ends. */
    static float depthOf(float x);
    /** The one operation every row and route applies to its destination value x. */
    static float combine(int32_t kind, float x, float d, float s);
    /** The combine kind of a row of bank 0 or 1 from its destination and source, under the two
        oscillators' shapes. */
    static int32_t kindFor(int32_t bank, int32_t destination, int32_t source, bool osc1Electric,
                           bool osc2Electric);
    /** The source list index that control source k reads. */
    static int32_t controlSourceToSource(int32_t k);
    /** A row's amount h from its depth, control mode and amount, and the control value w. */
    static float rowAmount(const ModernAnalogMatrixRow& row, float w);
    /** Whether rows of this source and destination apply once, at the voice's start. */
    static bool appliesAtStart(int32_t source, int32_t destination);

    /** Takes the normalised value x and option index option of a matrix or route row (table
        indexes 255 … 506 and 514 … 519); false for other indexes. */
    bool apply(int32_t index, float x, int32_t option, bool osc1Electric, bool osc2Electric);
    /** Recomputes every row's kind, after an oscillator changed to or from "Electric". */
    void refreshKinds(bool osc1Electric, bool osc2Electric);

    const ModernAnalogMatrixRow& row(int32_t r) const { return rows[r]; }
    bool groupOn(int32_t g) const { return groups[g]; }
    /** Whether row r is switched on with its group and has a source and a destination. */
    bool isActive(int32_t r) const;
    const ModernAnalogRoute& route(int32_t i) const { return routes[i]; }
    /** Moves on every change of an on switch, group switch, source, destination or control
        source; voices recompute their active rows when it differs from what they saw. */
    int32_t changeCounter() const { return counter; }
    void resetChangeCounter() { counter = 0; }

private:
    ModernAnalogMatrixRow rows[rowCount];
    bool groups[6] = {};
    ModernAnalogRoute routes[routeCount];
    int32_t counter = 0;
};
} // namespace Duzar::Ruzave
