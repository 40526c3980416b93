#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Dezad
{
/** The responses a model computes, by index; a model writes only its own indices and the others
    keep their value (0 after construction and reset). */
using FilterOutput = std::array<double, 18>;

namespace Output
{
constexpr int lpf1 = 0;
constexpr int lpf2 = 1;
constexpr int lpf3 = 2;
constexpr int lpf4 = 3;
constexpr int hpf1 = 4;
constexpr int hpf2 = 5;
constexpr int bpf2 = 8;
constexpr int bsf2 = 10;
constexpr int apf1 = 12;
constexpr int anmLpf1 = 14;
constexpr int anmLpf2 = 15;
constexpr int anmLpf3 = 16;
constexpr int anmLpf4 = 17;
} // namespace Output

/** What the owner hands a model once per block; the model keeps none of it by reference. */
struct FilterParameters
{
    std::int32_t filterType = 0;
    double fc = 0.0;
    double Q = 1.0;
    double drive = 1.0;
    bool saturate = false;
    double bassCompensation = 0.0;
    bool anmOutputs = true;
    bool outputLimiter = true;
};

/** Zero-delay-feedback filters of trapezoidal, prewarped integrators, one channel in double
    precision. Owner's thread only; nothing allocates. */
class IFilterBaseEx
{
public:
    virtual bool reset(double sampleRate) = 0;
    virtual bool computeCoefficients() = 0;
    virtual FilterOutput& processSample(double x) = 0;
    virtual void setParameters(const FilterParameters& parameters) = 0;
    virtual ~IFilterBaseEx() = default;

protected:
    static constexpr double twoPi = 6.283185307179586;

    /** The cutoff kept where the prewarp stays finite and the state-variable sigma defined. */
    static double safeCutoff(double fc, double fs)
    {
        const double top = 0.49 * fs;
        if (!(fc >= 1.0)) return 1.0;
        return fc < top ? fc : top;
    }
};

/** One trapezoidal one-pole stage: low-pass, high-pass, all-pass and the analog-matched low-pass. */
class VA1Filter : public IFilterBaseEx
{
public:
    bool reset(double sampleRate) override
    {
        const bool rateChanged = sampleRate != fs;
        fs = sampleRate;
        T2 = 1.0 / (2.0 * fs);
        output.fill(0.0);
        state = 0.0;
        // The cached cutoff is retuned to the new rate at once.
        if (rateChanged && fc > 0.0) computeCoefficients();
        return true;
    }
    bool computeCoefficients() override
    {
        const double g = std::tan(twoPi * safeCutoff(fc, fs) * T2);
        G = g / (1.0 + g);
        return true;
    }
    FilterOutput& processSample(double x) override
    {
        const double v = (x - state) * G;
        const double lp = state + v;
        const double hp = x - lp;
        output[Output::lpf1] = lp;
        output[Output::hpf1] = hp;
        output[Output::apf1] = lp - hp;
        output[Output::anmLpf1] = lp + G * hp;
        state = lp + v;
        return output;
    }
    void setParameters(const FilterParameters& parameters) override
    {
        if (!(parameters.fc == fc))
        {
            fc = parameters.fc;
            computeCoefficients();
        }
    }

    FilterOutput output{};
    double fs = 44100.0;
    double T2 = 1.0;
    double fc = 0.0;
    double state = 0.0;
    double G = 0.0;
    double beta = 1.0;
};

/** tanh through one exp and one division, within a few units of 1e-16 of std::tanh and about
    twice as fast; the saturating integrators call it twice per sample. */
inline double saturation(double x)
{
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    return 1.0 - 2.0 / (std::exp(2.0 * x) + 1.0);
}

/** The two-integrator state-variable filter, optionally saturating both integrators. */
class VASVFilter : public IFilterBaseEx
{
public:
    bool reset(double sampleRate) override
    {
        const bool rateChanged = sampleRate != fs;
        fs = sampleRate;
        T2 = 1.0 / (2.0 * fs);
        output.fill(0.0);
        s1 = 0.0;
        s2 = 0.0;
        if (rateChanged && fc > 0.0) computeCoefficients();
        return true;
    }
    bool computeCoefficients() override
    {
        const double cutoff = safeCutoff(fc, fs);
        g = std::tan(twoPi * cutoff * T2);
        const double R = 1.0 / (2.0 * Qm);
        alpha0 = 1.0 / (1.0 + 2.0 * R * g + g * g);
        rho = Qm > 24.9 ? g : 2.0 * R + g;
        const double c = 0.5 * fs / cutoff;
        sigma = 1.0 / (g * c * c);
        return true;
    }
    FilterOutput& processSample(double x) override
    {
        const double hp = (x - rho * s1 - s2) * alpha0;
        double bp = s1 + g * hp;
        if (saturate) bp = saturation(bp);
        const double w = g * bp;
        double lp = s2 + w;
        if (saturate) lp = saturation(lp);
        output[Output::lpf2] = lp;
        output[Output::hpf2] = hp;
        output[Output::bpf2] = bp;
        output[Output::bsf2] = hp + lp;
        output[Output::anmLpf2] = lp + sigma * s1;
        s1 = g * hp + bp;
        s2 = w + lp;
        return output;
    }
    void setParameters(const FilterParameters& parameters) override
    {
        saturate = parameters.saturate;
        const double mapped = (parameters.Q - 1.0) * 2.7555555555555555 + 0.707;
        if (!(parameters.fc == fc) || !(mapped == Qm))
        {
            fc = parameters.fc;
            Qm = mapped;
            computeCoefficients();
        }
    }

    FilterOutput output{};
    double fs = 44100.0;
    double T2 = 1.0;
    double fc = 0.0;
    double Qm = 0.0;
    bool saturate = false;
    double s1 = 0.0;
    double s2 = 0.0;
    double g = 0.0;
    double rho = 1.0;
    double sigma = 1.0;
    double alpha0 = 1.0;
};

/** The four-pole ladder with global feedback, and a second cascade of four stages fed the same
    input that gives the analog-matched low-pass responses. */
class VAMoogFilter : public IFilterBaseEx
{
public:
    bool reset(double sampleRate) override
    {
        const bool rateChanged = sampleRate != fs;
        fs = sampleRate;
        T2 = 1.0 / (2.0 * fs);
        output.fill(0.0);
        for (auto& stage : stages)
            stage.reset(sampleRate);
        if (rateChanged && fc > 0.0) computeCoefficients();
        return true;
    }
    bool computeCoefficients() override
    {
        g = std::tan(twoPi * safeCutoff(fc, fs) * T2);
        const double b = 1.0 / (1.0 + g);
        G = g * b;
        alpha0 = 1.0 / (1.0 + K * G * G * G * G);
        const double betas[4] = {G * G * G * b, G * G * b, G * b, b};
        for (int k = 0; k < 8; ++k)
        {
            stages[k].G = G;
            stages[k].beta = betas[k % 4];
        }
        return true;
    }
    FilterOutput& processSample(double x) override
    {
        double S = 0.0;
        for (int k = 0; k < 4; ++k)
            S += stages[k].beta * stages[k].state;
        const double u = ((P * K + 1.0) * x - K * S) * alpha0;
        double y = u;
        for (int k = 0; k < 4; ++k)
        {
            y = stages[k].processSample(y)[Output::lpf1];
            output[Output::lpf1 + k] = y;
        }
        if (anmOutputs)
        {
            double a = u;
            for (int k = 0; k < 4; ++k)
            {
                a = stages[4 + k].processSample(a)[Output::anmLpf1];
                output[Output::anmLpf1 + k] = a;
            }
        }
        return output;
    }
    void setParameters(const FilterParameters& parameters) override
    {
        const double mapped = (parameters.Q - 1.0) * 0.4444444444444444;
        if (!(parameters.fc == fc) || !(mapped == K))
        {
            fc = parameters.fc;
            K = mapped;
            computeCoefficients();
        }
        anmOutputs = parameters.anmOutputs;
        P = parameters.bassCompensation;
    }

    FilterOutput output{};
    VA1Filter stages[8];
    double fs = 44100.0;
    double T2 = 1.0;
    double fc = 0.0;
    bool anmOutputs = true;
    double K = 1.0;
    double G = 0.0;
    double alpha0 = 1.0;
    double P = 1.0;
    double g = 1.0;
};
} // namespace Dezad
