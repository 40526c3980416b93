#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Dezad
{
/** The responses a model computes, under fixed indices that callers read by number. */
struct FilterOutput
{
    static constexpr std::size_t LPF1 = 0;
    static constexpr std::size_t LPF2 = 1;
    static constexpr std::size_t LPF3 = 2;
    static constexpr std::size_t LPF4 = 3;
    static constexpr std::size_t HPF1 = 4;
    static constexpr std::size_t HPF2 = 5;
    static constexpr std::size_t BPF2 = 8;
    static constexpr std::size_t BSF2 = 10;
    static constexpr std::size_t APF1 = 12;
    static constexpr std::size_t ANM_LPF1 = 14;
    static constexpr std::size_t ANM_LPF2 = 15;
    static constexpr std::size_t ANM_LPF3 = 16;
    static constexpr std::size_t ANM_LPF4 = 17;
    static constexpr std::size_t count = 18;

    std::array<double, count> values{};

    double& operator[](std::size_t i) { return values[i]; }
    double operator[](std::size_t i) const { return values[i]; }
    void clear() { values.fill(0.0); }
};

/** What the owner asks of a model; the models keep none of it by reference. */
struct FilterParameters
{
    std::int32_t filterType = 0;
    /** Cutoff in Hz; the models use it within 1 Hz .. 0.49 of their rate. */
    double fc = 0.0;
    /** Resonance on the scale 1 to 10. */
    double Q = 1.0;
    double drive = 1.0;
    /** State-variable model: tanh of both integrators. */
    bool saturate = false;
    /** Ladder: the input is scaled by 1 + P K. */
    double bassCompensation = 0.0;
    /** Ladder: run the second cascade that fills the ANM responses. */
    bool anmOutputs = true;
    bool outputLimiter = true;
};

/** The shared interface of the zero-delay-feedback models: one channel, double precision. */
class IFilterBaseEx
{
public:
    /** Clears the audio state at the rate; a new rate recomputes the coefficients at once. */
    virtual bool reset(double sampleRate) = 0;
    virtual bool computeCoefficients() = 0;
    virtual FilterOutput& processSample(double x) = 0;
    /** Recomputes only when the cutoff or the mapped resonance changed. */
    virtual void setParameters(const FilterParameters& parameters) = 0;
    virtual ~IFilterBaseEx() = default;
};

/** The cutoff a model computes with: 1 Hz .. 0.49 of the rate (0 would make sigma not a number,
    half the rate an infinite g). */
double limitedCutoff(double fc, double fs);
/** tan(2 pi fc / (2 fs)) of the limited cutoff. */
double prewarpedGain(double fc, double T2, double fs);

/** The trapezoidal one-pole stage: lowpass, highpass, allpass and the ANM lowpass lp + G hp. */
class VA1Filter : public IFilterBaseEx
{
public:
    bool reset(double sampleRate) override;
    bool computeCoefficients() override;
    FilterOutput& processSample(double x) override;
    void setParameters(const FilterParameters& parameters) override;

    FilterOutput output;
    double fs = 44100.0;
    double T2 = 1.0;
    double fc = 0.0;
    double state = 0.0;
    double G = 0.0;
    /** The share of the state an owning ladder feeds back. */
    double beta = 1.0;
};

/** The two-integrator state-variable filter with an optional tanh in both integrators. */
class VASVFilter : public IFilterBaseEx
{
public:
    bool reset(double sampleRate) override;
    bool computeCoefficients() override;
    FilterOutput& processSample(double x) override;
    void setParameters(const FilterParameters& parameters) override;

    FilterOutput output;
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

/** The four-pole ladder of one-pole stages with global feedback, input compensation and a
    second cascade of stages for the ANM responses. */
class VAMoogFilter : public IFilterBaseEx
{
public:
    VAMoogFilter();

    bool reset(double sampleRate) override;
    bool computeCoefficients() override;
    FilterOutput& processSample(double x) override;
    void setParameters(const FilterParameters& parameters) override;

    FilterOutput output;
    /** Stages 1 to 4 the ladder, 5 to 8 the ANM cascade. */
    std::array<VA1Filter, 8> stages;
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
