/*
 * Stores the rows of a modulation matrix and turns them into small per-voice records that a tick
 * loop can run without looking at the rows again. Setting a parameter derives the row's depth and
 * mode; bind then combines these with a voice's source and destination pointers, picks a kernel
 * and copies the finished coefficients into the record. Kernels either add to the destination or,
 * for amplitude, mostly multiply it by a gain held at 0 or above. Because the record holds copies,
 * a changed row or control rate takes effect only after binding again.
 */
#include "dsp/patch/synthsupport/ModMatrix.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
/** The matrix's option lists and value types, built once and never written afterwards. */
struct MatrixTypes
{
    vqParameterTypeString sources{
        "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly "
        "Press|Mod Wheel|Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob "
        "2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|Vel|Off "
        "Vel|Key|Pitch|Constant|Alternate|Random",
        -1};
    // The first 33 entries repeat the source list, so a modifier code below firstOperator is a
    // source code. The rest must stay in the order of the Operator enum, as the list position is
    // the code.
    vqParameterTypeString modifiers{
        "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|Breath "
        "Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus "
        "B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|Alternate|Random|Switch|Offset|Scale|Clip +|Clip "
        "-|Drive|Wrap|X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|Fade Out|Lag|Smooth|Peak Hold",
        -1};
    vqParameterTypeString destinations{
        "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt "
        "Release|Amp Attack|Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 "
        "Rate|Bus A|Bus B",
        -1};
    vqParameterTypeString crossfadePositions{
        "1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6", -1};
    vqParameterTypeBiSquared semitones{"%+.2f", "semi", -12.0f, 12.0f};
    vqParameterTypeBiPercent percent{"%+.1f", "%", -100.0f, 100.0f};
    vqParameterTypeSquared factor{"%.2f", "x", 1.0f, 10.0f};
    vqParameterTypeInt steps{"%d", "steps", 2, 30};
    ModMatrixRow::vqParameterTypeExpInf time;
};

const MatrixTypes& matrixTypes()
{
    static const MatrixTypes types;
    return types;
}

/** Position i/n of entry j of the crossfade list, as centre and width. */
void crossfadeEntry(int j, float& centre, float& width)
{
    // Walks through the groups of 2, 3, 4, 5 and 6 positions. Entry 3 leaves the first group as j
    // = 1 with n = 3, so i = 2: "2/3", centre 0.5 and width 2.
    int n = 2;
    while (j >= n && n < 6)
        j -= n++;
    const int i = std::min(j, n - 1) + 1;
    centre = float(i - 1) / float(n - 1);
    width = float(n - 1);
}

// ---- kernels: v per operator, then the additive (out += v d) or gain (out *= max(v d + o, 0)) form -----

template <int32_t Op> float valueOf(ModOperator& r)
{
    const float s = *r.s;
    switch (Op)
    {
    case ModMatrix::opOffset:
        return s + r.k;
    case ModMatrix::opScale:
        return s * r.k;
    case ModMatrix::opClipPlus:
        return std::min(s, r.k);
    case ModMatrix::opClipMinus:
        return std::max(s, r.k);
    case ModMatrix::opDrive:
        return std::clamp(s * r.k, -1.0f, 1.0f);
    case ModMatrix::opWrap:
    {
        // fmod(t, 4) without the library call for the t >= 0 every source in range gives: both are
        // exact there.
        const float t = r.k * s + 101.0f;
        const float w = t >= 0.0f ? t - 4.0f * std::floor(t * 0.25f) : std::fmod(t, 4.0f);
        // A triangle that folds the scaled source back at the limits. 101 is 1 modulo 4, so s = 0
        // gives 0; k s = 1.5 gives w = 2.5 and the result 0.5.
        return w < 2.0f ? w - 1.0f : 3.0f - w;
    }
    case ModMatrix::opXFade:
    {
        const float x = (s - r.b) * r.k;
        const float ax = std::abs(x);
        // The polynomial falls from 1 at the centre to about 0 at 0.618. As k is 0.618 times the
        // width, a position fades out just where its neighbour peaks: "2/3" is full at 0.5 and
        // silent at 0 and 1.
        return ax > 0.618f ? 0.0f : 1.0f - ax - x * x;
    }
    case ModMatrix::opCurve:
    {
        // r.a picks the bend. Without it the blend goes towards s cubed (0.5 becomes 0.125 at k =
        // 1); with it towards a cube around the end of the same sign (0.5 becomes 0.875). Both
        // keep -1, 0 and 1 in place.
        const float b = r.a == 0.0f ? 0.0f : (s <= 0.0f ? -1.0f : 1.0f);
        const float t = s - b;
        return s + r.k * (t * t * t + b - s);
    }
    case ModMatrix::opExp:
        return std::exp(s * r.k) - 1.0f;
    case ModMatrix::opQuantize:
        return std::floor(s * r.k + r.a) + 0.5f - r.a;
    case ModMatrix::opSampleHold:
        // r.a is the part of the period still to run. Starting from 0 it samples on the first
        // tick, even with k = 0, which then holds that value.
        r.a -= r.k;
        if (r.a <= 0.0f)
        {
            r.a += 1.0f;
            r.b = s;
        }
        return r.b;
    case ModMatrix::opDrift:
        r.b += (r.a - r.b) * r.k;
        // A new target is drawn once the value is within 0.1 of the old one, since the exponential
        // approach would hardly ever arrive.
        if (std::abs(r.a - r.b) < 0.1f) r.a = randomBipolar();
        return s * r.b;
    case ModMatrix::opFadeIn:
        r.a = std::min(r.a + r.k, 1.0f);
        return s * r.a * r.a;
    case ModMatrix::opFadeOut:
        r.a = std::max(r.a - r.k, 0.0f);
        return s * r.a * r.a;
    case ModMatrix::opLag:
        r.a += std::clamp(s - r.a, -r.k, r.k);
        return r.a;
    case ModMatrix::opSmooth:
        // The tiny offset keeps the state from decaying into denormal numbers while the source is
        // 0.
        r.a += (s + 1e-8f - r.a) * r.k;
        return r.a;
    case ModMatrix::opPeakHold:
        // Rises at once to a new peak and falls back exponentially.
        if (s > r.a)
            r.a = s;
        else
            r.a += (s + 1e-8f - r.a) * r.k;
        return r.a;
    default:
        return s;
    }
}

template <int32_t Op> void additive(ModOperator& r)
{
    if constexpr (Op == ModMatrix::opSwitch)
    {
        if (*r.s > r.k) *r.out += r.d;
    }
    else
    {
        *r.out += valueOf<Op>(r) * r.d;
    }
}

template <int32_t Op> void gain(ModOperator& r)
{
    if constexpr (Op == ModMatrix::opSwitch)
    {
        *r.out *= std::max(r.o + (*r.s > r.k ? r.d : 0.0f), 0.0f);
    }
    else if constexpr (Op == ModMatrix::opWrap)
    {
        // Only ever scaled down: a wrap that would lift the level leaves it.
        const float g = valueOf<Op>(r) * r.d + r.o;
        if (g < 1.0f) *r.out *= std::max(g, 0.0f);
    }
    else if constexpr (Op == ModMatrix::opExp)
    {
        *r.out *= std::max(valueOf<Op>(r) * r.d + 1.0f, 0.0f);
    }
    else if constexpr (Op == ModMatrix::opFadeIn || Op == ModMatrix::opFadeOut)
    {
        // Called only to advance the ramp in r.a. The gain below then moves with r.a squared
        // between 1 (no effect) and the full d s + o, so a fade starts from or ends at the
        // untouched level.
        valueOf<Op>(r);
        *r.out *= std::max((r.d * *r.s + r.o - 1.0f) * r.a * r.a + 1.0f, 0.0f);
    }
    else
    {
        *r.out *= std::max(valueOf<Op>(r) * r.d + r.o, 0.0f);
    }
}

void centredGain(ModOperator& r)
{
    const float g = r.k * *r.m + r.d;
    *r.out *= std::max(g * *r.s + 1.0f - std::abs(g), 0.0f);
}

// Unity at s = 0: g = -0.5 lowers the level to 0.5 at s = 1.
void unityGain(ModOperator& r)
{
    const float g = r.k * *r.m + r.d;
    *r.out *= std::max(g * *r.s + 1.0f, 0.0f);
}

// With p = 1 and e = 1, bindRoute gives k = 0.5, b = -0.5, d = 0 and o = 1: at m = 0 the level is
// untouched, at m = 1 the gain is 0.5 + 0.5 s.
void routeGain3(ModOperator& r)
{
    const float m = *r.m;
    *r.out *= std::max(m * r.b + (r.k * m + r.d) * *r.s + r.o, 0.0f);
}

void routeGain4(ModOperator& r)
{
    const float s = *r.s;
    *r.out *= std::max(*r.m * r.k * s + r.a * s * s + r.d * s + r.o, 0.0f);
}

constexpr int32_t operatorCount = 18;

// Kernel tables indexed by operator code minus firstOperator; a new operator needs operatorCount,
// modifierCount, the enum and the modifier list changed together.
template <int32_t... I> constexpr auto additiveTable(std::integer_sequence<int32_t, I...>)
{
    return std::array<ModOperator::Kernel, operatorCount>{&additive<ModMatrix::firstOperator + I>...};
}
template <int32_t... I> constexpr auto gainTable(std::integer_sequence<int32_t, I...>)
{
    return std::array<ModOperator::Kernel, operatorCount>{&gain<ModMatrix::firstOperator + I>...};
}
constexpr auto additiveKernels = additiveTable(std::make_integer_sequence<int32_t, operatorCount>{});
constexpr auto gainKernels = gainTable(std::make_integer_sequence<int32_t, operatorCount>{});
} // namespace

// ---- rows and types ------------------------------------------------------------------------------------

ModMatrixRow::vqParameterTypeExpInf::vqParameterTypeExpInf() : vqParameterTypeExp("s", nullptr, 0.01f, 100.0f)
{
}

void ModMatrixRow::vqParameterTypeExpInf::valueToText(char* text, size_t size, float x) const
{
    if (x >= 0.99f)
        ParameterText::copy(text, size, "inf");
    else
        vqParameterTypeExp::valueToText(text, size, x);
}

void ModMatrixRow::vqParameterTypeExpInf::unitText(char* text, size_t size, float x) const
{
    if (x >= 0.99f)
        ParameterText::copy(text, size, "");
    else
        vqParameterTypeExp::unitText(text, size, x);
}

// The signed square gives fine steps around the centre: x = 0.75 yields a quarter of ln 2, three
// semitones and not six.
float ModMatrixRow::pitchDepth(float x)
{
    const float e = x - 0.5f;
    return 2.7725887f * e * std::abs(e);
}

float ModMatrixRow::cutoffDepth(float x)
{
    const float e = 2.0f * x - 1.0f;
    const float e4 = e * e * e * e;
    return 3.80045f * (e + (e > 0.0f ? e4 : (e < 0.0f ? -e4 : 0.0f)));
}

// ---- matrix --------------------------------------------------------------------------------------------

ModMatrix::ModMatrix()
{
    matrixTypes(); // built here, on the owner's thread, rather than first on a display call
}

// The results are bits that updateMode combines with OR, so a bipolar source with a centred one
// gives 3.
int32_t ModMatrix::polarity(int32_t code)
{
    switch (code)
    {
    case 1:
    case 2:
    case 3:
    case 4:
    case 22:
    case 23:
    case 32:
        return 1;
    case 7:
    case 28:
    case 29:
        return 2;
    default:
        return 0;
    }
}

float ModMatrix::depthFor(int32_t destination, float x)
{
    switch (destination)
    {
    case destPitch:
        return ModMatrixRow::pitchDepth(x);
    case destCutoff:
        return ModMatrixRow::cutoffDepth(x);
    case destLfo3Rate:
    case destLfo4Rate:
        return 4.60517f * (x - 0.5f);
    default:
        return ModMatrixRow::bipolar(x);
    }
}

// Only amplitude rows get a gain mode; elsewhere, and for purely centred sources, plain rows keep
// mode 0 and add. Operators carry their polarity as an offset: Scale (35) on a unipolar source
// gives 291, on any other 547.
void ModMatrix::updateMode(ModMatrixRow& row) const
{
    const bool hasOperator = row.modifier >= firstOperator;
    row.mode = hasOperator ? row.modifier : 0;
    if (row.destination != destAmp) return;
    const int32_t p = polarity(row.source) | (hasOperator ? 0 : polarity(row.modifier));
    if (hasOperator)
        row.mode = (p == 0 ? 256 : 512) + row.modifier;
    else
        row.mode = p == 2 ? 0 : (p == 0 ? 2 : 1);
}

void ModMatrix::setParameter(int32_t index, int32_t value, float x)
{
    if (index < 0 || index >= parameterCount) return;
    // Index 17 is row 3, field 2, the modifier's parameter.
    const int32_t r = index / 5;
    ModMatrixRow& row = rows[r];
    switch (index % 5)
    {
    case 0:
        if (value < 0 || value >= sourceCount) return;
        row.source = value;
        break;
    case 1:
        if (value < 0 || value >= modifierCount) return;
        row.modifier = value;
        break;
    case 2:
        row.modifierParam = x;
        break;
    case 3:
        if (value < 0 || value > maxDestinationCode) return;
        row.destination = value;
        // The depth curve depends on the destination, so the stored amount is converted again.
        row.depth = depthFor(value, row.amount);
        break;
    default:
        row.amount = x;
        row.depth = depthFor(row.destination, x);
        break;
    }
    updateMode(row);
    // activeRows is the last used row plus one, gaps included. With rows 0 and 4 in use it is 5;
    // clearing row 4 walks back over the empty rows to 1.
    if (row.destination != destNone)
        activeRows = std::max(activeRows, r + 1);
    else if (r == activeRows - 1)
    {
        int32_t last = r - 1;
        while (last >= 0 && rows[last].destination == destNone)
            --last;
        activeRows = last + 1;
    }
    ++version;
}

const vqParameterType* ModMatrix::getParameterType(int32_t index) const
{
    if (index < 0 || index >= parameterCount) return nullptr;
    const MatrixTypes& t = matrixTypes();
    const ModMatrixRow& row = rows[index / 5];
    switch (index % 5)
    {
    case 0:
        return &t.sources;
    case 1:
        return &t.modifiers;
    case 3:
        return &t.destinations;
    case 4:
        if (row.destination == destPitch) return &t.semitones;
        return &t.percent;
    default:
        switch (row.modifier)
        {
        case opScale:
        case opDrive:
        case opWrap:
            return &t.factor;
        case opXFade:
            return &t.crossfadePositions;
        case opQuantize:
            return &t.steps;
        default:
            // Relies on the timed operators being the last codes of the enum.
            if (row.modifier >= opSampleHold) return &t.time;
            return &t.percent;
        }
    }
}

void ModMatrix::setControlRate(float ticksPerSecond)
{
    // The negated comparison also turns away NaN, which would spoil logRate.
    if (!(ticksPerSecond > 0.0f) || !std::isfinite(ticksPerSecond)) return;
    controlRate = ticksPerSecond;
    logRate = std::log(1.0f / (0.01f * ticksPerSecond));
}

float ModMatrix::rateOf(float p) const
{
    // The inverse of the ramp's length in ticks: at 1000 ticks per second p = 0 gives 0.1 (10
    // ticks, 0.01 s) and p = 0.5 gives 0.001 (1 s).
    return p > 0.99f ? 0.0f : std::exp(-9.21034f * p + logRate);
}

float ModMatrix::smoothingOf(float p) const
{
    if (p > 0.99f) return 0.0f;
    // Below 0.25 the slope doubles and meets the other branch at 0.25, so p = 0 reaches down to a
    // time ten times shorter than in rateOf.
    const float q = p < 0.25f ? 2.0f * p - 0.25f : p;
    return std::exp(-9.21034f * q + logRate);
}

void ModMatrix::bind(int32_t index, ModOperator& r, const float* source, const float* second,
                     float* destination) const
{
    if (index < 0 || index >= rowCount) return;
    const ModMatrixRow& row = rows[index];
    if (row.destination == destNone || row.source == 0 || source == nullptr || destination == nullptr)
    {
        // A null output makes run skip the record, and the cleared kernel makes a later operator
        // binding start with fresh state.
        r.kernel = nullptr;
        r.out = nullptr;
        return;
    }
    r.s = source;
    r.out = destination;
    const float p = row.modifierParam;
    const float depth = row.depth;

    if (row.modifier < firstOperator)
    {
        // A second source scales the depth: g = k m + d.
        const bool withSecond = row.modifier > 0 && second != nullptr;
        r.m = withSecond ? second : &ModOperator::noSecondSource;
        const float w = 2.0f * p - 1.0f;
        const bool gainKernel = row.mode == 1 || row.mode == 2;
        if (!withSecond)
        {
            r.k = 0.0f;
            r.d = depth;
        }
        else
        {
            r.k = w * depth;
            // In the additive form p = 0.75 gives g = depth (0.5 + 0.5 m), so the second source
            // opens the depth, while p = 0.25 gives depth (1 - 0.5 m), so it closes it.
            r.d = (gainKernel ? p > 0.0f : w > 0.0f) ? depth * (1.0f - w) : depth;
        }
        // Unipolar sources with a negative depth take unity at s = 0, the others at the end of the
        // swing, so the depth alone does not raise the level.
        if (row.mode == 1 || (row.mode == 2 && depth >= 0.0f))
            r.kernel = &centredGain;
        else if (row.mode == 2)
            r.kernel = &unityGain;
        else
            r.kernel = nullptr;
        return;
    }

    const int32_t op = row.modifier;
    const int32_t slot = op - firstOperator;
    const bool gainForm = row.mode >= 256;
    // Has to be worked out before the kernel is replaced. Both tables are checked so that a switch
    // between the additive and gain forms keeps the running state.
    const bool newlyBound =
        r.kernel != additiveKernels[size_t(slot)] && r.kernel != gainKernels[size_t(slot)];
    r.kernel = gainForm ? gainKernels[size_t(slot)] : additiveKernels[size_t(slot)];
    r.m = &ModOperator::noSecondSource;
    r.d = depth;
    // Leaves room for the swing so the plain gain peaks at 1. A unipolar source with depth -0.5
    // already peaks at s = 0 and keeps o = 1, running from 1 down to 0.5.
    r.o = (depth >= 0.0f || row.mode >= 512) ? 1.0f - std::abs(depth) : 1.0f;
    switch (op)
    {
    case opSwitch:
        // Thresholds stop at 0.99 either way, so a source at 1 can still switch on and one at -1
        // can still be off.
        r.k = 1.98f * p - 0.99f;
        break;
    case opOffset:
    case opClipPlus:
    case opClipMinus:
        r.k = 2.0f * p - 1.0f;
        break;
    case opScale:
    case opDrive:
    case opWrap:
        r.k = 9.0f * p * p + 1.0f;
        break;
    case opXFade:
    {
        float centre = 0.0f, width = 1.0f;
        crossfadeEntry(int(std::lround(19.0f * std::clamp(p, 0.0f, 1.0f))), centre, width);
        r.b = centre;
        r.k = 0.618f * width;
        break;
    }
    case opCurve:
        r.k = std::abs(2.0f * p - 1.0f);
        r.a = p >= 0.5f ? 1.0f : 0.0f;
        break;
    case opExp:
        r.k = 4.60517f * (p - 0.5f);
        break;
    case opQuantize:
    {
        // n + 2 levels spread evenly over -depth ... depth: n = 1 gives k just under 1.5, a = 0.5
        // and the values -1, 0 and 1. The small subtraction keeps s = 1 from reaching one level
        // more.
        const int n = int(std::lround(30.0f * std::clamp(p, 0.0f, 1.0f)));
        r.k = float(n + 2) * 0.5f - 0.000001f;
        r.a = n % 2 ? 0.5f : 0.0f;
        r.d = depth * 2.0f / float(n + 1);
        break;
    }
    case opSampleHold:
        r.k = rateOf(p);
        if (newlyBound) r.a = 0.0f;
        break;
    case opDrift:
        r.k = smoothingOf(p);
        if (newlyBound) r.a = r.b = randomBipolar();
        break;
    case opFadeIn:
        r.k = rateOf(p);
        if (newlyBound) r.a = 0.0f;
        break;
    case opFadeOut:
        r.k = rateOf(p);
        if (newlyBound) r.a = 1.0f;
        break;
    case opLag:
    case opSmooth:
        r.k = smoothingOf(p);
        // Starts at the source's present value, so a new binding does not glide up from 0.
        if (newlyBound) r.a = *source;
        break;
    default: // Peak Hold
        r.k = 2.0f * smoothingOf(p);
        if (newlyBound) r.a = *source;
        break;
    }
}

void ModMatrix::bindRoute(ModOperator& r, int32_t mode, float p, float e, const float* source,
                          const float* second, float* destination)
{
    r.s = source;
    r.out = destination;
    r.m = second != nullptr ? second : &ModOperator::noSecondSource;
    r.k = (p - 0.5f) * e;
    if (mode == routeMode3)
    {
        r.kernel = &routeGain3;
        r.b = -std::abs(r.k);
        r.d = (1.0f - p) * e;
        r.o = 1.0f - std::abs(r.d);
        return;
    }
    r.kernel = &routeGain4;
    r.o = e < 0.0f ? 1.0f : 1.0f - (1.0f - p) * 2.0f * e;
    const float c = e < 0.0f ? (1.5f - p) * e : (2.5f - 3.0f * p) * e;
    // Both forms reach o + c at s = 1 when m is 0, but bend differently. p = 0.5 with e = 1 gives
    // the gain s squared; with e = -0.5 it gives 1 - s + 0.5 s squared, which falls fast at first
    // and ends at 0.5.
    if (c > 0.0f)
    {
        r.a = c;
        r.d = 0.0f;
    }
    else
    {
        r.a = -c;
        r.d = 2.0f * c;
    }
}
} // namespace Duzar::Ruzave
