#pragma once

#include "framework/dsp/VSimd.h"
#include "modules/filters/dsp/LaneOps.h"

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

/** Diode ladder: four stages that feed each other, global feedback, input compensation. */
struct DiodeCore : CoreBase
{
    static constexpr int modes = 8;
    static constexpr int loops = 8;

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
    int loop() const { return mode >= 0 && mode < modes ? static_cast<int>(mode) : -1; }
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!Vuvazi::allFinite(x)) return false;
        return true;
    }

    /** The stage equations in double precision, on one lane: the output of the mode, the states
        advanced. */
    double reference(double x, double (&st)[4]) const
    {
        double f[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 4; ++k)
            f[k] = static_cast<double>(beta[k]) * st[k];
        const double sum = ((static_cast<double>(w[0]) * f[0] + static_cast<double>(w[1]) * f[1]) +
                            static_cast<double>(w[2]) * f[2]) +
                           static_cast<double>(w[3]) * f[3];
        const double k = K, al = alpha;
        double in = static_cast<double>(alpha0) * ((static_cast<double>(P) * k + 1.0) * x - k * sum);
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
        }
        return out;
    }

    /** Coefficients for changed values, matrices for changed coefficients, mode or P. */
    void beginBlock()
    {
        begin(*this);
        if (!stale) return;
        stale = false;
        if (loop() >= 0) matrices.derive([this](double x, double(&st)[4]) { return reference(x, st); });
    }

    template <int Mode> V step(const V& x) { return matrices.step(x, s); }

    StateSpace4 matrices;
    bool stale = true;
};

/** Korg35: a resonant two-pole lowpass and a resonant two-pole highpass from six stages. */
struct Korg35Core : CoreBase
{
    static constexpr int modes = 3;
    static constexpr int loops = 3;

    V s[6];
    float G = 0.0f;
    float beta[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float K = 1.0f;
    float n = 1.0f;
    float alpha0 = 1.0f;

    void setParameter(std::int32_t index, float value);
    void update();
    void beginBlock() { begin(*this); }
    int loop() const { return mode >= 0 && mode < modes ? static_cast<int>(mode) : -1; }
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!Vuvazi::allFinite(x)) return false;
        return true;
    }

    template <int Mode> V step(const V& x)
    {
        const V g(G), k(K), a(alpha0);
        const V y1 = onePole(x, s[0], g);
        const V a1 = y1 + g * (x - y1);
        const V u = a * ((a1 + V(beta[1]) * s[1]) + V(beta[2]) * s[2]);
        const V y2 = onePole(u, s[1], g);
        const V a2 = y2 + g * (u - y2);
        onePole(k * y2, s[2], g);
        const V y4 = onePole(x, s[3], g);
        const V h4 = x - y4;
        const V yh = a * k * ((h4 + V(beta[4]) * s[4]) + V(beta[5]) * s[5]);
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
    static constexpr int loops = 8;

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
    int loop() const { return mode >= 0 && mode < modes ? static_cast<int>(mode) : -1; }
    void clearStates()
    {
        for (auto& x : s)
            x = V();
    }
    bool finite() const
    {
        for (const auto& x : s)
            if (!Vuvazi::allFinite(x)) return false;
        return true;
    }

    /** The stage equations in double precision, on one lane. */
    double reference(double x, double (&st)[4]) const
    {
        const double sum = ((static_cast<double>(beta[0]) * st[0] + static_cast<double>(beta[1]) * st[1]) +
                            static_cast<double>(beta[2]) * st[2]) +
                           static_cast<double>(beta[3]) * st[3];
        const double k = K, gg = G;
        double in = static_cast<double>(alpha0) * ((1.0 + static_cast<double>(P) * k) * x - k * sum);
        double out = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            const double v = gg * (in - st[j]);
            const double y = st[j] + v;
            st[j] = y + v;
            const double next = mode < 4 ? y : y + gg * (in - y);
            in = next;
            if (j == mode % 4) out = next;
        }
        return out;
    }

    void beginBlock()
    {
        begin(*this);
        if (!stale) return;
        stale = false;
        if (loop() >= 0) matrices.derive([this](double x, double(&st)[4]) { return reference(x, st); });
    }

    template <int Mode> V step(const V& x) { return matrices.step(x, s); }

    StateSpace4 matrices;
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
    bool finite() const { return Vuvazi::allFinite(s1) && Vuvazi::allFinite(s2); }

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
    bool finite() const { return Vuvazi::allFinite(s); }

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
