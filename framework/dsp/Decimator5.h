#pragma once

namespace Vuvazi::Dsp
{
/** A half-band stage that halves the rate of a stream: the symmetric 11-tap filter h0, 0, h1, 0,
    h2, 0.5, h2, 0, h1, 0, h0 in transposed form, evaluated only at every second output. Its taps
    sum to 1, so a constant passes unchanged. S is a float or a vector of lanes. */
template <class S> struct Decimator5
{
    static constexpr float h0 = 0.0130057801f;
    static constexpr float h1 = -0.0635838136f;
    static constexpr float h2 = 0.300578028f;

    S z1{}, z2{}, z3{}, z4{}, z5{};

    /** Two consecutive samples of the fast stream, the earlier e first; one sample at half rate. */
    [[gnu::always_inline]] S process(const S& e, const S& o)
    {
        const S he0 = S(h0) * e;
        const S he1 = S(h1) * e;
        const S he2 = S(h2) * e;
        const S result = z5 + he0;
        z5 = z4 + he1;
        z4 = z3 + he2;
        z3 = z2 + he2 + S(0.5f) * o;
        z2 = z1 + he1;
        z1 = he0;
        return result;
    }

    void clear() { z1 = z2 = z3 = z4 = z5 = S{}; }
};
} // namespace Vuvazi::Dsp
