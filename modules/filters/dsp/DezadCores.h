#pragma once

#include "framework/dsp/LaneOps.h"
#include "framework/dsp/VSimd.h"

#include <cmath>
#include <cstdint>

namespace Dezad::Voices
{
/** The single-precision, two-lane filters of the Dezad filter modules (left in lane 0, right in
    lane 1 of one 16-byte vector). Each core maps the module's own parameters, recomputes its
    coefficients only when the cutoff or the resonance changed (or the rate did), and offers one
    step per sample loop, chosen once per block. */
using V = VSimd<float, 2>;

/** tan(2 pi cutoff h) in double precision, as a float. */
inline float prewarp(float cutoff, float h)
{
    return static_cast<float>(
        std::tan(6.283185307179586 * static_cast<double>(cutoff) * static_cast<double>(h)));
}

/** What every core shares: the rate, the half period, the cutoff and resonance to use and the
    last ones used. */
struct CoreBase
{
    std::int64_t mode = 0;
    float cutoff = 100.0f;
    float Q = 1.0f;
    bool dirty = true;
    float sampleRate = 44100.0f;
    float h = 1.0f / 88200.0f;
    float lastCutoff = 0.0f;
    float lastResonance = 0.0f;

    /** The rate and half period; a new rate forgets the last values used, so the next block
        recomputes the coefficients for it instead of keeping those of the old rate. */
    void setRate(float rate)
    {
        if (rate != sampleRate)
        {
            lastCutoff = -1.0f;
            dirty = true;
        }
        sampleRate = rate;
        h = 1.0f / (2.0f * rate);
    }
    /** True when the pair differs from the last one used (which it then becomes). */
    bool changed(float resonance)
    {
        if (cutoff == lastCutoff && resonance == lastResonance) return false;
        lastCutoff = cutoff;
        lastResonance = resonance;
        return true;
    }
    /** At a block start: the coefficients for changed values. */
    template <class Core> static void begin(Core& core)
    {
        if (!core.dirty) return;
        core.update();
        core.dirty = false;
    }
    /** The integer part of value × (count - 1) + 0.5. */
    static std::int64_t modeOf(float value, int count)
    {
        const float m = value * static_cast<float>(count - 1) + 0.5f;
        if (!(m >= 0.0f) || m >= static_cast<float>(count)) return -1;
        return static_cast<std::int64_t>(m);
    }
};

/** The one-pole stage of the cores: lowpass y, state advanced. */
inline V onePole(const V& m, V& s, const V& G)
{
    const V v = G * (m - s);
    const V y = s + v;
    s = y + v;
    return y;
}

/** Identity up to `knee`, then a soft bend that never passes knee + width: the bound a resonant
    feedback path needs so that a ladder driven at full resonance rings at a fixed level instead of
    growing, while signals below the knee pass bit for bit. */
inline V softLimit(const V& z, float knee, float width)
{
    const V d = Vuvazi::vmax(Vuvazi::Dsp::Lanes::abs(z) - V(knee), V(0.0f));
    const V excess = Vuvazi::Dsp::Lanes::divide(d * d, d + V(width));
    return z - Vuvazi::Dsp::Lanes::selectBelow(z, V(0.0f), V(0.0f) - excess, excess);
}

/** The feedback knee of the saturating ladder loops, on the stage signal fed back, and the
    resonance (Q) from which a ladder runs them ("Rez" 0.9): below it the linear loop runs
    unchanged. */
constexpr float feedbackKnee = 1.5f;
constexpr float feedbackWidth = 1.5f;
constexpr float saturatingQ = 9.0999f;

/** Largest magnitude a filter state or output may take before the voice treats it as a fault:
    far above any level a bounded filter reaches from a sane input. */
constexpr float faultLevel = 1.0e4f;

/** True when every lane is finite and within faultLevel. */
inline bool sane(const V& x)
{
    return Vuvazi::allFinite(x) && x[0] <= faultLevel && x[0] >= -faultLevel && x[1] <= faultLevel &&
           x[1] >= -faultLevel;
}

/** A linear four-state core as one matrix step per sample: s' = A s + B x, y = C s + D x. The
    ladders are linear, so their stage-by-stage equations (run in double precision on unit
    inputs to find the matrices) and this form give the same filter, while the matrix step
    needs no chain of dependent stages within a sample. */
struct StateSpace4
{
    V A[4][4];
    V B[4];
    V C[4];
    V D;

    /** Columns from the reference step run on x = 1 and on each unit state. */
    template <class Step> void derive(const Step& step)
    {
        for (int j = 0; j < 5; ++j)
        {
            double states[4] = {0.0, 0.0, 0.0, 0.0};
            double x = 0.0;
            if (j == 0)
                x = 1.0;
            else
                states[j - 1] = 1.0;
            const double y = step(x, states);
            for (int k = 0; k < 4; ++k)
            {
                const V value(static_cast<float>(states[k]));
                if (j == 0)
                    B[k] = value;
                else
                    A[k][j - 1] = value;
            }
            if (j == 0)
                D = V(static_cast<float>(y));
            else
                C[j - 1] = V(static_cast<float>(y));
        }
    }

    V step(const V& x, V (&s)[4]) const
    {
        const V y = ((C[0] * s[0] + C[1] * s[1]) + (C[2] * s[2] + C[3] * s[3])) + D * x;
        V next[4];
        for (int k = 0; k < 4; ++k)
            next[k] = ((A[k][0] * s[0] + A[k][1] * s[1]) + (A[k][2] * s[2] + A[k][3] * s[3])) + B[k] * x;
        for (int k = 0; k < 4; ++k)
            s[k] = next[k];
        return y;
    }
};

/** The saturating form of a ladder's global feedback: the open chain as matrices driven by the
    stage-one input u, and the zero-delay prediction of the fed-back stage output from the states
    (F·s + gamma·u). Each sample solves the linear loop, bends the predicted feedback through
    softLimit and drives the chain with what remains; while the feedback stays below the knee the
    result is the linear loop's. */
struct LadderFeedback
{
    StateSpace4 open;
    V F[4];
    V gamma;
    V drive; // (1 + P·K), the input's scale before the feedback is taken off
    V solve; // 1 / (1 + K·gamma)
    V K;

    V step(const V& x, V (&s)[4]) const
    {
        const V S = (F[0] * s[0] + F[1] * s[1]) + (F[2] * s[2] + F[3] * s[3]);
        const V in = drive * x;
        const V u = solve * (in - K * S);
        const V fed = softLimit(gamma * u + S, feedbackKnee, feedbackWidth);
        return open.step(in - K * fed, s);
    }
};

/** Ladder helpers shared by the diode and Moog cores: the feedback prediction of the chain a
    mode runs, and the matrices of both loops. The low-pass modes keep their closed-form
    prediction; the ANM modes chain each stage's ANM value into the next stage, so the prediction
    of the last stage's low-pass (what the loop feeds back) is taken from that very chain, run on
    a unit input and on each unit state. A prediction made for the plain chain while the ANM chain
    runs leaves the loop unsolved, and near the top of the cutoff range at high resonance it
    diverges. */
template <class Core> struct Ladder
{
    static void predict(const Core& core, double (&F)[4], double& gamma)
    {
        double st[4] = {0.0, 0.0, 0.0, 0.0};
        double y4 = 0.0;
        core.chain(1.0, st, y4);
        gamma = y4;
        for (int k = 0; k < 4; ++k)
        {
            double unit[4] = {0.0, 0.0, 0.0, 0.0};
            unit[k] = 1.0;
            core.chain(0.0, unit, y4);
            F[k] = y4;
        }
    }

    /** One step of the mode's equations in double precision, on one lane. */
    static double reference(const Core& core, double x, double (&st)[4])
    {
        double F[4], gamma;
        if (core.mode < 4)
            core.closedFormPrediction(F, gamma);
        else
            predict(core, F, gamma);
        const double S = ((F[0] * st[0] + F[1] * st[1]) + F[2] * st[2]) + F[3] * st[3];
        const double k = core.K;
        const double u = (core.driveScale() * x - k * S) / (1.0 + k * gamma);
        double y4 = 0.0;
        return core.chain(u, st, y4);
    }

    static void derive(Core& core)
    {
        core.stale = false;
        if (core.loop() < 0) return;
        core.matrices.derive([&core](double x, double(&st)[4]) { return core.reference(x, st); });
        auto& fb = core.feedback;
        fb.open.derive(
            [&core](double u, double(&st)[4])
            {
                double y4 = 0.0;
                return core.chain(u, st, y4);
            });
        double F[4], gamma;
        if (core.mode < 4)
            core.closedFormPrediction(F, gamma);
        else
            predict(core, F, gamma);
        for (int k = 0; k < 4; ++k)
            fb.F[k] = V(static_cast<float>(F[k]));
        fb.gamma = V(static_cast<float>(gamma));
        fb.K = V(core.K);
        fb.drive = V(static_cast<float>(core.driveScale()));
        fb.solve = V(static_cast<float>(1.0 / (1.0 + static_cast<double>(core.K) * gamma)));
    }
};

/** Diode ladder: four stages that feed each other, global feedback, input compensation. */
struct DiodeCore : CoreBase
{
    static constexpr int modes = 8;
    static constexpr int loops = 16;

    V s[4];
    float a0[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    float alpha = 0.0f;
    float beta[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float gamma[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float epsilon[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    float alpha0 = 0.0f;
    float w[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float P = 0.0f;
    float K = 1.0f;

    DiodeCore() { mode = 3; }

    void setParameter(std::int32_t index, float value);
    void update();
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!sane(x)) return false;
        return true;
    }

    /** The stage chain from the stage-one input u (the loop already taken off): the output of
        the mode, the states advanced, and the last stage's low-pass, which the loop feeds back. */
    double chain(double u, double (&st)[4], double& y4) const
    {
        double f[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 4; ++k)
            f[k] = static_cast<double>(beta[k]) * st[k];
        const double al = alpha;
        double in = u;
        double out = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            const double m =
                static_cast<double>(gamma[j]) * in + f[j + 1] + static_cast<double>(epsilon[j]) * f[j];
            const double v = al * (static_cast<double>(a0[j]) * m - st[j]);
            const double y = st[j] + v;
            st[j] = y + v;
            const double a = y + al * (m - y);
            in = mode < 4 ? y : a;
            if (j == mode % 4) out = in;
            y4 = y;
        }
        return out;
    }

    /** The low-pass chain's prediction in closed form: F·s = the weighted feedback sum, gamma
        the product of the stage gains (so 1 / (1 + K·gamma) is alpha0). */
    void closedFormPrediction(double (&F)[4], double& g) const
    {
        for (int k = 0; k < 4; ++k)
            F[k] = static_cast<double>(w[k]) * static_cast<double>(beta[k]);
        g = (1.0 / static_cast<double>(alpha0) - 1.0) / (K == 0.0f ? 1.0 : static_cast<double>(K));
    }
    double driveScale() const { return static_cast<double>(P) * static_cast<double>(K) + 1.0; }

    /** The stage equations in double precision, on one lane: the output of the mode, the states
        advanced. The low-pass modes run them exactly as before; the ANM modes solve the loop
        around the ANM chain (see Ladder). */
    double reference(double x, double (&st)[4]) const
    {
        if (mode >= 4) return Ladder<DiodeCore>::reference(*this, x, st);
        double f[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 4; ++k)
            f[k] = static_cast<double>(beta[k]) * st[k];
        const double sum = ((static_cast<double>(w[0]) * f[0] + static_cast<double>(w[1]) * f[1]) +
                            static_cast<double>(w[2]) * f[2]) +
                           static_cast<double>(w[3]) * f[3];
        const double k = K;
        const double u = static_cast<double>(alpha0) * ((static_cast<double>(P) * k + 1.0) * x - k * sum);
        double y4 = 0.0;
        return chain(u, st, y4);
    }

    /** Coefficients for changed values, matrices for changed coefficients, mode or P. */
    void beginBlock()
    {
        begin(*this);
        if (stale) Ladder<DiodeCore>::derive(*this);
    }

    /** One loop per mode and per feedback kind: linear, or saturating from saturatingQ up. */
    int loop() const
    {
        return mode >= 0 && mode < modes ? static_cast<int>(mode) * 2 + (Q >= saturatingQ ? 1 : 0) : -1;
    }

    template <int Loop> V step(const V& x)
    {
        if constexpr (Loop % 2 == 0)
            return matrices.step(x, s);
        else
            return feedback.step(x, s);
    }

    StateSpace4 matrices;
    LadderFeedback feedback;
    bool stale = true;
};

/** Korg35: a resonant two-pole lowpass and a resonant two-pole highpass from six stages. */
struct Korg35Core : CoreBase
{
    static constexpr int modes = 3;
    static constexpr int loops = 6;

    V s[6];
    float G = 0.0f;
    float beta[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float K = 1.0f;
    float n = 1.0f;
    float alpha0 = 1.0f;

    void setParameter(std::int32_t index, float value);
    void update();
    void beginBlock() { begin(*this); }
    /** One loop per mode and per feedback kind: linear, or from saturatingQ up with the two
        resonant loop inputs (u, yh) bent through softLimit, which holds the oscillation at
        "Rez" 1 (K = 2) to a fixed level. */
    int loop() const
    {
        return mode >= 0 && mode < modes ? static_cast<int>(mode) * 2 + (Q >= saturatingQ ? 1 : 0) : -1;
    }
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!sane(x)) return false;
        return true;
    }

    template <int Loop> V step(const V& x)
    {
        constexpr int Mode = Loop / 2;
        constexpr bool saturating = Loop % 2 == 1;
        const V g(G), k(K), a(alpha0);
        const V y1 = onePole(x, s[0], g);
        const V a1 = y1 + g * (x - y1);
        V u = a * ((a1 + V(beta[1]) * s[1]) + V(beta[2]) * s[2]);
        if constexpr (saturating) u = softLimit(u, feedbackKnee, feedbackWidth);
        const V y2 = onePole(u, s[1], g);
        const V a2 = y2 + g * (u - y2);
        onePole(k * y2, s[2], g);
        const V y4 = onePole(x, s[3], g);
        const V h4 = x - y4;
        V yh = a * k * ((h4 + V(beta[4]) * s[4]) + V(beta[5]) * s[5]);
        if constexpr (saturating) yh = softLimit(yh, feedbackKnee * 2.0f, feedbackWidth * 2.0f);
        const V y5 = onePole(yh, s[4], g);
        onePole(yh - y5, s[5], g);
        if constexpr (Mode == 0)
            return V(n) * (k * y2);
        else if constexpr (Mode == 1)
            return V(n) * yh;
        else
            return V(n) * (k * a2);
    }
};

/** The four-pole ladder of one-pole stages with global feedback and input compensation. */
struct MoogCore : CoreBase
{
    static constexpr int modes = 8;
    static constexpr int loops = 16;

    V s[4];
    float beta[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float K = 1.0f;
    float G = 0.0f;
    float alpha0 = 1.0f;
    float P = 0.0f;
    float g = 0.0f;

    MoogCore() { mode = 3; }

    void setParameter(std::int32_t index, float value);
    void update();
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!sane(x)) return false;
        return true;
    }

    /** The stage chain from the stage-one input u: the output of the mode, the states advanced,
        and the last stage's low-pass, which the loop feeds back. */
    double chain(double u, double (&st)[4], double& y4) const
    {
        const double gg = G;
        double in = u;
        double out = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            const double v = gg * (in - st[j]);
            const double y = st[j] + v;
            st[j] = y + v;
            const double next = mode < 4 ? y : y + gg * (in - y);
            in = next;
            if (j == mode % 4) out = next;
            y4 = y;
        }
        return out;
    }

    /** The low-pass chain's prediction in closed form: F·s = the beta-weighted states, gamma = G⁴. */
    void closedFormPrediction(double (&F)[4], double& g4) const
    {
        for (int k = 0; k < 4; ++k)
            F[k] = static_cast<double>(beta[k]);
        g4 = (1.0 / static_cast<double>(alpha0) - 1.0) / (K == 0.0f ? 1.0 : static_cast<double>(K));
    }
    double driveScale() const { return 1.0 + static_cast<double>(P) * static_cast<double>(K); }

    /** The stage equations in double precision, on one lane. The low-pass modes run them exactly
        as before; the ANM modes solve the loop around the ANM chain (see Ladder). */
    double reference(double x, double (&st)[4]) const
    {
        if (mode >= 4) return Ladder<MoogCore>::reference(*this, x, st);
        const double sum = ((static_cast<double>(beta[0]) * st[0] + static_cast<double>(beta[1]) * st[1]) +
                            static_cast<double>(beta[2]) * st[2]) +
                           static_cast<double>(beta[3]) * st[3];
        const double k = K;
        const double u = static_cast<double>(alpha0) * ((1.0 + static_cast<double>(P) * k) * x - k * sum);
        double y4 = 0.0;
        return chain(u, st, y4);
    }

    void beginBlock()
    {
        begin(*this);
        if (stale) Ladder<MoogCore>::derive(*this);
    }

    /** One loop per mode and per feedback kind: linear, or saturating from saturatingQ up (at
        "Rez" 1, K = 4, the linear ladder's oscillation neither decays nor stops growing). */
    int loop() const
    {
        return mode >= 0 && mode < modes ? static_cast<int>(mode) * 2 + (Q >= saturatingQ ? 1 : 0) : -1;
    }

    template <int Loop> V step(const V& x)
    {
        if constexpr (Loop % 2 == 0)
            return matrices.step(x, s);
        else
            return feedback.step(x, s);
    }

    StateSpace4 matrices;
    LadderFeedback feedback;
    bool stale = true;
};

/** The state-variable filter with a tanh ("SEM" on) or cubic soft clip in both integrators. */
struct SvfCore : CoreBase
{
    static constexpr int modes = 5;
    static constexpr int loops = 10;

    bool saturate = false;
    V s1, s2;
    float g = 0.0f;
    float rho = 0.0f;
    float sigma = 0.0f;
    float alpha0 = 0.0f;

    void setParameter(std::int32_t index, float value);
    void update();
    void beginBlock() { begin(*this); }
    /** Mode, then saturation: one loop each. */
    int loop() const
    {
        return mode >= 0 && mode < modes ? static_cast<int>(mode) * 2 + (saturate ? 1 : 0) : -1;
    }
    void clearStates() { s1 = s2 = V(); }
    bool finite() const { return sane(s1) && sane(s2); }

    template <bool Tanh> static V clip(const V& z)
    {
        if constexpr (Tanh)
            return V(std::tanh(z[0]), std::tanh(z[1]));
        else
        {
            const V q = Vuvazi::vmax(V(-1.5f), Vuvazi::vmin(z, V(1.5f)));
            return q * (V(1.0f) - V(0.14814815f) * (q * q));
        }
    }

    template <int Loop> V step(const V& x)
    {
        constexpr bool tanhClip = Loop % 2 == 1;
        constexpr int Mode = Loop / 2;
        const V gg(g);
        const V before = s1;
        const V hp = V(alpha0) * ((x - V(rho) * s1) - s2);
        const V bp = clip<tanhClip>(s1 + gg * hp);
        s1 = bp + gg * hp;
        const V lp = clip<tanhClip>(s2 + gg * bp);
        s2 = lp + gg * bp;
        if constexpr (Mode == 0)
            return lp;
        else if constexpr (Mode == 1)
            return hp;
        else if constexpr (Mode == 2)
            return bp;
        else if constexpr (Mode == 3)
            return hp + lp;
        else
            return lp + V(sigma) * before;
    }
};

/** The one-pole stage: lowpass, highpass, allpass, ANM lowpass. */
struct Va1Core : CoreBase
{
    static constexpr int modes = 4;
    static constexpr int loops = 4;

    V s;
    float G = 0.0f;

    void setParameter(std::int32_t index, float value);
    void update();
    void beginBlock() { begin(*this); }
    int loop() const { return mode >= 0 && mode < modes ? static_cast<int>(mode) : -1; }
    void clearStates() { s = V(); }
    bool finite() const { return sane(s); }

    template <int Mode> V step(const V& x)
    {
        const V gg(G);
        const V lp = onePole(x, s, gg);
        if constexpr (Mode == 0)
            return lp;
        else if constexpr (Mode == 1)
            return x - lp;
        else if constexpr (Mode == 2)
            return lp - (x - lp);
        else
            return lp + gg * (x - lp);
    }
};
} // namespace Dezad::Voices
