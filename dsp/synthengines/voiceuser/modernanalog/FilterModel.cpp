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
    const float p = (0.33333161f + 0.13338679f * z) + z2 * ((0.053421451f + 0.024394379f * z) +
                                                          z2 * (0.003175612f + 0.009353586f * z));
    return x + (x * z) * p;
}
} // namespace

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
    const float inverseSum = lower * reciprocal;
    t4 = den * inverseSum;
    g = num * inverseSum;
    G = sum4 * sum * reciprocal;
    t3 = t4 * g;
    t2 = t3 * g;
    t1 = t2 * g;
    o = k * resonanceGain + 1.0f;
    updateUnrolled();
}

void FilterModel::updateUnrolled()
{
    const float q = t4; // 1 − g
    const float g2 = g * g;
    const float g3 = g2 * g;
    const float g4 = g2 * g2;
    const float hGain = G * clipUnscale;
    const float ks = k * clipScale;
    const float gain = o * outputScale;

    inputScale = w0 * clipScale;
    // The new states' weights depend only on i − j: 2(1 − g) − 1 on the diagonal, twice the tap
    // g^(i−j)·(1 − g) below it.
    const float c0 = 2.0f * q - 1.0f, c1 = 2.0f * t3, c2 = 2.0f * t2, c3 = 2.0f * t1;
    column[0] = Lanes{c0, c1, c2, c3};
    column[1] = Lanes{0.0f, c0, c1, c2};
    column[2] = Lanes{0.0f, 0.0f, c0, c1};
    column[3] = Lanes{0.0f, 0.0f, 0.0f, c0};
    const float h2 = 2.0f * hGain;
    stateV = Lanes{h2 * g, h2 * g2, h2 * g3, h2 * g4};

    // The feedback is ks·(t1 … t4) on the new states. Each tap times its stage's gain g^(i+1) is
    // g⁴(1 − g), so the weight of v sums to 4·g⁴(1 − g), twice over. On the old states (n = 3 − j
    // stages after stage j) the weights sum to ks(1 − g)gⁿ(2(1 − g)(n + 1) − 1) = ks(1 − g)gⁿ·aₙ;
    // taking those one sample further gives ks(1 − g)gⁿ(aₙ(2(1 − g) − 1) + 2(1 − g)n((1 − g)(n + 1) − 1))
    // on the states and 8·ks(1 − g)g⁴(5(1 − g) − 1) on v.
    const float qk = q * ks;
    feedbackU = 8.0f * g4 * qk * hGain;
    feedbackCubic = saturate ? feedbackU * 0.14814815f : 0.0f;
    const float a3 = 8.0f * q - 1.0f, a2 = 6.0f * q - 1.0f, a1 = 4.0f * q - 1.0f, a0 = c0;
    const float on0 = qk * g3 * a3, on1 = qk * g2 * a2, on2 = qk * g * a1, on3 = qk * a0;
    const float ahead0 = qk * g3 * (a3 * c0 + 6.0f * q * (4.0f * q - 1.0f));
    const float ahead1 = qk * g2 * (a2 * c0 + 4.0f * q * (3.0f * q - 1.0f));
    const float ahead2 = qk * g * (a1 * c0 + 2.0f * q * (2.0f * q - 1.0f));
    const float ahead3 = qk * a0 * c0;
    const float gq = gain * q;
    sideColumn[0] = Lanes{gq * (w2 + w3 * g + w4 * g2 + w5 * g3), ahead0, 0.0f, 0.0f};
    sideColumn[1] = Lanes{gq * (w3 + w4 * g + w5 * g2), ahead1, 0.0f, 0.0f};
    sideColumn[2] = Lanes{gq * (w4 + w5 * g), ahead2, 0.0f, 0.0f};
    sideColumn[3] = Lanes{gq * w5, ahead3, 0.0f, 0.0f};
    sideV = Lanes{gain * (w1 + w2 * g + w3 * g2 + w4 * g3 + w5 * g4) * hGain, 8.0f * qk * g4 * hGain * (5.0f * q - 1.0f),
                  0.0f, 0.0f};

    // Taps and k may have changed under the states: the feedback follows them.
    const Lanes s = states;
    feedback = sum(Lanes{t1, t2, t3, t4} * s) * ks;
    statesFeedback = sum(Lanes{on0, on1, on2, on3} * s);
}
} // namespace Duzar::Ruzave
