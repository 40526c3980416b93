#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <cstddef>

namespace Duzar::Ruzave
{
/** Envelope and glide times: 1 ms … 100 s on an exponential law whose position is bent to
    ((2x − 1)·|2x − 1| + 1) / 2, so the middle of the knob sits near 316 ms. */
class AnaloguePolyWarpedExp : public vqParameterTypeExp
{
public:
    AnaloguePolyWarpedExp() : vqParameterTypeExp("s", nullptr, 0.001f, 100.0f) {}
    ~AnaloguePolyWarpedExp() override {}
    float normalisedToValue(float x) const override;
    float textToNormalised(const char* text, float current) const override;
};

/** The oscillator shape knob (0 … 300): the base wave, a saw mix, saw, a square mix, square and a
    pulse narrowing from 50 % to 1 %. The format field holds the base wave's name. */
class AnaloguePolyPlenumWave : public vqParameterTypeFloat
{
public:
    explicit AnaloguePolyPlenumWave(const char* baseName);
    void valueToText(char* text, size_t size, float x) const override;
};

/** The oscillator-2 EQ frequency, 25 … 10000 Hz; the voices map the modulated value through it. */
extern const vqParameterTypeExp analoguePolyEqFrequencyType;
} // namespace Duzar::Ruzave
