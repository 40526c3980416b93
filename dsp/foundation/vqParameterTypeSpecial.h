#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Duzar::Ruzave
{
/** An LFO rate: linear from min to 1 over the lower half, cubic from 1 to max over the upper. */
class vqParameterTypeLfoRate : public vqParameterTypeFloat
{
public:
    vqParameterTypeLfoRate(const char* unit, float min, float max);
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

private:
    float lowSlope;
    float highCurve;
};

/** Left and right delay times as "left:right" in percent of the longer one. */
class vqParameterTypeDelayRatio : public vqParameterTypeFloat
{
public:
    vqParameterTypeDelayRatio();
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
};

/** A filter Q of 0.5 … 10, shown on the curve 1/(2 − 1.9·x). */
class vqParameterTypeQ : public vqParameterTypeFloat
{
public:
    vqParameterTypeQ();
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
};

/** A rate multiplier of 1/32 … 32: continuous in percent when free running, else in the
    musical ratios 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32 and their inverses. */
class vqParameterTypeLFORateMod : public vqParameterTypeFloat
{
public:
    explicit vqParameterTypeLFORateMod(bool freeRunning);
    void valueToText(char* text, size_t size, float x) const override;
    float normalisedToValue(float x) const override;

private:
    /** Position 0 … 20 in the stepped ratio list. */
    static int32_t ratioPosition(float x);

    bool freeRunning;
};

/** A fade: fading in above the middle, out below it, none around 0.5. */
class vqParameterTypePlenumLFOFade : public vqParameterTypeFloat
{
public:
    vqParameterTypePlenumLFOFade();
    void valueToText(char* text, size_t size, float x) const override;
};

/** A mix between two named styles ("A:100% B:40%"). */
class vqParameterTypeStyleMix : public vqParameterTypeFloat
{
public:
    vqParameterTypeStyleMix(const char* nameA, const char* nameB);
    void valueToText(char* text, size_t size, float x) const override;

private:
    const char* nameA;
    const char* nameB;
};

/** A type T whose mapping is replaced by linear interpolation in a 101-point table of T's own
    curve: one multiplication, one truncation and one interpolation instead of an exponential or
    a logarithm. Display and parsing are T's (parsing inverts T's exact curve). */
template <typename T> class vqParameterInterpolated : public T
{
public:
    template <typename... Args>
    explicit vqParameterInterpolated(Args&&... args) : T(std::forward<Args>(args)...)
    {
        for (int i = 0; i <= 100; ++i)
            table[i] = T::normalisedToValue(float(i) * 0.01f);
        table[101] = table[100];
    }

    /** x outside 0 … 1 is taken at the nearer end of the table. */
    float normalisedToValue(float x) const override
    {
        const float p = 100.0f * (x > 0.0f ? std::min(x, 1.0f) : 0.0f);
        const int i = int(p);
        return table[i] + (table[i + 1] - table[i]) * (p - float(i));
    }

    /** Table point i (0 … 101), the exact curve at i/100. */
    float tablePoint(int i) const { return table[std::clamp(i, 0, 101)]; }

private:
    float table[102];
};
} // namespace Duzar::Ruzave
