#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <cstddef>
#include <functional>

namespace Duzar::Ruzave
{
/** A float type whose value is any rising function of the normalised value; min and max are the
    function at 0 and 1. Typed numbers are held to that range and found again by bisection. Built
    once and read-only afterwards; a null function cannot be called (std::bad_function_call). */
template <class F> class vqParameterTypeCustomFunc : public vqParameterTypeFloat
{
public:
    vqParameterTypeCustomFunc(float (*f)(float), const char* unit, const char* format);

    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

protected:
    F function;
};

extern template class vqParameterTypeCustomFunc<std::function<float(float)>>;

/** One measured point of a curve. */
struct CurvePoint
{
    float x;
    float y;
};

/** A float type whose value is the piecewise-linear curve through measured points, rising in x
    from x = 0 to x = 1: the first y at and below 0 (and for no number), the last y beyond the
    last point. The points are a separate list that outlives the type. */
class vqParameterTypeCustomMeasurements : public vqParameterTypeFloat
{
public:
    vqParameterTypeCustomMeasurements(const CurvePoint* points, size_t count, const char* format = "%.2f");

    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

private:
    const CurvePoint* points;
    size_t count;
};
} // namespace Duzar::Ruzave
