#pragma once

namespace Vuvazi
{
/** The oversampling chain of the saturation effects. Each stage takes one input sample x and a
    shape (a callable S -> S), runs the shape at its own rate and gives one sample back. A 2x
    stage feeds its inner part the midpoint between the previous and the current input, then the
    input itself (in this order: the inner part keeps state), and decimates the two results. S is
    float or a VSimd vector; D is the half-band decimator over S. */

/** No oversampling: the shape once per sample. */
template <class S> struct OversampleNone
{
    template <class Shape> S process(S x, Shape& shape) { return shape(x); }
    void clear() {}
};

/** The shape at twice the rate. */
template <class S, class D> struct Oversample2X
{
    template <class Shape> S process(S x, Shape& shape)
    {
        const S m = x - (x - previous) * S(0.5f);
        previous = x;
        const S a = shape(m);
        const S b = shape(x);
        return decimator.process(a, b);
    }
    void clear()
    {
        previous = S(0.0f);
        decimator.clear();
    }

    S previous = S(0.0f);
    D decimator;
};

/** An inner stage at twice the rate: chains of 2x stages give 4x and 8x. */
template <class Inner, class S, class D> struct OversampleCombiner
{
    template <class Shape> S process(S x, Shape& shape)
    {
        const S m = x - (x - previous) * S(0.5f);
        previous = x;
        const S a = inner.process(m, shape);
        const S b = inner.process(x, shape);
        return decimator.process(a, b);
    }
    void clear()
    {
        inner.clear();
        previous = S(0.0f);
        decimator.clear();
    }

    Inner inner;
    S previous = S(0.0f);
    D decimator;
};
} // namespace Vuvazi
