#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Coefficients and state of the allpass band splitter: two second-order allpass sections from a
    prototype, warped to the crossover frequency. The owning effect runs the sections. */
struct AllpassCrossover
{
    /** State zero, designed for half the Nyquist frequency (the prototype itself). */
    AllpassCrossover();
    /** x is the crossover frequency divided by the sample rate; below 0.0004 it counts as 0.0004. */
    void setFrequency(float normalisedFrequency);

    /** One sample x (halved and offset by the owner) through both branches: a is the first
        branch, b the second; a + b is the low band and a - b the high band. */
    void step(double x, double& a, double& b)
    {
        double* s = state; // x1, x2, yA1, yA2, yB1, yB2, z1
        a = s[1] + (s[2] - s[0]) * section1B1 + (s[3] - x) * section1B2;
        const double p = s[1] + (s[4] - s[0]) * section2B1 + (s[5] - x) * section2B2;
        b = (s[6] - p) * warp + s[4];
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = a;
        s[5] = s[4];
        s[4] = p;
        s[6] = b;
    }

    double state[7] = {};
    double warp = 0.0;
    double section1B1 = 0.0, section1B2 = 0.0;
    double section2B1 = 0.0, section2B2 = 0.0;
    /** Added and flipped by the owner to keep the recursion away from denormal numbers. */
    double bias = -1e-10;
    double prototype1 = 0.1489;
    double prototype2 = 0.6017;
};

/** Coefficients of the Hilbert transformer of the frequency shifter: two chains of six
    first-order allpass sections 90 degrees apart. The owner runs the sections and flips the sign
    of bias at every block. */
struct HilbertTransformer
{
    float state[26] = {};
    float signs[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    float spare[2] = {};
    float bias = -1e-10f;
    float coefficients[12] = {0.06383595f, 0.4221012f, 0.73875016f, 0.89827627f, 0.9634097f, 0.98931813f,
                              0.22562177f, 0.6008331f, 0.83503032f, 0.93838328f, 0.9790951f, 0.99672395f};
};

/** Eight short delay lines in inline storage. After reset every line is one sample long: its
    range [begin, end) covers the first slot. An owner wanting longer lines sets length and moves
    end further inside the same storage (at most storageSize slots). */
struct DelayLineBank
{
    static constexpr int32_t storageSize = 8;
    struct Line
    {
        float* begin = nullptr;
        float* end = nullptr;
        float storage[storageSize] = {};
    };

    DelayLineBank();
    DelayLineBank(const DelayLineBank&) = delete;
    DelayLineBank& operator=(const DelayLineBank&) = delete;
    void reset();

    int32_t length = 1;
    float threshold = 1e-8f;
    Line lines[8];
};

/** The amount of the curve shaper, kept as a sign and a magnitude. */
struct CurveShaper
{
    void setAmount(float newLevel, float signedAmount);

    float sign = 1.0f;
    float amount = 0.0f;
    float level = 0.0f;
};

/** Sixteen filter state words and a counter, cleared in one step. */
struct FilterState
{
    void clear();

    float values[16] = {};
    int32_t counter = 0;
};
} // namespace Duzar::Ruzave
