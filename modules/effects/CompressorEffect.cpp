#include "modules/effects/CompressorEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/Avx2Clones.h"
#include "framework/dsp/FastMath.h"
#include "framework/dsp/GainConversions.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"
#include "modules/effects/ZeroInput.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Reru
{
namespace
{
constexpr float decibelToExponent = 0.115129255f;

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef std::uint32_t Bits8 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

// Vectors are passed by reference: the default clone has no AVX registers to pass them in.
inline __attribute__((always_inline)) void load8(const float* p, Floats8& v)
{
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store8(float* p, const Floats8& v)
{
    std::memcpy(p, &v, sizeof v);
}

/** The least argument fastExp takes as it stands. */
constexpr float lowestExponent = -87.3365f;

#define PLUME_EIGHT(x)                                                                                       \
    {                                                                                                        \
        x, x, x, x, x, x, x, x                                                                               \
    }

/** The kernels' constants, each in all eight lanes. The kernel reads them through a pointer the
    compiler cannot follow, so that each is an operand in memory where it is used, instead of a
    register filled at every call and spilled to the stack; a 1 that the logarithm reads three
    times is there three times, so that none of its reads is loaded into a register first. */
struct KernelConstants
{
    Bits8 sqrtHalfBits, exponentBits;
    Floats8 one, ninth, seventh, fifth, third, ln2;
    Floats8 low, high, log2e;
    Bits8 signBit, halfBits, bias;
    Floats8 ln2High, ln2Low, c5040, c720, c120, c24, c6, half;
    Floats8 floor, decibelsPerNeper, decibelToExponent, minusHalf, oneAdded, oneInSeries;
    /** The bits of the greatest float under 2^-50. */
    Ints8 belowExactSums;
    Doubles8 powerFloor;
};

constexpr KernelConstants kernelConstants = {PLUME_EIGHT(0x3F3504F3u),
                                             PLUME_EIGHT(0xff800000u),
                                             PLUME_EIGHT(1.0f),
                                             PLUME_EIGHT(1.0f / 9.0f),
                                             PLUME_EIGHT(1.0f / 7.0f),
                                             PLUME_EIGHT(0.2f),
                                             PLUME_EIGHT(1.0f / 3.0f),
                                             PLUME_EIGHT(0.69314718f),
                                             PLUME_EIGHT(lowestExponent),
                                             PLUME_EIGHT(88.0296f),
                                             PLUME_EIGHT(1.44269504f),
                                             PLUME_EIGHT(0x80000000u),
                                             PLUME_EIGHT(0x3f000000u),
                                             PLUME_EIGHT(127u),
                                             PLUME_EIGHT(0.693145752f),
                                             PLUME_EIGHT(1.42860677e-6f),
                                             PLUME_EIGHT(1.0f / 5040.0f),
                                             PLUME_EIGHT(1.0f / 720.0f),
                                             PLUME_EIGHT(1.0f / 120.0f),
                                             PLUME_EIGHT(1.0f / 24.0f),
                                             PLUME_EIGHT(1.0f / 6.0f),
                                             PLUME_EIGHT(0.5f),
                                             PLUME_EIGHT(CompressorEffect::Detector::meanSquareFloor),
                                             PLUME_EIGHT(4.3429445f),
                                             PLUME_EIGHT(decibelToExponent),
                                             PLUME_EIGHT(-0.5f),
                                             PLUME_EIGHT(1.0f),
                                             PLUME_EIGHT(1.0f),
                                             PLUME_EIGHT(0x267FFFFF),
                                             PLUME_EIGHT(1e-25)};
#undef PLUME_EIGHT

/** Vuvazi::Dsp::fastLog of eight floats, lane for lane the same steps. */
inline __attribute__((always_inline)) void fastLogEight(const KernelConstants& k, const Floats8& x,
                                                        Floats8& out)
{
    const Bits8 bits = (Bits8)x;
    const Bits8 shifted = bits - k.sqrtHalfBits;
    const Ints8 e = (Ints8)shifted >> 23;
    // e << 23 is the shifted bits with their low 23 cleared.
    const Floats8 m = (Floats8)(bits - (shifted & k.exponentBits));
    const Floats8 s = (m - k.one) / (m + k.oneAdded);
    const Floats8 s2 = s * s;
    Floats8 series = k.seventh + s2 * k.ninth;
    series = k.fifth + s2 * series;
    series = k.third + s2 * series;
    series = k.oneInSeries + s2 * series;
    out = __builtin_convertvector(e, Floats8) * k.ln2 + (2.0f * s) * series;
}

/** Vuvazi::Dsp::fastExp of eight floats, lane for lane the same steps; Bounded where every argument
    is known to lie within the range it holds arguments to and at or below 0, which then holds
    nothing and rounds every y down by the same half. */
template <bool Bounded = false>
inline __attribute__((always_inline)) void fastExpEight(const KernelConstants& k, const Floats8& argument,
                                                        Floats8& out)
{
    Floats8 x = argument;
    if constexpr (!Bounded)
    {
        // Written as the processor's min and max compare, which keep a NaN as the plain form does.
        x = k.high < x ? k.high : x;
        x = x < k.low ? k.low : x;
    }
    const Floats8 y = x * k.log2e;
    // One half with the sign of y: where that differs from the plain form's choice (y at -0 or NaN,
    // or at +0 where y is known to be at most 0) the sum converts to the same integer.
    Floats8 half;
    if constexpr (Bounded)
        half = k.minusHalf;
    else
        half = (Floats8)(((Bits8)y & k.signBit) | k.halfBits);
    const Ints8 n = __builtin_convertvector(y + half, Ints8);
    const Floats8 nf = __builtin_convertvector(n, Floats8);
    const Floats8 r = (x - nf * k.ln2High) - nf * k.ln2Low;
    Floats8 p = k.c720 + r * k.c5040;
    p = k.c120 + r * p;
    p = k.c24 + r * p;
    p = k.c6 + r * p;
    p = k.half + r * p;
    p = k.one + r * p;
    p = k.one + r * p;
    out = p * (Floats8)(((Bits8)n + k.bias) << 23);
}

/** A block's input and output channels and its length. */
struct Frames
{
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;
    std::int32_t count;
};

/** What the shaping needs: the curve, the make-up gain while settled, and the mix. */
struct Shaping
{
    CompressorEffect::Curve curve;
    float makeup = 1.0f;
    float mix = 1.0f;
};

/** The two recursions' states and coefficients, carried from one block to the next. */
struct Chains
{
    float meanSquare, window, envelope, attack, release;
};

/** The slope and make-up glides, each running only while it is not settled. */
struct Glides
{
    Vuvazi::Dsp::SmoothedValue* slope;
    Vuvazi::Dsp::SmoothedValue* makeup;
    float lastSlope;
};

/** Eight frames' powers, Detector::powerOf lane for lane, into out. */
inline __attribute__((always_inline)) void powersEight(const KernelConstants& k, const float* left,
                                                       const float* right, float* out)
{
    Floats8 l, r;
    load8(left, l);
    load8(right, r);
    const Floats8 sum = l * l + r * r;
    const Doubles8 floored = __builtin_convertvector(sum, Doubles8) + k.powerFloor;
    store8(out, __builtin_convertvector(floored, Floats8));
    // The powers are read from memory, where each is an operand of the steps, not taken apart
    // lane by lane from the register.
    asm("" : "+m"(*reinterpret_cast<float(*)[8]>(out)));
}

/** Whether every lane of a mask is set. */
inline __attribute__((always_inline)) bool everyLane(const Ints8& mask)
{
    const Ints4 both =
        __builtin_shufflevector(mask, mask, 0, 1, 2, 3) & __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
    return _mm_movemask_ps(reinterpret_cast<const __m128&>(both)) == 15;
}

/** Eight frames' sums of squares, the powers before their floor. */
inline __attribute__((always_inline)) void sumsOf(const float* left, const float* right, Floats8& out)
{
    Floats8 l, r;
    load8(left, l);
    load8(right, r);
    out = l * l + r * r;
}

/** The lanes of eight sums that are their own powers: at or above 2^-50 the floor is far under
    half a float's step of the sum, so the sum in double precision rounds back to the sum itself.
    A sum is never below +0, so its bits order it as an integer; a NaN's are above every number's
    (and the floor keeps a NaN as it is) or, with its sign set, below, where the floor is added. */
inline __attribute__((always_inline)) void exactSums(const KernelConstants& k, const Floats8& sums,
                                                     Ints8& out)
{
    out = (Ints8)sums > k.belowExactSums;
}

/** Eight sums of squares with the floor, Detector::powerOf lane for lane. */
inline __attribute__((always_inline)) void flooredSums(const KernelConstants& k, const Floats8& sums,
                                                       const Ints8& exact, Floats8& out)
{
    if (everyLane(exact))
        out = sums;
    else
        out = __builtin_convertvector(__builtin_convertvector(sums, Doubles8) + k.powerFloor, Floats8);
}

/** Eight frames' powers, Detector::powerOf lane for lane. */
inline __attribute__((always_inline)) void powersOf(const KernelConstants& k, const float* left,
                                                    const float* right, Floats8& out)
{
    Floats8 sums;
    Ints8 exact;
    sumsOf(left, right, sums);
    exactSums(k, sums, exact);
    flooredSums(k, sums, exact, out);
}

/** Eight mean squares' levels, Detector::levelOfMeanSquare lane for lane: the level of the floor
    itself is -150 dB to the float, so a mean square under the floor (or a NaN, which the
    processor's max answers with its second operand) takes the floor's level. */
inline __attribute__((always_inline)) void levelsOf(const KernelConstants& k, const Floats8& meanSquares,
                                                    Floats8& out)
{
    Floats8 logarithm;
    fastLogEight(k, meanSquares > k.floor ? meanSquares : k.floor, logarithm);
    out = logarithm * k.decibelsPerNeper;
}

/** Where frame j's pair lies among eight: the two shuffles of a pair of vectors within their
    halves, below, keep frames 0 1 4 5 2 3 6 7 in that order. */
constexpr std::int32_t pairSlot[8] = {0, 1, 4, 5, 2, 3, 6, 7};

/** Eight levels and eight powers as pairs, level first, frame j's at pairSlot[j], into to. */
inline __attribute__((always_inline)) void pairUp(const Floats8& levels, const Floats8& powers, float* to)
{
    store8(to, __builtin_shufflevector(levels, powers, 0, 8, 1, 9, 4, 12, 5, 13));
    store8(to + 8, __builtin_shufflevector(levels, powers, 2, 10, 3, 11, 6, 14, 7, 15));
    // They are read from memory a turn later, where each is an operand of the steps.
    asm("" : "+m"(*reinterpret_cast<float(*)[16]>(to)));
}

/** Eight pairs, envelope first, frame j's at pairSlot[j], as eight envelopes and eight mean
    squares in the frames' order. */
inline __attribute__((always_inline)) void split(const float* pairs, Floats8& envelopes, Floats8& meanSquares)
{
    Floats8 a, b;
    load8(pairs, a);
    load8(pairs + 8, b);
    envelopes = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    meanSquares = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

/** One step of both recursions, stepEnvelope's with the envelope in the first lane of x and
    stepMeanSquare's with the mean square in the second: the four floats at in hold the
    envelope's level and the mean square's power, and are operands of the comparison, the
    subtraction and the addition, read again for the addition (an empty statement between says
    they may have changed, so that the read does not wait in a register); the pair after the step
    goes to out. The envelope's coefficient is chosen by the comparison level > e, as in
    Detector::follow: the comparison runs beside the subtraction, so that the chosen coefficient
    is ready when the difference is, and the step's chain is the subtraction, the product and the
    sum. The mean square's lane chooses between two windows. The other lanes carry values nothing
    reads. */
inline __attribute__((always_inline)) void stepPair(Floats4& x, const Floats4& rises, const Floats4& falls,
                                                    float* in, float* out)
{
    Floats4 l, a;
    std::memcpy(&l, in, sizeof l);
    const Floats4 c = l > x ? rises : falls;
    const Floats4 d = x - l;
    const Floats4 scaled = d * c;
    asm("" : "+m"(*reinterpret_cast<float(*)[4]>(in)));
    std::memcpy(&a, in, sizeof a);
    x = scaled + a;
    std::memcpy(out, &x, 2 * sizeof(float));
}

/** One step of the mean square towards the power at *row, written back there; the power is read
    twice, each time an operand of its own. */
inline __attribute__((always_inline)) void stepMeanSquare(float& m, float window, float* row)
{
    const float scaled = (m - *row) * window;
    asm("" : "+m"(*row));
    m = scaled + *row;
    *row = m;
}

/** One step of the envelope towards the level at *level, written back there; *compared and
    *added hold the same level, so that each of the step's three reads of it is an operand of its
    own. The coefficient is chosen by a mask, not a branch (attack and release alternate with the
    signal, and a guess would miss on every turn). */
inline __attribute__((always_inline)) void stepEnvelope(float& e, float rise, float fall, float* level,
                                                        const float* compared, const float* added)
{
    const float c = *compared > e ? rise : fall;
    e = (e - *level) * c + *added;
    *level = e;
}

/** The curve's terms that stay through a block. */
struct CurveTerms
{
    float threshold, below, above, slopeLess, bendScale, inverseKnee, range, makeup, mix;
    /** The knee's far edge, beyond which the curve is straight: above when downwards, below when
        upwards; NaN (beyond nothing) where the knee's edges are out of order, which would leave
        the curve's zero zone reaching past it. */
    float beyondEdge;
    const KernelConstants* k;
};

/** Eight frames: the curve's change at the envelopes, the gain (with per-frame slopes and make-up
    gains when Gliding), the output mix; the lowest change joins lowest. Settled where the make-up
    gain and the mix are 1, whose products change nothing, and the exponent is known to lie
    within fastExp's range (see settledTerms). Beyond where every envelope lies beyond the knee's
    far edge: the straight part alone, outside the zone of no change. */
template <bool Downwards, bool Gliding, bool Settled = false, bool Beyond = false>
inline __attribute__((always_inline)) void
shapeEight(const CurveTerms& t, const Floats8& e, const float* slopes, const float* makeups,
           const float* left, const float* right, float* outL, float* outR, Floats8& lowest)
{
    Floats8 l, r, sl, q, h;
    if constexpr (Gliding)
    {
        load8(slopes, sl);
        sl = sl - 1.0f;
        q = sl * 0.5f * t.inverseKnee;
        load8(makeups, h);
    }
    else
    {
        sl = (t.slopeLess - Floats8{});
        q = (t.bendScale - Floats8{});
        h = (t.makeup - Floats8{});
    }
    const Floats8 straight = (e - t.threshold) * sl;
    Floats8 change;
    if constexpr (Beyond)
        change = straight > t.range ? straight : (t.range - Floats8{});
    else
    {
        const Floats8 corner = Downwards ? e - t.below : e - t.above;
        const Floats8 bend = q * corner * corner;
        const Ints8 none = Downwards ? e < t.below : e > t.above;
        const Ints8 beyond = Downwards ? e > t.above : e < t.below;
        change = beyond ? straight : (Downwards ? bend : -bend);
        change = change > t.range ? change : (t.range - Floats8{});
        change = none ? (0.0f - Floats8{}) : change;
    }
    lowest = change < lowest ? change : lowest;
    Floats8 g;
    fastExpEight<Settled>(*t.k, change * t.k->decibelToExponent, g);
    load8(left, l);
    load8(right, r);
    if constexpr (Settled)
    {
        store8(outL, (l * g - l) + l);
        store8(outR, (r * g - r) + r);
    }
    else
    {
        g *= h;
        store8(outL, (l * g - l) * t.mix + l);
        store8(outR, (r * g - r) * t.mix + r);
    }
}

/** Whether a steady downward block may shape Settled: make-up gain and mix at 1, and every
    exponent fastExp meets within its range. A change is 0 or at least the floor R, so its exponent
    is at least R's; with a slope of at most 1 and the knee's top at or above the threshold, the
    straight part and the bend are at most 0 (a NaN among them gives R), and so is R. */
inline bool settledTerms(const CurveTerms& t)
{
    return t.makeup == 1.0f && t.mix == 1.0f && t.slopeLess <= 0.0f && t.bendScale <= 0.0f &&
           t.above >= t.threshold && t.range <= 0.0f && t.range * decibelToExponent >= lowestExponent;
}

/** settledTerms of a curve at a slope and a make-up gain, fully wet, with the kernel's terms. */
bool settledCurve(const CompressorEffect::Curve& curve, float slope, float makeup)
{
    CurveTerms t;
    t.threshold = curve.threshold;
    t.above = curve.threshold + curve.knee * 0.5f;
    t.slopeLess = slope - 1.0f;
    t.bendScale = t.slopeLess * 0.5f * curve.inverseKnee;
    t.range = curve.range;
    t.makeup = makeup;
    t.mix = 1.0f;
    return settledTerms(t);
}

/** The next eight values of the slope and make-up glides, the targets where settled. */
inline __attribute__((always_inline)) void glideEight(Glides& glides, float* slopes, float* makeups,
                                                      std::int32_t n)
{
    Vuvazi::Dsp::SmoothedValue& slope = *glides.slope;
    Vuvazi::Dsp::SmoothedValue& makeup = *glides.makeup;
    for (std::int32_t i = 0; i < n; ++i)
        slopes[i] = slope.settled ? slope.target : slope.next();
    for (std::int32_t i = 0; i < n; ++i)
        makeups[i] = makeup.settled ? makeup.target : makeup.next();
    glides.lastSlope = slopes[n - 1];
}

/** The block's frames, eight at a time, then one at a time for the rest; answers the lowest
    change, ties between -0 and +0 either way (the measurement it feeds gives 0 for both).
    Powers, levels and the curve with its gains and the mix run eight frames at a time; the two
    recursions alone are serial, and the envelope's steps over one group of eight run in one
    vector with the mean square's over the group two on, one instruction for both. */
template <bool Downwards, bool Gliding, bool Settled = false>
inline __attribute__((always_inline)) float compress(const Shaping& s, Chains& chains, Glides& glides,
                                                     const Frames& f)
{
    const CompressorEffect::Curve curve = s.curve;
    CurveTerms t;
    t.threshold = curve.threshold;
    t.below = curve.threshold - curve.knee * 0.5f;
    t.above = curve.threshold + curve.knee * 0.5f;
    t.slopeLess = curve.slope - 1.0f;
    t.bendScale = t.slopeLess * 0.5f * curve.inverseKnee;
    t.inverseKnee = curve.inverseKnee;
    t.range = curve.range;
    t.makeup = s.makeup;
    t.mix = s.mix;
    t.beyondEdge = t.below <= t.above ? (Downwards ? t.above : t.below) : NAN;
    const KernelConstants* constants = &kernelConstants;
    asm("" : "+r"(constants));
    t.k = constants;
    const KernelConstants& k = *constants;
    const float* const inL = f.inL;
    const float* const inR = f.inR;
    float* const outL = f.outL;
    float* const outR = f.outR;
    const std::int32_t n = f.count;
    const float window = chains.window;
    float m = chains.meanSquare;
    float e = chains.envelope;
    const float rise = chains.attack, fall = chains.release;
    const Floats4 rises = {rise, window, rise, window}, falls = {fall, window, fall, window};
    constexpr std::int32_t stretchGroups = 16;
    Floats8 lowest = (100000.0f - Floats8{});
    // The two recursions step together, the envelope through group g while the mean square runs
    // two groups on, in the two lanes of one vector: in turn g the steps read the pairs of levels
    // of group g and powers of group g + 2 that the turn before laid out, and leave pairs of
    // envelopes and mean squares; the pairs the turn before left are split, their mean squares
    // (of group g + 1) become levels, paired with the powers of group g + 3 for the next turn, and
    // their envelopes (of group g - 1) are shaped. Every vector a step reads was stored a turn
    // before, so that its wait for the stores stays off the chains; a step reads four floats, past
    // the pairs' end into four zeros.
    float inputs[2][20];
    for (auto& parity : inputs)
        std::fill_n(parity + 16, 4, 0.0f);
    float pairs[2][16];
    float head[2][8];
    float slopes[8], makeups[8];
    const std::int32_t groups = n / 8;
    for (std::int32_t first = 0; first < groups; first += stretchGroups)
    {
        const std::int32_t count = std::min(stretchGroups, groups - first);
        const float* const left = inL + 8 * first;
        const float* const right = inR + 8 * first;
        float* const toLeft = outL + 8 * first;
        float* const toRight = outR + 8 * first;
        // The mean squares of the first two groups step alone.
        powersEight(k, left, right, head[0]);
#pragma GCC unroll 8
        for (std::int32_t j = 0; j < 8; ++j)
            stepMeanSquare(m, window, head[0] + j);
        if (count > 1)
        {
            powersEight(k, left + 8, right + 8, head[1]);
#pragma GCC unroll 8
            for (std::int32_t j = 0; j < 8; ++j)
                stepMeanSquare(m, window, head[1] + j);
        }
        {
            Floats8 squares, levels, power;
            load8(head[0], squares);
            levelsOf(k, squares, levels);
            power = Floats8{};
            if (count > 2) powersOf(k, left + 16, right + 16, power);
            pairUp(levels, power, inputs[0]);
        }
        Floats4 x = {e, m, 0.0f, 0.0f};
        // One group's turn; the loop's turns have every part, so their tests fold away.
        const auto turn = [&](std::int32_t g, std::int32_t p, bool back, bool oneOn, bool threeOn,
                              bool lastSquare) __attribute__((always_inline))
        {
#pragma GCC unroll 8
            for (std::int32_t j = 0; j < 8; ++j)
                stepPair(x, rises, falls, inputs[p] + 2 * pairSlot[j], pairs[p] + 2 * pairSlot[j]);
            // The steps of group count - 3 leave the mean square of the stretch's last group.
            if (lastSquare) m = x[1];
            Floats8 envelopes, squares;
            if (back) split(pairs[p ^ 1], envelopes, squares);
            if (back && oneOn && threeOn)
            {
                // One test for the group's sums and the envelopes: where every sum is its own
                // power and every envelope lies beyond the knee, both take their short ways.
                Floats8 levels, sums;
                levelsOf(k, squares, levels);
                sumsOf(left + 8 * g + 24, right + 8 * g + 24, sums);
                Ints8 exact;
                exactSums(k, sums, exact);
                const Ints8 beyond = Downwards ? envelopes > t.beyondEdge : envelopes < t.beyondEdge;
                const std::int32_t at = 8 * g - 8;
                if constexpr (Gliding) glideEight(glides, slopes, makeups, 8);
                if (__builtin_expect(everyLane(exact & beyond), 1))
                {
                    pairUp(levels, sums, inputs[p ^ 1]);
                    shapeEight<Downwards, Gliding, Settled, true>(t, envelopes, slopes, makeups, left + at,
                                                                  right + at, toLeft + at, toRight + at,
                                                                  lowest);
                }
                else
                {
                    Floats8 power;
                    flooredSums(k, sums, exact, power);
                    pairUp(levels, power, inputs[p ^ 1]);
                    shapeEight<Downwards, Gliding, Settled>(t, envelopes, slopes, makeups, left + at,
                                                            right + at, toLeft + at, toRight + at, lowest);
                }
                return;
            }
            if (oneOn)
            {
                Floats8 levels, power;
                if (!back) load8(head[1], squares);
                levelsOf(k, squares, levels);
                power = Floats8{};
                if (threeOn) powersOf(k, left + 8 * g + 24, right + 8 * g + 24, power);
                pairUp(levels, power, inputs[p ^ 1]);
            }
            if (back)
            {
                const std::int32_t at = 8 * g - 8;
                if constexpr (Gliding) glideEight(glides, slopes, makeups, 8);
                shapeEight<Downwards, Gliding, Settled>(t, envelopes, slopes, makeups, left + at, right + at,
                                                        toLeft + at, toRight + at, lowest);
            }
        };
        if (count == stretchGroups)
            turn(0, 0, false, true, true, false);
        else
            turn(0, 0, false, count > 1, count > 3, count == 3);
        // Two turns a time, so that each finds its pairs (by g's parity) at fixed places.
        std::int32_t g = 1;
        for (; g + 4 < count; g += 2)
        {
            turn(g, 1, true, true, true, false);
            turn(g + 1, 0, true, true, true, false);
        }
        if (count == stretchGroups)
        {
            // A whole stretch ends in the same three turns, their parts known.
            static_assert(stretchGroups % 2 == 0);
            turn(stretchGroups - 3, 1, true, true, false, true);
            turn(stretchGroups - 2, 0, true, true, false, false);
            turn(stretchGroups - 1, 1, true, false, false, false);
        }
        else
            for (; g < count; ++g)
                turn(g, g & 1, true, g + 1 < count, g + 3 < count, g + 3 == count);
        {
            Floats8 envelopes, squares;
            split(pairs[(count - 1) & 1], envelopes, squares);
            const std::int32_t at = 8 * count - 8;
            if constexpr (Gliding) glideEight(glides, slopes, makeups, 8);
            shapeEight<Downwards, Gliding, Settled>(t, envelopes, slopes, makeups, left + at, right + at,
                                                    toLeft + at, toRight + at, lowest);
        }
        e = x[0];
    }
    // The least of the eight lanes in three steps; ties between -0 and +0 fall either way.
    Floats8 other = __builtin_shufflevector(lowest, lowest, 4, 5, 6, 7, 0, 1, 2, 3);
    Floats8 half = lowest < other ? lowest : other;
    other = __builtin_shufflevector(half, half, 2, 3, 0, 1, 6, 7, 4, 5);
    Floats8 quarter = half < other ? half : other;
    float least = quarter[0] < quarter[1] ? quarter[0] : quarter[1];
    const std::int32_t rest = n - 8 * groups;
    if (rest > 0)
    {
        if constexpr (Gliding) glideEight(glides, slopes, makeups, rest);
        CompressorEffect::Curve c = curve;
        for (std::int32_t i = 8 * groups, k = 0; i < n; ++i, ++k)
        {
            const float x = inL[i];
            const float y = inR[i];
            const float power = CompressorEffect::Detector::powerOf(x, y);
            float level = power;
            stepMeanSquare(m, window, &level);
            level = CompressorEffect::Detector::levelOfMeanSquare(level);
            stepEnvelope(e, rise, fall, &level, &level, &level);
            if constexpr (Gliding) c.slope = slopes[k];
            const float change = c.changeAt(level);
            least = std::min(least, change);
            const float g =
                Vuvazi::Dsp::fastExp(change * decibelToExponent) * (Gliding ? makeups[k] : t.makeup);
            outL[i] = (x * g - x) * t.mix + x;
            outR[i] = (y * g - y) * t.mix + y;
        }
    }
    chains.meanSquare = m;
    chains.envelope = e;
    return least;
}

// GCC would pack the mean square's scalar stores at a stretch's start into vectors gathered
// lane by lane from the chain, and spill the envelope's lane around them: that is off here, where
// every vector is written out.
#if defined(__GNUC__) && !defined(__clang__)
#define PLUME_NO_SLP [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define PLUME_NO_SLP
#endif

/** compress() for the curve's direction, whether a glide runs and, where none does, whether the
    block may shape Settled (settledTerms of its curve, make-up gain and mix). */
inline __attribute__((always_inline)) float compressFor(const Shaping& s, Chains& chains, Glides& glides,
                                                        const Frames& f, bool gliding, bool settled)
{
    if (gliding)
        return s.curve.downwards ? compress<true, true>(s, chains, glides, f)
                                 : compress<false, true>(s, chains, glides, f);
    if (!s.curve.downwards) return compress<false, false>(s, chains, glides, f);
    return settled ? compress<true, false, true>(s, chains, glides, f)
                   : compress<true, false>(s, chains, glides, f);
}

/** One block of the voice's frames at the mix: its detector's state moves on, its glides run
    (gliding where either is not settled, the slope already at its target where it is), settled
    where no glide runs and the curve, the make-up gain and the mix allow it; answers
    the lowest change. The kernel works on copies of the detector's fields, read once here: the
    output stores could alias the voice, which would keep its state in memory between samples. */
PLUME_NO_SLP PLUME_AVX2_CLONES float compressFrames(CompressorEffect::Voice& voice, const float* inL,
                                                    const float* inR, float* outL, float* outR,
                                                    std::int32_t frames, float mix, bool gliding,
                                                    bool settled)
{
    CompressorEffect::Detector& d = voice.detector;
    Shaping shaping;
    shaping.curve = d.curve;
    shaping.makeup = voice.makeup.target;
    shaping.mix = mix;
    Chains chains{d.meanSquare, d.window, d.envelope, d.attack, d.release};
    Glides glides{&voice.slope, &voice.makeup, d.curve.slope};
    const float lowest =
        compressFor(shaping, chains, glides, Frames{inL, inR, outL, outR, frames}, gliding, settled);
    d.meanSquare = chains.meanSquare;
    d.envelope = chains.envelope;
    if (gliding && !voice.slope.settled && frames > 0) d.curve.slope = glides.lastSlope;
    return lowest;
}

/** The transfer curve of one compressor for a display, read point by point. */
class TransferCurveProvider : public Vuvazi::SampleProvider
{
public:
    TransferCurveProvider(CompressorEffect* owner, int points) : owner(owner), points(points > 0 ? points : 0)
    {
    }

    std::uint64_t size() override { return static_cast<std::uint64_t>(points); }
    float getValue(std::uint64_t index) override
    {
        return owner->transferPoint(static_cast<int>(std::min<std::uint64_t>(index, 1u << 30)), points);
    }
    int getValueRange() override { return 0; }

private:
    CompressorEffect* owner;
    int points;
};
} // namespace

void CompressorEffect::ReruCompressorSettings::resetToDefaults()
{
    legacyRatio = false;
    minAttack = 0.0f;
    maxAttack = 150.0f;
    minRelease = 10.0f;
    maxRelease = 300.0f;
    minWindow = 1.0f;
    maxWindow = 10.0f;
    minThreshold = -36.0f;
    gainScale = 0.0f;
    autogainDezipper = 0.0f;
    ratioDezipper = 0.0f;
    minRatio = 1.0f;
    maxRatio = 4.0f;
    inverseMinRatio = 1.0f;
    inverseMaxRatio = 0.25f;
    minMakeupGain = 0.5f;
    maxMakeupGain = 1.0f;
    minRange = -100.0f;
    maxRange = -30.0f;
    maxKneeDb = 30.0f;
    rmsKmodScale = 1.0f;
    uiLowRange = -90.0f;
    uiHighRange = 1.0f;
}

void CompressorEffect::ReruCompressorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    const auto number = [&object](const char* key, float x) { object[key] = Vuvazi::makeFiniteJsonFloat(x); };
    object["legacyRatio"] = picojson::value(legacyRatio);
    number("minAttack", minAttack);
    number("maxAttack", maxAttack);
    number("minRelease", minRelease);
    number("maxRelease", maxRelease);
    number("minWindow", minWindow);
    number("maxWindow", maxWindow);
    number("minThreshold", minThreshold);
    number("gainScale", gainScale);
    number("autogainDezipper", autogainDezipper);
    number("ratioDezipper", ratioDezipper);
    number("minRatio", minRatio);
    number("maxRatio", maxRatio);
    number("minMakeupGain", minMakeupGain);
    number("maxMakeupGain", maxMakeupGain);
    number("minRange", minRange);
    number("maxRange", maxRange);
    number("maxKneeDb", maxKneeDb);
    number("rmsKmodScale", rmsKmodScale);
    number("uiLowRange", uiLowRange);
    number("uiHighRange", uiHighRange);
}

bool CompressorEffect::ReruCompressorSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    // Settings stored before the ratio's direction was chosen ran it the legacy way.
    legacyRatio = true;
    readFlag(object, "legacyRatio", legacyRatio);
    // Ranges held when read: beyond them a setting is no compressor setting but a gain of
    // hundreds of dB, as content can write. Times up to 10 s (a detector slower than that sees
    // its first seconds of signal as silence, which the upward mode lifts by up to 160 dB); the
    // threshold's far end to -96 dB and the make-up factor to 0..1, so the automatic make-up
    // stays within the threshold's depth; a ratio of at least 1:1 (below, the curve expands
    // above the threshold without bound); a floor of the gain change of at most 0 dB (above, the
    // floor itself is a boost); a knee of at most 120 dB (a knee of a billion dB bent the upward
    // curve into a gain that overflowed to inf and NaN).
    readNumber(object, "minAttack", minAttack, 0.0f, 10000.0f);
    readNumber(object, "maxAttack", maxAttack, 0.0f, 10000.0f);
    readNumber(object, "minRelease", minRelease, 0.0f, 10000.0f);
    readNumber(object, "maxRelease", maxRelease, 0.0f, 10000.0f);
    readNumber(object, "minWindow", minWindow, 0.0f, 10000.0f);
    readNumber(object, "maxWindow", maxWindow, 0.0f, 10000.0f);
    readNumber(object, "minThreshold", minThreshold, -96.0f, 0.0f);
    readNumber(object, "gainScale", gainScale, -48.0f, 48.0f);
    readNumber(object, "autogainDezipper", autogainDezipper);
    readNumber(object, "ratioDezipper", ratioDezipper);
    readNumber(object, "minRatio", minRatio);
    readNumber(object, "maxRatio", maxRatio);
    readNumber(object, "minMakeupGain", minMakeupGain, 0.0f, 1.0f);
    readNumber(object, "maxMakeupGain", maxMakeupGain, 0.0f, 1.0f);
    readNumber(object, "minRange", minRange, -1000.0f, 0.0f);
    readNumber(object, "maxRange", maxRange, -1000.0f, 0.0f);
    readNumber(object, "maxKneeDb", maxKneeDb, 0.0f, 120.0f);
    readNumber(object, "rmsKmodScale", rmsKmodScale);
    readNumber(object, "uiLowRange", uiLowRange);
    readNumber(object, "uiHighRange", uiHighRange);

    // Values that would divide by zero (a slope, a reduction scale, a curve axis, a typed value)
    // give NaN everywhere downstream: such a pair keeps its defaults.
    if (minRatio == 0.0f || maxRatio == 0.0f)
    {
        minRatio = 1.0f;
        maxRatio = 4.0f;
    }
    minRatio = std::fmin(std::fmax(minRatio, 1.0f), 1000.0f);
    maxRatio = std::fmin(std::fmax(maxRatio, 1.0f), 1000.0f);
    if (minRange == maxRange)
    {
        minRange = -100.0f;
        maxRange = -30.0f;
    }
    if (uiLowRange == uiHighRange)
    {
        uiLowRange = -90.0f;
        uiHighRange = 1.0f;
    }
    if (minThreshold == 0.0f) minThreshold = -36.0f;
    if (maxKneeDb == 0.0f) maxKneeDb = 30.0f;
    autogainDezipper = std::max(autogainDezipper, 0.0f);
    ratioDezipper = std::max(ratioDezipper, 0.0f);

    inverseMinRatio = 1.0f / minRatio;
    inverseMaxRatio = 1.0f / maxRatio;
    return true;
}

CompressorEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    makeup.current = makeup.target = 0.0f;
    slope.current = slope.target = 0.0f;
}

void CompressorEffect::Voice::updateMakeupTarget()
{
    const auto& settings = static_cast<CompressorEffect*>(module)->compressorSettings;
    const float share = storedParameter(*this, autogainParameter);
    makeup.setTarget(boundedFactor(
        std::exp(((makeupFactor - 1.0f) * threshold + settings.gainScale) * share * decibelToExponent)));
}

void CompressorEffect::Voice::updateSmoothingCoefficients()
{
    const auto& settings = static_cast<CompressorEffect*>(module)->compressorSettings;
    const float rate = module->getSampleRate();
    makeup.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(settings.autogainDezipper, rate);
    slope.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(settings.ratioDezipper, rate);
}

void CompressorEffect::Voice::setParameter(std::int32_t index, float value)
{
    auto* effect = static_cast<CompressorEffect*>(module);
    const float rate = module->getSampleRate();
    switch (index)
    {
    case attackParameter:
        detector.attack = seriesCoefficient(effect->attackMs(value), rate);
        break;
    case releaseParameter:
        detector.release = seriesCoefficient(effect->releaseMs(value), rate);
        break;
    case windowParameter:
        detector.window = seriesCoefficient(effect->windowMs(value), rate);
        break;
    case thresholdParameter:
        threshold = effect->thresholdDb(value);
        detector.curve.threshold = threshold;
        updateMakeupTarget();
        break;
    case ratioParameter:
        makeupFactor = effect->makeupFactorOf(value);
        slope.setTarget(effect->slopeOf(value));
        updateMakeupTarget();
        break;
    case autogainParameter:
        updateMakeupTarget();
        break;
    case rangeParameter:
        detector.curve.range = effect->rangeDb(value);
        break;
    case upwardsParameter:
        detector.curve.downwards = value <= 0.5f;
        break;
    case kneeParameter:
        detector.curve.knee = effect->kneeDb(value);
        detector.curve.inverseKnee = detector.curve.knee > 0.0f ? 1.0f / detector.curve.knee : 1.0f;
        break;
    default:
        break;
    }
    curveSettles = settledCurve(detector.curve, slope.target, makeup.target);
}

void CompressorEffect::Voice::settingsChanged()
{
    updateMakeupTarget();
    updateSmoothingCoefficients();
    makeup.jumpToTarget();
    slope.jumpToTarget();
    curveSettles = settledCurve(detector.curve, slope.target, makeup.target);
}

void CompressorEffect::Voice::prepare()
{
    detector.envelope = 0.0f;
    updateSmoothingCoefficients();
    makeup.jumpToTarget();
    slope.jumpToTarget();
}

bool CompressorEffect::Voice::sameDetector(const Detector& a, const Detector& b)
{
    const Curve& p = a.curve;
    const Curve& q = b.curve;
    return a.attack == b.attack && a.release == b.release && a.envelope == b.envelope &&
           a.window == b.window && a.meanSquare == b.meanSquare && a.rms == b.rms &&
           p.threshold == q.threshold && p.slope == q.slope && p.knee == q.knee &&
           p.inverseKnee == q.inverseKnee && p.range == q.range && p.downwards == q.downwards;
}

inline __attribute__((always_inline)) void
CompressorEffect::Voice::compressBlock(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames, bool zeroInput)
{
    const float mix = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const bool glidesSettled = makeup.settled && slope.settled;
    // A block moves only the detector's state and the slope; the rest of it stays as it is.
    const float meanSquareBefore = detector.meanSquare, envelopeBefore = detector.envelope;
    const float rmsBefore = detector.rms, slopeBefore = detector.curve.slope;
    if (slope.settled) detector.curve.slope = slope.target;
    const bool gliding = !slope.settled || !makeup.settled;
    const bool settled = curveSettles && mix == 1.0f;
    // A settled block's outputs are finite where every input is: each gain lies within (0, 1] (see
    // settledTerms), and an input whose power is finite is under 2^64. Every frame's power steps
    // the mean square, which one infinity or NaN leaves not finite to the block's end: a finite
    // mean square says the block's outputs are, and in place they are the rack's piece, which it
    // then need not look at again. (Decided before the kernel, so that one flag is kept over it.)
    const bool meanSquareTells =
        settled && !gliding && detector.curve.downwards && inputs[0] == outputs[0] && inputs[1] == outputs[1];
    const float lowest = compressFrames(*this, inL, inR, outL, outR, frames, mix, gliding, settled);
    if (meanSquareTells && std::isfinite(detector.meanSquare))
        static_cast<CompressorEffect*>(module)->finiteOutputSeen = true;
    detector.rms = std::sqrt(detector.meanSquare);
    if (!makeup.settled) makeup.endBlock();
    if (!slope.settled) slope.endBlock();

    // A NaN or infinite sample would hold the detector there, and the gain at the floor, for good.
    if (!std::isfinite(detector.meanSquare) || !std::isfinite(detector.envelope))
    {
        detector.meanSquare = 1e-25f;
        detector.envelope = 0.0f;
    }

    resting = zeroInput && glidesSettled && makeup.settled && slope.settled;
    if (resting)
    {
        Detector before = detector;
        before.meanSquare = meanSquareBefore;
        before.envelope = envelopeBefore;
        before.rms = rmsBefore;
        before.curve.slope = slopeBefore;
        resting = sameDetector(before, detector);
        if (resting) restingDetector = detector;
    }

    auto* effect = static_cast<CompressorEffect*>(module);
    const auto& settings = effect->compressorSettings;
    effect->publish(rmsOutput, clampUnit(detector.rms * settings.rmsKmodScale));
    effect->publish(gainReductionOutput,
                    clampUnit((lowest - settings.minRange) / (settings.maxRange - settings.minRange)));
}

bool CompressorEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                     std::int32_t frames)
{
    if (!firstFrameSounds(inputs[0] + offset, inputs[1] + offset, frames))
        return renderFromSilence(inputs, outputs, offset, frames);
    compressBlock(inputs, outputs, offset, frames, false);
    return true;
}

__attribute__((noinline)) bool CompressorEffect::Voice::renderFromSilence(float** inputs, float** outputs,
                                                                          std::int32_t offset,
                                                                          std::int32_t frames)
{
    if (!isZeroInput(inputs[0] + offset, inputs[1] + offset, frames))
    {
        compressBlock(inputs, outputs, offset, frames, false);
        return true;
    }
    // Zeros give zeros whatever the gain: at rest only the detector could move, and it does not.
    if (resting && makeup.settled && slope.settled && sameDetector(detector, restingDetector))
    {
        writeZeroOutput(inputs, outputs, offset, frames);
        // In place the zeros it read are the rack's piece: its check would find nothing.
        if (inputs[0] == outputs[0] && inputs[1] == outputs[1])
            static_cast<CompressorEffect*>(module)->finiteOutputSeen = true;
        return true;
    }
    compressBlock(inputs, outputs, offset, frames, true);
    return true;
}

CompressorEffect::CompressorEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &compressorSettings;
    addOutput("RMS", 0.0f);
    addOutput("Gain Reduction", 0.0f);
}

float CompressorEffect::attackMs(float v) const
{
    return compressorSettings.minAttack + (compressorSettings.maxAttack - compressorSettings.minAttack) * v;
}

float CompressorEffect::releaseMs(float v) const
{
    return compressorSettings.minRelease +
           (compressorSettings.maxRelease - compressorSettings.minRelease) * v;
}

float CompressorEffect::windowMs(float v) const
{
    return compressorSettings.minWindow + (compressorSettings.maxWindow - compressorSettings.minWindow) * v;
}

float CompressorEffect::slopeOf(float v) const
{
    const auto& s = compressorSettings;
    return s.inverseMaxRatio + (s.inverseMinRatio - s.inverseMaxRatio) * ratioPosition(v);
}

float CompressorEffect::makeupFactorOf(float v) const
{
    const auto& s = compressorSettings;
    return s.minMakeupGain + (s.maxMakeupGain - s.minMakeupGain) * ratioPosition(v);
}

float CompressorEffect::rangeDb(float v) const
{
    return compressorSettings.minRange + (compressorSettings.maxRange - compressorSettings.minRange) * v;
}

float CompressorEffect::kneeDb(float v) const
{
    const float k = v * compressorSettings.maxKneeDb;
    return k < 0.05f ? 0.0f : k;
}

CompressorEffect::Curve CompressorEffect::curveOf(float thresholdValue, float ratio, float range,
                                                  float upwards, float knee) const
{
    Curve curve;
    curve.threshold = thresholdDb(thresholdValue);
    curve.slope = slopeOf(ratio);
    curve.range = rangeDb(range);
    curve.downwards = upwards <= 0.5f;
    curve.knee = kneeDb(knee);
    curve.inverseKnee = curve.knee > 0.0f ? 1.0f / curve.knee : 1.0f;
    return curve;
}

float CompressorEffect::transferPoint(int i, int n)
{
    if (n <= 0) return 0.0f;
    const auto& s = compressorSettings;
    const Curve curve =
        curveOf(getParameter(thresholdParameter), getParameter(ratioParameter), getParameter(rangeParameter),
                getParameter(upwardsParameter), getParameter(kneeParameter));
    const float span = s.uiHighRange - s.uiLowRange;
    const float x = s.uiLowRange + span * static_cast<float>(i) / static_cast<float>(n);
    return clampUnit((x + curve.changeAt(x) - s.uiLowRange) / span);
}

std::string CompressorEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Attack",   "Release", "Window",  "Threshold", "Ratio",
                                        "Autogain", "Range",   "Upwards", "Knee Width"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float CompressorEffect::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return index < getNumParameters() ? defaults[index - numEffectParameters] : 0.0f;
}

std::pair<float, float> CompressorEffect::getParameterRange(std::int32_t index)
{
    const auto& s = compressorSettings;
    switch (index)
    {
    case attackParameter:
        return {s.minAttack, s.maxAttack};
    case releaseParameter:
        return {s.minRelease, s.maxRelease};
    case windowParameter:
        return {s.minWindow, s.maxWindow};
    case thresholdParameter:
        return {s.minThreshold, 0.0f};
    case rangeParameter:
        return {s.minRange, s.maxRange};
    case kneeParameter:
        return {0.0f, s.maxKneeDb};
    default:
        return {0.0f, 100.0f};
    }
}

float CompressorEffect::normalizeParameterValue(std::int32_t index, float value)
{
    const auto& s = compressorSettings;
    switch (index)
    {
    case thresholdParameter:
        return value / s.minThreshold;
    case kneeParameter:
        return value / s.maxKneeDb;
    case ratioParameter:
    {
        const bool downwards = getParameter(upwardsParameter) <= 0.5f;
        const float slope = downwards ? (value == 0.0f ? 1.0f : 1.0f / value) : value;
        const float span = s.inverseMinRatio - s.inverseMaxRatio;
        // Equal ratio ends leave nothing to choose.
        if (span == 0.0f) return 0.0f;
        const float n = (slope - s.inverseMaxRatio) / span;
        return s.legacyRatio ? n : 1.0f - n;
    }
    default:
        return ReruEffect::normalizeParameterValue(index, value);
    }
}

void CompressorEffect::setParameter(std::int32_t index, float value)
{
    ReruEffect::setParameter(index, value);
    if (index == thresholdParameter || index == ratioParameter || index == rangeParameter ||
        index == upwardsParameter || index == kneeParameter)
        dataChanged();
}

std::string CompressorEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return formatMilliseconds(attackMs(value));
    case releaseParameter:
        return formatMilliseconds(releaseMs(value));
    case windowParameter:
        return formatMilliseconds(windowMs(value));
    case thresholdParameter:
        return fmt::format("{:.1f} dB", thresholdDb(value));
    case ratioParameter:
        return fmt::format("{:.2f}:1", 1.0f / slopeOf(value));
    case autogainParameter:
        if (value == 0.0f) return "OFF";
        return fmt::format("{:.0f} %", std::nearbyint(value * 100.0f) + 0.0f);
    case rangeParameter:
        return fmt::format("{:.1f} dB", rangeDb(value));
    case upwardsParameter:
        return value <= 0.5f ? "Downwards" : "Upwards";
    case kneeParameter:
        return fmt::format("{:.1f}", kneeDb(value));
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* CompressorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& CompressorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Compressor");
    return info;
}

std::unique_ptr<Vuvazi::SampleProvider> CompressorEffect::getWaveformProvider(int index, int numPoints,
                                                                              int numPeriods)
{
    auto provider = std::make_unique<TransferCurveProvider>(this, numPoints);
    const int version = getDataVersion();
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru
