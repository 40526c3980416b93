#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One row of the modulation matrix: a source, shaped by a second source or an operator, sent to a
    voice destination with a signed amount. */
struct ModMatrixRow
{
    /** The time of the timed operators: 0.01 ... 100 s on an exponential curve, "inf" from 0.99 on
        (they stand still there). */
    class vqParameterTypeExpInf : public vqParameterTypeExp
    {
    public:
        vqParameterTypeExpInf();
        ~vqParameterTypeExpInf() override = default;
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    /** A natural-log frequency ratio: ln 2 (an octave) at 1, the same down at 0. */
    static float pitchDepth(float x);
    /** e = 2x - 1 as 3.80045 (e + sign(e) e^4): 7.6009 at 1. */
    static float cutoffDepth(float x);
    static float bipolar(float x) { return 2.0f * x - 1.0f; }

    int32_t source = 0;
    int32_t modifier = 0;
    float modifierParam = 0.5f;
    int32_t destination = 0;
    float depth = 0.0f;
    int32_t mode = 0;
    float amount = 0.5f;
};

/** One voice's binding of one active row: the kernel run each tick with its inputs, output and
    state. A record without a kernel adds source times depth (shaped by the second source). */
struct ModOperator
{
    using Kernel = void (*)(ModOperator&);

    Kernel kernel = nullptr;
    const float* s = nullptr;
    /** The second source; without one, the shared zero (not a field of the record, which a copy of
        the record would still point into). */
    const float* m = &noSecondSource;
    static constexpr float noSecondSource = 0.0f;
    float k = 0.0f;
    float d = 0.0f;
    /** The destination's accumulator; null for a record that is not bound. */
    float* out = nullptr;
    float a = 0.0f;
    float b = 0.0f;
    float o = 0.0f;
};

/** The modulation matrix of a synth engine: 16 rows (80 parameters, five a row) shared by every
    voice. Each voice binds the active rows to ModOperator records and runs them once per tick. */
class ModMatrix
{
public:
    static constexpr int32_t rowCount = 16;
    static constexpr int32_t parameterCount = 5 * rowCount;
    static constexpr int32_t sourceCount = 33;
    static constexpr int32_t modifierCount = 51;
    static constexpr int32_t destinationCount = 19;
    /** Codes from destinationCount up to this are an engine's own destinations (the generic
        part asks the engine for their cells). */
    static constexpr int32_t maxDestinationCode = 255;
    /** The first operator code of the modifier list ("Switch"). */
    static constexpr int32_t firstOperator = 33;

    enum Operator : int32_t
    {
        opSwitch = 33,
        opOffset,
        opScale,
        opClipPlus,
        opClipMinus,
        opDrive,
        opWrap,
        opXFade,
        opCurve,
        opExp,
        opQuantize,
        opSampleHold,
        opDrift,
        opFadeIn,
        opFadeOut,
        opLag,
        opSmooth,
        opPeakHold,
    };
    enum Destination : int32_t
    {
        destNone = 0,
        destDelay,
        destPitch,
        destCutoff,
        destReso,
        destAmp,
        destPan,
        destLfo3Rate = 15,
        destLfo4Rate = 16,
    };
    /** Amplitude modes an engine gives its own fixed routes. */
    static constexpr int32_t routeMode3 = 3;
    static constexpr int32_t routeMode4 = 4;

    ModMatrix();

    /** Sets parameter index (0 ... 79): per row the source, modifier and destination take value (an
        index on their lists), the modifier's parameter and the amount take x. An index or a code
        outside its list changes nothing. */
    void setParameter(int32_t index, int32_t value, float x);
    /** The type of parameter index, by the row's current modifier and destination; null outside
        0 ... 79. */
    const vqParameterType* getParameterType(int32_t index) const;

    /** This matrix's control rate (ticks per second) for its timed operators. */
    void setControlRate(float ticksPerSecond);
    float getControlRate() const { return controlRate; }
    /** Per-tick step of a full ramp in 0.01 x 10000^p seconds; 0 (standing still) above 0.99. */
    float rateOf(float p) const;
    /** The smoothing coefficient of p; 0 above 0.99. */
    float smoothingOf(float p) const;

    /** 0 unipolar, 1 bipolar, 2 centred; 0 for codes outside the source list. */
    static int32_t polarity(int32_t code);
    /** The depth of amount x for a destination. */
    static float depthFor(int32_t destination, float x);

    /** Binds row to a voice's record: its source value, second-source value (ignored for operators
        and rows without one), and destination accumulator. Re-binding the same operator keeps its
        state; an unused row leaves the record unbound. */
    void bind(int32_t row, ModOperator& record, const float* source, const float* second,
              float* destination) const;
    /** Binds one of an engine's fixed amplitude routes (routeMode3 or routeMode4) with its parameter
        p, depth e and second value m. */
    static void bindRoute(ModOperator& record, int32_t mode, float p, float e, const float* source,
                          const float* second, float* destination);
    /** One tick of a voice: every record in row order. */
    static void run(ModOperator* records, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            ModOperator& r = records[i];
            if (r.out == nullptr) continue;
            if (r.kernel != nullptr)
                r.kernel(r);
            else
                *r.out += *r.s * (r.k * *r.m + r.d);
        }
    }

    ModMatrixRow rows[rowCount];
    int32_t activeRows = 0;
    int32_t version = 0;

private:
    void updateMode(ModMatrixRow& row) const;

    // Per matrix: two engines preparing at different control rates each keep their own timing.
    float controlRate = 1378.125f;
    float logRate = -2.6f;
};
} // namespace Duzar::Ruzave
