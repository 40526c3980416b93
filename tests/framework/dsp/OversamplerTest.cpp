// The 2x, 4x and 8x oversampling chains against a double-precision model written from the
// chain's description (midpoint upsampling, the shape at the high rate, the 11-tap half-band
// FIR in direct form): the golden render an optimisation of the chain must keep.
#include "framework/dsp/Oversampler.h"

#include "framework/dsp/Decimator5.h"
#include "framework/dsp/VSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
using Lanes = VSimd<float, 2>;

/** A soft cubic: nonlinear, so a stage that ran its shape at the wrong points would show. */
template <class T> T cubic(T x)
{
    return x * (T(1.5) - T(0.5) * x * x);
}

/** One 2x stage of the model: the inner part is another stage, or the shape when there is none. */
struct ModelStage
{
    std::unique_ptr<ModelStage> inner;
    double previous = 0.0;
    double t[6] = {}; // t[k] is the earlier sample k steps back
    double u[4] = {}; // u[k] is the later sample k steps back

    double innerOf(double x) { return inner ? inner->process(x) : cubic(x); }
    double process(double x)
    {
        const double m = 0.5 * (previous + x);
        previous = x;
        const double a = innerOf(m);
        const double b = innerOf(x);
        for (int k = 5; k > 0; --k)
            t[k] = t[k - 1];
        for (int k = 3; k > 0; --k)
            u[k] = u[k - 1];
        t[0] = a;
        u[0] = b;
        const double f = 9.0 / 692.0, g = -11.0 / 173.0, h = 52.0 / 173.0;
        return f * (t[0] + t[5]) + g * (t[1] + t[4]) + h * (t[2] + t[3]) + 0.5 * u[3];
    }
};

std::unique_ptr<ModelStage> modelOfFactor(int factor)
{
    std::unique_ptr<ModelStage> stage;
    for (int f = 1; f < factor; f *= 2)
    {
        auto outer = std::make_unique<ModelStage>();
        outer->inner = std::move(stage);
        stage = std::move(outer);
    }
    return stage;
}

template <class S> using D = Vuvazi::Dsp::Decimator5<S>;
template <class S> using X2 = Vuvazi::Oversample2X<S, D<S>>;
template <class S> using X4 = Vuvazi::OversampleCombiner<X2<S>, S, D<S>>;
template <class S> using X8 = Vuvazi::OversampleCombiner<X4<S>, S, D<S>>;

/** Runs a chain over a sine on the left (and its negated double-rate twin on the right when the
    chain runs two lanes) and compares every sample with the model; answers the worst error. */
template <class Chain> double worstError(int factor)
{
    Chain chain;
    auto left = modelOfFactor(factor);
    auto right = modelOfFactor(factor);
    auto shape = [](auto x) { return cubic(x); };
    double worst = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        const float a = 0.9f * std::sin(0.05f * static_cast<float>(n));
        const float b = -0.7f * std::sin(0.11f * static_cast<float>(n));
        if constexpr (std::is_same_v<Chain, X2<float>> || std::is_same_v<Chain, X4<float>> ||
                      std::is_same_v<Chain, X8<float>>)
        {
            worst = std::max(worst, std::fabs(chain.process(a, shape) - left->process(a)));
        }
        else
        {
            const Lanes y = chain.process(Lanes(a, b), shape);
            worst = std::max(worst, std::fabs(y[0] - left->process(a)));
            worst = std::max(worst, std::fabs(y[1] - right->process(b)));
        }
    }
    return worst;
}

TEST(Oversampler, ChainsMatchTheDoublePrecisionModel)
{
    EXPECT_LT(worstError<X2<Lanes>>(2), 1e-6);
    EXPECT_LT(worstError<X4<Lanes>>(4), 1e-6);
    EXPECT_LT(worstError<X8<Lanes>>(8), 1e-6);
    EXPECT_LT(worstError<X2<float>>(2), 1e-6);
    EXPECT_LT(worstError<X4<float>>(4), 1e-6);
    EXPECT_LT(worstError<X8<float>>(8), 1e-6);
}

TEST(Oversampler, EachStageRunsItsInnerPartTwiceMidpointFirst)
{
    std::vector<float> seen;
    auto record = [&seen](float x)
    {
        seen.push_back(x);
        return x;
    };
    X4<float> chain;
    chain.process(1.0f, record);
    // Outer midpoint 0.5 goes through the inner stage (its midpoint 0.25, then 0.5), then 1.0
    // (the inner midpoint between 0.5 and 1.0, then 1.0).
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    seen.clear();
    Vuvazi::OversampleNone<float> none;
    EXPECT_EQ(none.process(0.3f, record), 0.3f);
    EXPECT_EQ(seen, (std::vector<float>{0.3f}));
}

TEST(Oversampler, ClearForgetsThePreviousInputsAndRegistersOfEveryStage)
{
    X8<float> chain;
    auto identity = [](float x) { return x; };
    for (int i = 0; i < 16; ++i)
        chain.process(1.0f, identity);
    chain.clear();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(chain.process(0.0f, identity), 0.0f) << i;
}
} // namespace
