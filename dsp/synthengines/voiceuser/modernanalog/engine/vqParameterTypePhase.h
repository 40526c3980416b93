#pragma once

#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
/** An oscillator's start phase, 0 … 1: "Random" above 0.99, else degrees, with 0.99 reading as
    360 degrees. */
class vqParameterTypePhase : public vqParameterTypeFloat
{
public:
    vqParameterTypePhase() : vqParameterTypeFloat("%.2f", "", 0.0f, 1.0f) {}
    void valueToText(char* text, size_t size, float x) const override;
};
} // namespace Duzar::Ruzave
