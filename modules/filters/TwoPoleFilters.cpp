/*
 * Filters stereo audio through one of two second-order sections: a resonator whose feedback is
 * soft-clipped, and a pair of zeros with no feedback. Both channels run as the two lanes of one
 * vector. A control change updates the radius or the cosine term in the voice's pole pair and then
 * both coefficients; the next block reads those once and keeps its two delayed samples in the same
 * struct. The impulse responses are worked out from the module's parameters with a state of their
 * own, so they never disturb a sounding voice.
 */
#include "modules/filters/TwoPoleFilters.h"

#include "framework/dsp/QuarterSine.h"
#include "framework/modules/ValueFormatters.h"

#include <cmath>
#include <fmt/format.h>

namespace Reru
{
namespace
{
using V2 = VSimd<float, 2>;

// Hz times the inverse sample rate gives cycles per sample, the unit twoPoleCosineTerm expects.
float cosineTermOf(ReruFilter& module, float value)
{
    return twoPoleCosineTerm(FilterSupport::simpleCutoffHz(value) * module.getInverseSampleRate());
}

/** The radius display: the integer nearest to value × 100, ties to even, no unit. */
std::string radiusDisplay(float value)
{
    const float x = std::nearbyint(value * 100.0f);
    // Casting a NaN or an infinity to an integer is undefined, so those print as 0.
    return fmt::format("{}", std::isfinite(x) ? static_cast<long long>(x) : 0LL);
}

V2 denormalOffsets()
{
    // Far above the smallest normal float (about 1.2e-38) yet inaudible, so a decaying tail does
    // not sink into slow denormal arithmetic.
    return V2(1e-24f, -1e-24f);
}

/** The clipper of both lanes, by selects: the loop needs no jump per sample. */
V2 clipPair(const V2& s)
{
    // The factor is -4/27: at s = 1.5 the cubic gives (1 - 1/3) · 1.5 = 1 with slope 0, so it
    // meets the flat limits without a step or a kink.
    const V2 cubic = (s * V2(-0.14814815f) * s + V2(1.0f)) * s;
    const V2 high = Vuvazi::vselectAbove(s, V2(1.5f), V2(1.0f), cubic);
    return Vuvazi::vselectBelow(s, V2(-1.5f), V2(-1.0f), high);
}
} // namespace

float twoPoleCosineTerm(float w)
{
    // The phase counts quarter turns, and the added 1 turns sine into cosine: w = 0 gives phase 1
    // and c = 1, w = 0.25 gives phase 2 and c = 0. A NaN fails both comparisons and is treated as
    // w = 0.
    const float phase = w > 0.499f ? 2.996f : 4.0f * (w > 0.0f ? w : 0.0f) + 1.0f;
    return Vuvazi::Dsp::foldedWaveEval(&Vuvazi::Dsp::cubicQuarterSine, phase);
}

// ---------------------------------------------------------------------------------------------
// Two poles

void TwoPolesLowpassEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == cutoffParameter)
        pair.c = cosineTermOf(*static_cast<ReruFilter*>(module), value);
    else if (index == controlParameter)
        pair.r = (2.0f - value) * value;
    else
        return;
    // b1 depends on both r and c, so either change needs the update. A control value of 0.5 gives
    // r = 0.75 and b2 = 0.5625.
    pair.update();
}

bool TwoPolesLowpassEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                          std::int32_t frames)
{
    const V2 wet(ReruFilter::voiceValue(modulations, dryWetParameter));
    const V2 offsets = denormalOffsets();
    const V2 b1(pair.b1), b2(pair.b2);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    V2 y1 = pair.d1, y2 = pair.d2;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const V2 input(in0[i], in1[i]);
        const V2 x = input + offsets;
        // Equals (1 - b2)·x + b1·y1 - b2·y2; grouping x with y2 scales the input and applies the
        // second feedback tap in one product.
        const V2 s = (b1 * y1 + x) - (x + y2) * b2;
        const V2 y = clipPair(s);
        y2 = y1;
        y1 = y;
        // The mix uses the input without the offsets, so a wet amount of 0 returns finite input
        // unchanged.
        const V2 out = (y - input) * wet + input;
        out0[i] = out[0];
        out1[i] = out[1];
    }
    // The clipper bounds the state, but a NaN passes it: the next block starts clean.
    const bool finite = Vuvazi::allFinite(y1) && Vuvazi::allFinite(y2);
    pair.d1 = finite ? y1 : V2();
    pair.d2 = finite ? y2 : V2();
    return true;
}

const ReruPluginInfo& TwoPolesLowpassEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@2PLP");
    return info;
}

std::string TwoPolesLowpassEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(FilterSupport::simpleCutoffHz(value));
    // Shows the control value, not the radius: 0.5 reads 50 while r is 0.75.
    if (index == controlParameter) return radiusDisplay(value);
    return baseDisplay(index, value);
}

void TwoPolesLowpassEffect::computeImpulseResponse(std::vector<float>& out)
{
    PolePairState p;
    p.c = cosineTermOf(*this, getParameter(cutoffParameter));
    const float v = getParameter(controlParameter);
    p.r = (2.0f - v) * v;
    p.update();
    float y1 = 0.0f, y2 = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        // The same recursion as render, without offsets or dry/wet. The clipper acts here too:
        // with r = 0.75 the first sample is clip(0.4375), about 0.425.
        const float y = clip((p.b1 * y1 + x) - (x + y2) * p.b2);
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
}

// ---------------------------------------------------------------------------------------------
// Two zeros

void TwoZeroesHighpassEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == cutoffParameter)
        pair.c = cosineTermOf(*static_cast<ReruFilter*>(module), value);
    else if (index == controlParameter)
        pair.r = value;
    else
        return;
    pair.update();
}

bool TwoZeroesHighpassEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                            std::int32_t frames)
{
    const V2 wet(ReruFilter::voiceValue(modulations, dryWetParameter));
    const V2 offsets = denormalOffsets();
    const V2 b1(pair.b1), b2(pair.b2);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    V2 x1 = pair.d1, x2 = pair.d2;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const V2 input(in0[i], in1[i]);
        const V2 x = input + offsets;
        // No output is fed back, so no clipper is needed. With c = 1 and r = 1 the taps are 1, -2,
        // 1 and a constant input cancels.
        const V2 y = (x - b1 * x1) + b2 * x2;
        x2 = x1;
        x1 = x;
        const V2 out = (y - input) * wet + input;
        out0[i] = out[0];
        out1[i] = out[1];
    }
    // A NaN input leaves the delay line after two samples; this clears it at once.
    const bool finite = Vuvazi::allFinite(x1) && Vuvazi::allFinite(x2);
    pair.d1 = finite ? x1 : V2();
    pair.d2 = finite ? x2 : V2();
    return true;
}

const ReruPluginInfo& TwoZeroesHighpassEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@2ZHP");
    return info;
}

std::string TwoZeroesHighpassEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(FilterSupport::simpleCutoffHz(value));
    if (index == controlParameter) return radiusDisplay(value);
    return baseDisplay(index, value);
}

void TwoZeroesHighpassEffect::computeImpulseResponse(std::vector<float>& out)
{
    PolePairState p;
    p.c = cosineTermOf(*this, getParameter(cutoffParameter));
    p.r = getParameter(controlParameter);
    p.update();
    // Without feedback the response is just the three taps; c = 1 and r = 0.5 give 1, -1, 0.25 and
    // then zeros.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = i == 0 ? 1.0f : (i == 1 ? -p.b1 : (i == 2 ? p.b2 : 0.0f));
}
} // namespace Reru
