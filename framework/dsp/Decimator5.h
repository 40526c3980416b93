#pragma once

namespace Vuvazi::Dsp
{
/** The half-band decimator of the oversampling chains: an 11-tap FIR (taps F 0 G 0 H C H 0 G 0 F,
    seven of them non-zero) that takes two consecutive samples of the doubled rate, the earlier t
    and the later u, and gives one at the base rate. The taps sum to 1, so a constant passes
    unchanged, and the output lags the later samples by three steps. S is float or a VSimd vector whose lanes
   run side by side. */
template <class S> struct Decimator5
{
    static constexpr float F = 0.01300578f;  // 9/692
    static constexpr float G = -0.06358381f; // -11/173
    static constexpr float H = 0.30057803f;  // 52/173
    static constexpr float C = 0.5f;

    /** Transposed form: every right-hand side reads the registers from before the step. */
    S process(S t, S u)
    {
        const S y = r[4] + S(F) * t;
        r[4] = r[3] + S(G) * t;
        r[3] = r[2] + S(H) * t;
        r[2] = r[1] + S(H) * t + S(C) * u;
        r[1] = r[0] + S(G) * t;
        r[0] = S(F) * t;
        return y;
    }
    void clear()
    {
        for (S& value : r)
            value = S(0.0f);
    }

    S r[5] = {S(0.0f), S(0.0f), S(0.0f), S(0.0f), S(0.0f)};
};
} // namespace Vuvazi::Dsp
