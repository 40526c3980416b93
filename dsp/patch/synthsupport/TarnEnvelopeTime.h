#pragma once

#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
/** The synth envelopes' time knob: S seconds at full travel, a quadratic start up to 0.01 S at the
    middle and an exponential above it. Shown in milliseconds below one second. */
class TarnEnvelopeTime : public vqParameterTypeFloat
{
public:
    explicit TarnEnvelopeTime(float scale);

    /** The curve itself, for x in 0 ... 1 (held there), in seconds. */
    static float curve(float scale, float x);

    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
    /** Seconds, or milliseconds when the text carries "ms"; unreadable text keeps current. */
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override { return curve(scale, x); }

    float getScale() const { return scale; }

private:
    float scale;
};

/** The same curve read as a length in sixteenth notes. */
class TarnEnvelopeTimeSync : public TarnEnvelopeTime
{
public:
    using TarnEnvelopeTime::TarnEnvelopeTime;
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
};

/** The library's envelope time types, built once (thread-safely) by the first caller and never
    written afterwards. */
struct EnvelopeTimeTypes
{
    EnvelopeTimeTypes();

    TarnEnvelopeTime seconds100; ///< stage times
    TarnEnvelopeTime seconds30;
    TarnEnvelopeTime seconds5; ///< pre-delay
    TarnEnvelopeTimeSync sixteenths800;
};

const EnvelopeTimeTypes& envelopeTimeTypes();
} // namespace Duzar::Ruzave
