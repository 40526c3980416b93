/*
 * Computes three trapezoidal filters, a one-pole, a two-integrator state-variable filter and a
 * four-pole ladder, solving each feedback loop within the sample instead of delaying it.
 * setParameters maps the requested values and recomputes the gains; processSample combines those
 * gains with the integrator states and returns a reference to the model's own output set, which
 * the next call overwrites. The ladder writes its gains straight into its one-pole stages. Call
 * reset before setParameters, since reset derives the T2 that the gains depend on.
 */
#include "framework/dsp/DezadFilters.h"

#include <algorithm>
#include <cmath>

namespace Dezad
{
namespace
{
/** tanh as an odd rational function of degrees 13 over 6 on |x| <= 7.9 (held to +-7.9 beyond,
    where tanh is within 3e-7 of 1), within 3e-7 of std::tanh: the saturating integrators take it
    twice per sample, and the exp and division it replaces lay on their feedback path. The two
    polynomials are evaluated in pairs, so that their steps do not wait on each other. */
inline double saturation(double in)
{
    if (!(in == in)) return in;
    const double x = std::clamp(in, -7.90531110763549805, 7.90531110763549805);
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double x8 = x4 * x4;
    const double p = (4.89352455891786e-03 + x2 * 6.37261928875436e-04) +
                     x4 * (1.48572235717979e-05 + x2 * 5.12229709037114e-08) +
                     x8 * ((-8.60467152213735e-11 + x2 * 2.00018790482477e-13) + x4 * -2.76076847742355e-16);
    // Only even powers with positive factors, so q stays above zero and the division is defined.
    const double q = (4.89352518554385e-03 + x2 * 2.26843463243900e-03) +
                     x4 * (1.18534705686654e-04 + x2 * 1.19825839466702e-06);
    return x * p / q;
}

constexpr double twoPi = 6.283185307179586;

/** Exactly equal values are the same; a NaN on either side always differs. */
bool same(double a, double b)
{
    return a == b;
}
} // namespace

double limitedCutoff(double fc, double fs)
{
    const double top = 0.49 * fs;
    // The negated test sends NaN to the lower limit too. At 44100 Hz top is 21609, so 30000
    // becomes 21609 and 0 becomes 1.
    if (!(fc >= 1.0)) return std::min(1.0, top);
    return fc > top ? top : fc;
}

double prewarpedGain(double fc, double T2, double fs)
{
    // With T2 = 1 / (2 fs) the angle is at most 0.49 pi, short of the pole of the tangent at pi /
    // 2.
    return std::tan(twoPi * limitedCutoff(fc, fs) * T2);
}

// ---------------------------------------------------------------------------------------------

bool VA1Filter::reset(double sampleRate)
{
    const bool changed = !same(sampleRate, fs);
    fs = sampleRate;
    T2 = 1.0 / (2.0 * fs);
    output.clear();
    state = 0.0;
    // Coefficients of the old rate would put the filter off pitch (a model never given a cutoff
    // keeps its construction values).
    if (changed && fc != 0.0) computeCoefficients();
    return true;
}

bool VA1Filter::computeCoefficients()
{
    const double g = prewarpedGain(fc, T2, fs);
    G = g / (1.0 + g);
    return true;
}

FilterOutput& VA1Filter::processSample(double x)
{
    // Solves lp = state + g (x - lp) for the step v. With G = 0.5 and state 0, an x of 1 gives lp
    // = 0.5 and a new state of 1; a second 1 then gives lp = 1 and hp = 0.
    const double v = (x - state) * G;
    const double lp = state + v;
    const double hp = x - lp;
    output[FilterOutput::LPF1] = lp;
    output[FilterOutput::HPF1] = hp;
    output[FilterOutput::APF1] = lp - hp;
    output[FilterOutput::ANM_LPF1] = lp + G * hp;
    state = lp + v;
    return output;
}

void VA1Filter::setParameters(const FilterParameters& parameters)
{
    if (same(parameters.fc, fc)) return;
    fc = parameters.fc;
    computeCoefficients();
}

// ---------------------------------------------------------------------------------------------

bool VASVFilter::reset(double sampleRate)
{
    const bool changed = !same(sampleRate, fs);
    fs = sampleRate;
    T2 = 1.0 / (2.0 * fs);
    output.clear();
    s1 = 0.0;
    s2 = 0.0;
    // Qm starts at 0 and is a divisor in computeCoefficients, so a model without parameters is
    // left alone.
    if (changed && fc != 0.0 && Qm > 0.0) computeCoefficients();
    return true;
}

bool VASVFilter::computeCoefficients()
{
    const double f = limitedCutoff(fc, fs);
    g = std::tan(twoPi * f * T2);
    const double R = 1.0 / (2.0 * Qm);
    alpha0 = 1.0 / (1.0 + 2.0 * R * g + g * g);
    rho = Qm > 24.9 ? g : 2.0 * R + g;
    const double c = 0.5 * fs / f;
    sigma = 1.0 / (g * c * c);
    return true;
}

FilterOutput& VASVFilter::processSample(double x)
{
    // Closed solution of hp = x - 2 R bp - lp for the linear filter; the tanh is applied
    // afterwards and is not part of it.
    const double hp = (x - rho * s1 - s2) * alpha0;
    double bp = s1 + g * hp;
    if (saturate) bp = saturation(bp);
    const double w = g * bp;
    const double lp = saturate ? saturation(s2 + w) : s2 + w;
    output[FilterOutput::LPF2] = lp;
    output[FilterOutput::HPF2] = hp;
    output[FilterOutput::BPF2] = bp;
    output[FilterOutput::BSF2] = hp + lp;
    // Needs s1 from the previous sample, so it must stay ahead of the state update.
    output[FilterOutput::ANM_LPF2] = lp + sigma * s1;
    s1 = g * hp + bp;
    s2 = w + lp;
    return output;
}

void VASVFilter::setParameters(const FilterParameters& parameters)
{
    saturate = parameters.saturate;
    // Maps Q 1 to 0.707 and Q 10 to 25.507.
    const double q = (parameters.Q - 1.0) * 2.7555555555555555 + 0.707;
    if (same(parameters.fc, fc) && same(q, Qm)) return;
    fc = parameters.fc;
    Qm = q;
    computeCoefficients();
}

// ---------------------------------------------------------------------------------------------

VAMoogFilter::VAMoogFilter() = default;

bool VAMoogFilter::reset(double sampleRate)
{
    const bool changed = !same(sampleRate, fs);
    fs = sampleRate;
    T2 = 1.0 / (2.0 * fs);
    output.clear();
    for (auto& stage : stages)
        stage.reset(sampleRate);
    // After the stages, whose own reset knows nothing of the ladder's gains.
    if (changed && fc != 0.0) computeCoefficients();
    return true;
}

bool VAMoogFilter::computeCoefficients()
{
    g = prewarpedGain(fc, T2, fs);
    const double b = 1.0 / (1.0 + g);
    G = g * b;
    const double G2 = G * G;
    alpha0 = 1.0 / (1.0 + K * G2 * G2);
    // Each stage gives G in + b state, so a state reaches the ladder's end scaled by b and one G
    // per later stage. For g = 1 the shares are 0.0625, 0.125, 0.25 and 0.5.
    const double betas[4] = {G2 * G * b, G2 * b, G * b, b};
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        stages[i].G = G;
        stages[i].beta = betas[i % 4];
    }
    return true;
}

FilterOutput& VAMoogFilter::processSample(double x)
{
    double S = 0.0;
    for (int k = 0; k < 4; ++k)
        S += stages[static_cast<std::size_t>(k)].beta * stages[static_cast<std::size_t>(k)].state;
    // The fourth output will be G^4 u + S, which lets u be found before any stage runs. At P = 1
    // the input scaling cancels the feedback's loss for a constant; at P = 0 and K = 4 a fifth
    // remains.
    const double u = ((P * K + 1.0) * x - K * S) * alpha0;
    double y = u;
    for (std::size_t k = 0; k < 4; ++k)
    {
        y = stages[k].processSample(y)[FilterOutput::LPF1];
        output[FilterOutput::LPF1 + k] = y;
    }
    // While this is off, the ANM responses and the states of the second cascade hold their last
    // values.
    if (anmOutputs)
    {
        double a = u;
        for (std::size_t k = 0; k < 4; ++k)
        {
            a = stages[4 + k].processSample(a)[FilterOutput::ANM_LPF1];
            output[FilterOutput::ANM_LPF1 + k] = a;
        }
    }
    return output;
}

void VAMoogFilter::setParameters(const FilterParameters& parameters)
{
    // Maps Q 1 to no feedback and Q 10 to K = 4.
    const double k = (parameters.Q - 1.0) * 0.4444444444444444;
    if (!same(parameters.fc, fc) || !same(k, K))
    {
        fc = parameters.fc;
        K = k;
        computeCoefficients();
    }
    // Neither value enters the coefficients, so both are taken even when nothing is recomputed.
    anmOutputs = parameters.anmOutputs;
    P = parameters.bassCompensation;
}
} // namespace Dezad
