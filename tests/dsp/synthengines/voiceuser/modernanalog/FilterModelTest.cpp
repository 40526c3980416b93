// The ladder model: its eight responses against the bilinear one-pole's closed forms, its
// resonance, clip and saturation gains, and sample by sample against a double-precision ladder
// written here from the filter's equations.
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
using Duzar::Ruzave::FilterModel;

// The model constants, typed again from the filter's description: w0, the weights of input and
// stages 1 … 4, output scale, resonance gain factor, clip level, maximum feedback, saturation.
struct Row
{
    const char* name;
    double w0, w1, w2, w3, w4, w5, scale, resonanceGain, clip, maxFeedback;
    bool saturate;
};

constexpr Row rows[8] = {
    {"LP24", 0.7, 0, 0, 0, 0, 1, 1.6, 0.7, 1.5, 4.1, true},
    {"LP18", 0.7, 0, 0, 0, 1, 0, 1.3142857, 0.65, 1.5, 4.1, true},
    {"LP12", 0.7, 0, 0, 1, 0, 0, 1.0857143, 0.6, 1.5, 4.0, true},
    {"LP6", 0.7, 0, 1, 0, 0, 0, 0.9142858, 0.5, 1.5, 3.7, false},
    {"HP24", 0.3, 1, -4, 6, -4, 1, 2.1333334, 0, 3, 3.5, false},
    {"HP12", 0.3, 1, -2, 1, 0, 0, 2.1333334, 0, 3, 3.5, false},
    {"BP24", 0.5, 0, 0, 4, -8, 4, 1.2, 0, 3, 3.5, false},
    {"BP12", 0.5, 0, 2, -2, 0, 0, 1.2, 0, 3, 3.5, false},
};

/** The ladder as its equations read, in double precision: a feedback estimate from the states,
    the clip and cubic on the input less the feedback, four trapezoidal one-poles, the weighted
    mix. */
class ReferenceLadder
{
public:
    ReferenceLadder(const Row& row, double cutoff, double resonance) : row(row) { set(cutoff, resonance); }

    /** New coefficients; the states carry on. */
    void set(double cutoff, double resonance)
    {
        k = row.maxFeedback * resonance;
        const double m = std::tan(M_PI * cutoff);
        g = m / (m + 1.0);
        G = 1.0 / (k * std::pow(g, 4) + 1.0);
        t[3] = 1.0 / (m + 1.0);
        t[2] = t[3] * g;
        t[1] = t[2] * g;
        t[0] = t[1] * g;
        o = k * row.resonanceGain + 1.0;
    }

    double process(double x)
    {
        const double f = t[0] * s[0] + t[1] * s[1] + t[2] * s[2] + t[3] * s[3];
        const double scale = 1.5 / row.clip;
        double u = std::clamp((row.w0 * x - k * f) * scale, -1.5, 1.5);
        if (row.saturate) u = u * (1.0 - 4.0 / 27.0 * u * u);
        const double h = G * u / scale;
        double y[4];
        double v = h;
        for (int i = 0; i < 4; ++i)
        {
            const double d = (v - s[i]) * g;
            y[i] = s[i] + d;
            s[i] = y[i] + d;
            v = y[i];
        }
        return o * row.scale * (row.w1 * h + row.w2 * y[0] + row.w3 * y[1] + row.w4 * y[2] + row.w5 * y[3]);
    }

private:
    const Row& row;
    double k, g, G, o;
    double t[4] = {};
    double s[4] = {};
};

FilterModel makeFilter(int model, float cutoff, float resonance)
{
    FilterModel filter;
    filter.setup(model);
    filter.setCutoffResonance(cutoff, resonance);
    return filter;
}

/** The steady-state gain at frequency f (a fraction of the rate) for a small sine. */
double gainAt(FilterModel& filter, double f, double amplitude)
{
    const int period = int(std::lround(1.0 / f));
    for (int n = 0; n < 200 * period; ++n)
        filter.process(float(amplitude * std::sin(2.0 * M_PI * f * n)));
    std::complex<double> acc = 0.0;
    const int start = 200 * period;
    for (int n = start; n < start + 100 * period; ++n)
        acc += double(filter.process(float(amplitude * std::sin(2.0 * M_PI * f * n)))) *
               std::polar(1.0, -2.0 * M_PI * f * n);
    return 2.0 * std::abs(acc) / (100.0 * period) / amplitude;
}

// Every model at resonance 0, small signals: the gain at DC and at the cutoff against the
// bilinear one-pole's closed forms. A trapezoidal one-pole L is exactly 3 dB down at its
// cutoff and its complement 1 − L too, with L(1 − L) of magnitude 1/2 there; each model is a
// polynomial in L and so has its gain at cutoff in closed form.
TEST(FilterModel, EveryResponseAtDcAndAtTheCutoff)
{
    const double half = std::sqrt(0.5);
    struct Case
    {
        int model;
        double dc;     // relative to w0 × output scale
        double cutoff; // likewise
    };
    const Case cases[] = {
        {FilterModel::lowPass24, 1.0, std::pow(half, 4)},
        {FilterModel::lowPass18, 1.0, std::pow(half, 3)},
        {FilterModel::lowPass12, 1.0, 0.5},
        {FilterModel::lowPass6, 1.0, half},
        {FilterModel::highPass24, 0.0, std::pow(half, 4)},
        {FilterModel::highPass12, 0.0, 0.5},
        {FilterModel::bandPass24, 0.0, 1.0},
        {FilterModel::bandPass12, 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        const Row& row = rows[c.model];
        SCOPED_TRACE(row.name);
        const double amplitude = 0.001; // the cubic is 1 − 7e-8 here
        FilterModel filter = makeFilter(c.model, 0.05f, 0.0f);
        EXPECT_EQ(filter.k, 0.0f);
        EXPECT_EQ(filter.G, 1.0f);
        EXPECT_EQ(filter.o, 1.0f);
        float y = 0.0f;
        for (int n = 0; n < 5000; ++n)
            y = filter.process(float(amplitude));
        EXPECT_NEAR(y / amplitude, c.dc * row.w0 * row.scale, 1e-4);

        FilterModel sine = makeFilter(c.model, 0.05f, 0.0f);
        EXPECT_NEAR(gainAt(sine, 0.05, amplitude), c.cutoff * row.w0 * row.scale, 2e-4);
    }
    // The figures the engines were voiced with.
    EXPECT_NEAR(rows[0].w0 * rows[0].scale, 1.12, 1e-7);
}

TEST(FilterModel, ResonanceRaisesFeedbackAndOutputGain)
{
    FilterModel full = makeFilter(FilterModel::lowPass24, 0.02f, 1.0f);
    EXPECT_FLOAT_EQ(full.k, 4.1f);
    EXPECT_FLOAT_EQ(full.o, 3.87f);

    // Below self-oscillation (k < 4) the loop settles at DC where h = w0·x/(1 + k): the output
    // is o × 1.6 × 0.7/(1 + k), the output gain making up most of what the feedback takes.
    for (float resonance : {0.25f, 0.5f, 0.9f})
    {
        SCOPED_TRACE(resonance);
        FilterModel filter = makeFilter(FilterModel::lowPass24, 0.02f, resonance);
        const double k = 4.1 * resonance;
        const double amplitude = 0.001;
        float y = 0.0f;
        for (int n = 0; n < 40000; ++n)
            y = filter.process(float(amplitude));
        EXPECT_NEAR(y / amplitude, (1.0 + 0.7 * k) * 1.12 / (1.0 + k), 1e-4);
    }
}

// An input far past the clip: on the first sample the stages are at rest, so the output is
// the clipped stage input G·h (h at most the clip level, or the cubic's peak, 1 at the scale
// where the clip is 1.5) through the stages' first-sample gains gⁱ.
TEST(FilterModel, LoudInputStopsAtTheClipLevel)
{
    for (int model = 0; model < 8; ++model)
        for (float resonance : {0.0f, 0.6f})
            for (float x : {100.0f, -100.0f})
            {
                const Row& row = rows[model];
                SCOPED_TRACE(::testing::Message() << row.name << " resonance " << resonance << " x " << x);
                FilterModel filter = makeFilter(model, 0.1f, resonance);
                const double g = filter.g;
                const double hBeforeG = (row.saturate ? row.clip / 1.5 : row.clip) * (x > 0 ? 1.0 : -1.0);
                const double mix =
                    row.w1 + row.w2 * g + row.w3 * g * g + row.w4 * g * g * g + row.w5 * g * g * g * g;
                const double expected = double(filter.o) * row.scale * double(filter.G) * hBeforeG * mix;
                EXPECT_NEAR(filter.process(x), expected, 1e-5 * std::max(1.0, std::abs(expected)));

                // Sustained, the stages never carry more than the clip level, and nothing blows up.
                float peak = 0.0f;
                for (int n = 0; n < 4000; ++n)
                {
                    filter.process(n % 50 < 25 ? x : -x);
                    for (int i = 0; i < 4; ++i)
                        peak = std::max(peak, std::abs(filter.stage(i)));
                }
                EXPECT_TRUE(std::isfinite(peak));
                EXPECT_LE(peak, 4.0f * float(row.clip));
            }
}

TEST(FilterModel, CutoffAtTheEnginesClampStaysFinite)
{
    for (int model = 0; model < 8; ++model)
    {
        SCOPED_TRACE(rows[model].name);
        FilterModel filter = makeFilter(model, 0.49f, 1.0f);
        EXPECT_TRUE(std::isfinite(filter.g));
        EXPECT_LT(filter.g, 1.0f);
        EXPECT_NEAR(filter.g, std::tan(0.49 * M_PI) / (std::tan(0.49 * M_PI) + 1.0), 1e-6);
        unsigned seed = 7;
        float peak = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            const float y = filter.process(float(int32_t(seed)) / 2147483648.0f);
            ASSERT_TRUE(std::isfinite(y));
            peak = std::max(peak, std::abs(y));
        }
        EXPECT_LT(peak, 100.0f);
    }
}

TEST(FilterModel, SetupClearsTheStages)
{
    FilterModel filter = makeFilter(FilterModel::lowPass24, 0.05f, 0.8f);
    for (int n = 0; n < 500; ++n)
        filter.process(0.9f);
    filter.setup(FilterModel::bandPass12);
    EXPECT_TRUE(filter.fresh);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(filter.stage(i), 0.0f);
    filter.setCutoffResonance(0.05f, 0.8f);
    EXPECT_FALSE(filter.fresh);
    EXPECT_EQ(filter.process(0.0f), 0.0f);

    // A model outside the list keeps the constants it had, from silence.
    for (int n = 0; n < 500; ++n)
        filter.process(0.9f);
    filter.setup(12);
    EXPECT_EQ(filter.model, 12);
    EXPECT_EQ(filter.w2, 2.0f);
    EXPECT_EQ(filter.process(0.0f), 0.0f);
}

// Each model's impulse response, and a loud burst that works the clip and the cubic, against the
// double-precision ladder, through a change of cutoff and resonance on the way.
TEST(FilterModel, GoldenResponsesMatchTheDoublePrecisionLadder)
{
    struct Setting
    {
        double cutoff, resonance;
    };
    const Setting settings[] = {{0.01, 0.0}, {0.1, 0.6}, {0.3, 0.9}, {0.45, 1.0}};
    for (int model = 0; model < 8; ++model)
        for (const Setting& setting : settings)
        {
            const Row& row = rows[model];
            SCOPED_TRACE(::testing::Message()
                         << row.name << " cutoff " << setting.cutoff << " resonance " << setting.resonance);
            FilterModel filter = makeFilter(model, float(setting.cutoff), float(setting.resonance));
            ReferenceLadder reference(row, double(float(setting.cutoff)), double(float(setting.resonance)));
            double worst = 0.0;
            for (int n = 0; n < 512; ++n)
            {
                const double x = n == 0 ? 0.5 : 0.0;
                worst = std::max(worst, std::abs(double(filter.process(float(x))) - reference.process(x)));
            }
            EXPECT_LT(worst, 1e-5) << "impulse";

            FilterModel loud = makeFilter(model, float(setting.cutoff), float(setting.resonance));
            ReferenceLadder loudReference(row, double(float(setting.cutoff)),
                                          double(float(setting.resonance)));
            worst = 0.0;
            double largest = 0.0;
            for (int n = 0; n < 256; ++n)
            {
                const double x = n < 64 ? 2.0 * std::sin(0.3 * n) : 0.0;
                const double expected = loudReference.process(x);
                largest = std::max(largest, std::abs(expected));
                worst = std::max(worst, std::abs(double(loud.process(float(x))) - expected));
            }
            EXPECT_LT(worst, 1e-5 * std::max(1.0, largest)) << "burst";
        }
}

// A control step changes cutoff and resonance under sounding stages: the filter carries on from
// its states, as the reference does.
TEST(FilterModel, CoefficientChangesCarryTheStatesOn)
{
    for (int model = 0; model < 8; ++model)
    {
        const Row& row = rows[model];
        SCOPED_TRACE(row.name);
        FilterModel filter = makeFilter(model, 0.02f, 0.3f);
        ReferenceLadder reference(row, double(0.02f), double(0.3f));
        double worst = 0.0;
        for (int step = 0; step < 16; ++step)
        {
            const float cutoff = 0.01f + 0.03f * float(step);
            const float resonance = float(step % 5) * 0.25f;
            filter.setCutoffResonance(cutoff, resonance);
            reference.set(double(cutoff), double(resonance));
            for (int n = 0; n < 32; ++n)
            {
                const double x = 0.8 * std::sin(0.05 * (32 * step + n));
                worst = std::max(worst, std::abs(double(filter.process(float(x))) - reference.process(x)));
            }
        }
        EXPECT_LT(worst, 1e-5);
    }
}
} // namespace
