#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"

namespace Duzar::Ruzave
{
namespace
{
struct ModelConstants
{
    float w0, w1, w2, w3, w4, w5;
    float outputScale, resonanceGain, clipLevel, maxFeedback;
    bool saturate;
};

// The weights of input and stages 1 … 4 are the binomial rows of the responses: (1 − L)⁴ and
// (1 − L)² for the high-passes, 4L²(1 − L)² and 2L(1 − L) for the band-passes.
constexpr ModelConstants models[8] = {
    {0.7f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.6f, 0.7f, 1.5f, 4.1f, true},
    {0.7f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.3142857f, 0.65f, 1.5f, 4.1f, true},
    {0.7f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0857143f, 0.6f, 1.5f, 4.0f, true},
    {0.7f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.9142858f, 0.5f, 1.5f, 3.7f, false},
    {0.3f, 1.0f, -4.0f, 6.0f, -4.0f, 1.0f, 2.1333334f, 0.0f, 3.0f, 3.5f, false},
    {0.3f, 1.0f, -2.0f, 1.0f, 0.0f, 0.0f, 2.1333334f, 0.0f, 3.0f, 3.5f, false},
    {0.5f, 0.0f, 0.0f, 4.0f, -8.0f, 4.0f, 1.2f, 0.0f, 3.0f, 3.5f, false},
    {0.5f, 0.0f, 2.0f, -2.0f, 0.0f, 0.0f, 1.2f, 0.0f, 3.0f, 3.5f, false},
};

/** tan(π·c) for c in 0 … 1/4: x + x³·P(x²), fitted for the relative error (below 1e-7); P in
    pairs of terms, so that few of its operations wait on one another. */
float tanQuarter(float c)
{
    const float x = 3.14159265f * c;
    const float z = x * x;
    const float z2 = z * z;
    const float z4 = z2 * z2;
    const float p = ((0.33333161f + 0.13338679f * z) + z2 * (0.053421451f + 0.024394379f * z)) +
                    z4 * (0.003175612f + 0.009353586f * z);
    return x + (x * z) * p;
}

/** The sums of the lanes of four vectors, in their order. */
FilterModel::Lanes sumsOfFour(FilterModel::Lanes a, FilterModel::Lanes b, FilterModel::Lanes c,
                              FilterModel::Lanes d)
{
    const FilterModel::Lanes ab =
        __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const FilterModel::Lanes cd =
        __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
    return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
}
} // namespace

// Inlined into the coefficient update: it reads what that has just written, straight from the
// registers.
__attribute__((always_inline)) inline void FilterModel::updateUnrolled()
{
    const float q = t4; // 1 − g
    const float hGain = G * clipUnscale;
    const float ks = k * clipScale;
    const float qk = q * ks;
    const float gain = o * outputScale;
    inputScale = w0 * clipScale;

    // Powers of g rising from 1, and falling to 1: the taps are (1 − g)·g^(3 − j).
    const Lanes rising = {1.0f, g, g * g, g * g * g};
    const Lanes falling = __builtin_shufflevector(rising, rising, 3, 2, 1, 0);
    const float g4 = rising[3] * g;

    // The new states' weights depend only on i − j: 2(1 − g) − 1 on the diagonal, twice the tap
    // g^(i−j)·(1 − g) below it.
    const float c0 = 2.0f * q - 1.0f;
    carry[0] = c0;
    carry[1] = 2.0f * t3;
    carry[2] = 2.0f * t2;
    carry[3] = 2.0f * t1;
    stateV = rising * (2.0f * hGain * g);

    // The feedback is ks·(t1 … t4) on the new states. Each tap times its stage's gain g^(i+1) is
    // g⁴(1 − g), so the weight of v sums to 4·g⁴(1 − g), twice over. On the old states (n = 3 − j
    // stages after stage j) the weights sum to ks(1 − g)gⁿ·aₙ with aₙ = 2(1 − g)(n + 1) − 1;
    // taking those one sample further gives ks(1 − g)gⁿ(aₙ(2(1 − g) − 1) + 2(1 − g)n((1 − g)(n + 1) − 1))
    // on the states and 8·ks(1 − g)g⁴(5(1 − g) − 1) on v.
    feedbackU = 8.0f * g4 * qk * hGain;
    feedbackCubic = saturate ? feedbackU * 0.14814815f : 0.0f;
    const Lanes n = {3.0f, 2.0f, 1.0f, 0.0f};
    const Lanes a = (2.0f * q) * (n + 1.0f) - 1.0f;
    const Lanes weight = falling * qk;
    const Lanes onStates = weight * a;
    const Lanes ahead = weight * (a * c0 + (2.0f * q) * n * (q * (n + 1.0f) - 1.0f));
    aheadV = 8.0f * qk * g4 * hGain * (5.0f * q - 1.0f);
    // And one more sample: the same weights through the stages once again.
    const Lanes zero = {};
    twoAheadLanes = (c0 * ahead + carry[1] * __builtin_shufflevector(ahead, zero, 1, 2, 3, 4)) +
                    (carry[2] * __builtin_shufflevector(ahead, zero, 2, 3, 4, 4) +
                     carry[3] * __builtin_shufflevector(ahead, zero, 3, 4, 4, 4));

    // The output: the stage outputs' weights on the states, summed from the last stage back.
    const float m3 = w5;
    const float m2 = w4 + g * m3;
    const float m1 = w3 + g * m2;
    const float m0 = w2 + g * m1;
    mixLanes = Lanes{m0, m1, m2, m3} * (gain * q);
    mixV = gain * hGain * (w1 + g * m0);

    // Taps and k may have changed under the states: the feedback follows them.
    const Lanes s = states;
    const Lanes taps = falling * (q * ks);
    const Lanes sums = sumsOfFour(taps * s, onStates * s, ahead * s, ahead * stateV);
    feedback = sums[0];
    statesFeedback = sums[1];
    nextStatesFeedback = sums[2];
    twoAheadV = sums[3];
}

void FilterModel::setup(int32_t newModel)
{
    model = newModel;
    states = Lanes{};
    fresh = true;
    if (newModel >= 0 && newModel <= 7)
    {
        const ModelConstants& m = models[newModel];
        w0 = m.w0;
        w1 = m.w1;
        w2 = m.w2;
        w3 = m.w3;
        w4 = m.w4;
        w5 = m.w5;
        outputScale = m.outputScale;
        resonanceGain = m.resonanceGain;
        clipLevel = m.clipLevel;
        maxFeedback = m.maxFeedback;
        saturate = m.saturate;
        clipScale = 1.5f / clipLevel;
        clipUnscale = clipLevel / 1.5f;
    }
    updateUnrolled();
}

void FilterModel::setCutoffResonance(float c, float r)
{
    k = maxFeedback * r;
    cutoff = c;
    fresh = false;
    // m = tan(πc) as the ratio num/den: the polynomial only ever sees angles up to π/4, and the
    // steep side near half the rate is the reciprocal of a small tangent, precise to the last bit.
    float num = 1.0f;
    float den = 1.0f;
    if (c <= 0.25f)
        num = tanQuarter(c);
    else
        den = tanQuarter(0.5f - c);
    // g = num/S and 1 − g = den/S with S = num + den, and G = 1/(k·g⁴ + 1) = S⁴/(k·num⁴ + S⁴):
    // both from one division.
    const float sum = num + den;
    const float sum2 = sum * sum;
    const float sum4 = sum2 * sum2;
    const float num2 = num * num;
    const float lower = k * (num2 * num2) + sum4;
    const float reciprocal = 1.0f / (sum * lower);
    t4 = (den * lower) * reciprocal;
    g = (num * lower) * reciprocal;
    G = (sum4 * sum) * reciprocal;
    const float g2 = g * g;
    t3 = t4 * g;
    t2 = t4 * g2;
    t1 = t4 * (g2 * g);
    o = k * resonanceGain + 1.0f;
    updateUnrolled();
}
} // namespace Duzar::Ruzave
