/*
 * Computes reference output one sample at a time for a ladder and a bilinear cascade. Both use
 * OnePole for DC, feedback and tone filters, responseWeights to mix the stage outputs, and
 * Character for what follows: low-pass, rectifier and saturator, high-pass and, in some ticks, a
 * sample-and-hold. The constructors set everything but the cutoff, which setCutoff takes as the
 * cube of frequency over sample rate. Gliding ticks chase that target, while Ladder::tickFixed
 * uses the coefficients that fix() last computed.
 */
#pragma once
// Double-precision models of the two saturation filter cores, written from their equations, for
// golden comparisons. Only the decisions that must agree bit for bit with the float cores (the
// sample-and-hold phase and the bit-crush rounding) are kept in float.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace SaturationModel
{
constexpr double pi = 3.14159265358979323846;

// First-order section with one past input and output. hp and lp share that memory, so an instance
// serves one kind at a time. Cutoffs w are fractions of half the sample rate.
struct OnePole
{
    double gain = 0, a = 0, x1 = 0, y1 = 0;

    // Equals (1 − tan θ)/(1 + tan θ), but stays finite as θ reaches π/2, where it gives −1.
    static double pole(double theta)
    {
        return (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
    }
    void guardedHighPass(double w)
    {
        // 0.00031415926 is 0.0002·π/2, which keeps the pole below 1 for tiny w. There is no upper
        // limit here, unlike in boundedPole.
        a = pole(w < 0.0002 ? 0.00031415926 : w * pi / 2);
        gain = (1 + a) / 2;
    }
    static double boundedPole(double w)
    {
        w = std::max(w, 0.0002);
        // 1.5692255 is 0.999·π/2. A 16 kHz corner needs this limit at a 32 kHz rate, where w is 1.
        return pole(w > 0.999 ? 1.5692255 : w * pi / 2);
    }
    void boundedHighPass(double w)
    {
        a = boundedPole(w);
        gain = (1 + a) / 2;
    }
    void boundedLowPass(double w)
    {
        a = boundedPole(w);
        gain = (1 - a) / 2;
    }
    double hp(double x)
    {
        y1 = gain * (x - x1) + a * y1;
        x1 = x;
        return y1;
    }
    double lp(double x)
    {
        y1 = gain * (x + x1) + a * y1;
        x1 = x;
        return y1;
    }
};

// m[0] weighs the filter's input and m[1] to m[4] its four stages. The stages pass DC at gain 1,
// so a row's sum is its DC gain: row 8 gives 1 − 4 + 6 − 4 + 1 = 0.
inline void responseWeights(int r, double (&m)[5])
{
    static const double rows[23][5] = {
        {0, 0, 0, 0, 1},   {0, 0, 0, 1, 0},   {0, 0, 1, 0, 0},   {0, 1, 0, 0, 0},      {0, 1, -1, 0, 0},
        {0, 0, 2, -4, 2},  {0, 1, -2, 1, 0},  {0, 1, -3, 3, -1}, {1, -4, 6, -4, 1},    {1, -3, 3, -1, 0},
        {1, -2, 1, 0, 0},  {1, -1, 0, 0, 0},  {1, -2, 2, 0, 0},  {1, -3, 5, -4, 2},    {0, 1, -2, 2, 0},
        {0, 0, 1, -2, 2},  {1, -3, 4, -2, 0}, {0, 2, -6, 8, -4}, {0, 0, 1.5, -1.5, 0}, {0, 0, 0, 2, -2},
        {1, -3, 6, -4, 0}, {0, 1, -3, 6, -4}, {1, -4, 9, -10, 4}};
    // An index outside 0 to 22 gives zero weights and so a silent mix.
    for (int i = 0; i < 5; ++i)
        m[i] = r >= 0 && r < 23 ? rows[r][i] : 0.0;
}

/** The distortion section: biases, mask, gains, character filters and hold. */
struct Character
{
    double inGain = 0, dry = 0, pre = 0, rect = 0, direct = 0, held = 0;
    float increment = 0, phase = 0;
    double heldValue = 0;
    // b1 and b2 are the biases in use, t1 and t2 their targets. saturate() adds b2 before the mask
    // and b1 after it.
    double t1 = 0, t2 = 0, b1 = 0, b2 = 0;
    bool smoothing = false, masked = false;
    OnePole lp, hp;

    // Sets biases, mask and filter designs; gains() sets the levels. The filter memory survives
    // unless clearFilters is true.
    void apply(int c, double T, bool clearFilters)
    {
        struct Row
        {
            bool bias;
            double target;
            bool masked;
            double hpHz, lpHz;
            bool smooth;
        };
        static const Row rows[6] = {{true, -0.2, false, 300, 700, true},  {false, 0, true, 80, 16000, false},
                                    {true, 0, true, 40, 16000, true},     {true, 0, true, 80, 16000, true},
                                    {true, -0.05, true, 120, 8000, true}, {true, -0.2, true, 300, 700, true}};
        const Row& r = rows[c >= 0 && c < 6 ? c : 5];
        if (r.bias)
        {
            t1 = r.target;
            t2 = 0;
            // Character 1 can leave a huge bias, 262500 at drive 0.5. Gliding back would pin the
            // saturator at its limit for over 100000 ticks, so the bias jumps instead.
            if (std::fabs(b1) > 1)
            {
                b1 = t1;
                b2 = 0;
            }
        }
        masked = r.masked;
        hp.boundedHighPass(2 * r.hpHz * double(float(T)));
        lp.boundedLowPass(2 * r.lpHz * double(float(T)));
        if (r.smooth) smoothing = true;
        if (clearFilters) hp.x1 = hp.y1 = lp.x1 = lp.y1 = 0;
    }

    void gains(int c, double D, double G0, float T)
    {
        rect = 0;
        direct = 1;
        held = 0;
        increment = 0;
        switch (c)
        {
        case 0:
            // Only the held sample is heard. The increment is holds per sample: drive 0.5 gives
            // 2000 holds a second, about one in 22 samples at 44.1 kHz. Both formulas meet at
            // drive 0.1, and the floor keeps the increment above 0 at drive 1.
            inGain = G0, dry = 4, pre = 0, direct = 0, held = 1;
            // The hold increment decides when a sample is taken: computed in float as the core does.
            increment =
                D > 0.1 ? std::max((1.0f - float(D)) * T * 4000.0f, 4e-6f)
                        : std::min((1.0f - float(D)) * T * ((1.0f - 10.0f * float(D)) * 40000.0f + 4000.0f),
                                   1.0f);
            break;
        case 1:
        {
            inGain = G0, dry = 0, pre = 1, direct = 10;
            // The opposite biases cancel except for the float rounding in saturate(). At drive 0.5
            // floats near B = 262500 lie 0.03125 apart, so 0.1 becomes 0.09375; drive 0 gives B =
            // 0 and no crushing.
            const double B = 1050000.0 * D * D;
            t1 = b1 = B;
            t2 = b2 = -B;
            break;
        }
        case 2:
            inGain = G0, dry = 4 * (1 - D), pre = 0, rect = 8 * D;
            break;
        case 3:
            inGain = G0 * (1 + 0.4 * D), dry = 4 - 4 * D, pre = 500 * D * D * D * D;
            break;
        case 4:
            inGain = G0 * (1 + D), dry = 4 - 3.5 * D, pre = 100 * D * D;
            break;
        case 5:
            inGain = G0 * (1 + D), dry = 4 - 2.5 * D, pre = 100 * D * D;
            break;
        default:
            direct = 0;
            break;
        }
    }

    void smooth(double snap)
    {
        if (!smoothing) return;
        // Each tick covers 1/10000 of the remaining way. From 0 to −0.2 with a snap of 1e-4 takes
        // about 76000 ticks.
        b1 += (t1 - b1) * 1e-4;
        b2 += (t2 - b2) * 1e-4;
        if (std::fabs(t1 - b1) < snap && std::fabs(t2 - b2) < snap)
        {
            b1 = t1;
            b2 = t2;
            smoothing = false;
        }
    }

    double saturate(double l, bool useMask) const
    {
        double w = l * pre + b2;
        if (useMask && !masked) w = 0.0;
        // A large bias quantises on the float grid: the rounding itself is the effect.
        if (useMask && masked && b1 != 0.0)
            w = double(float(w) + float(b1));
        else
            w += b1;
        // The clamp joins the cubic where its slope is zero, so the curve levels off at ±0.24
        // without a corner; w = 0.5 gives 0.015·11 = 0.165.
        const double c2 = 2 * std::clamp(w, -1.0, 1.0);
        return 0.015 * c2 * (12 - c2 * c2);
    }

    double hold(double o)
    {
        phase += increment;
        // Wrapping by 1 keeps the phase below 0.5 as long as the increment is at most 1; at
        // exactly 1, each sample is taken.
        if (phase >= 0.5f)
        {
            phase -= 1.0f;
            heldValue = o;
        }
        return o * direct + heldValue * held;
    }
};

/** The saturating ladder. */
struct Ladder
{
    double T = 1 / 44100.0, target = 0.01, cs = 0.01, k = 0, shape = 0, D = 0;
    double offset = 1e-10, loss = 0.001, threshold = 200 / 44100.0;
    double m[5] = {0, 0, 0, 0, 1};
    double p = 0, g = 0, h = 0;
    double s1 = 0, s2 = 0, e = 0, prevU = 0, y[4] = {0, 0, 0, 0};
    OnePole dc;
    Character ch;
    int character = -1;
    float Tf = 1 / 44100.0f;

    explicit Ladder(double sampleRate, int response, int characterIndex, double drive, double resonance)
    {
        // The period is rounded to float before it is widened, so that the model works from a
        // float period as the core does.
        Tf = 1.0f / float(sampleRate);
        T = Tf;
        threshold = 200 * T;
        dc.guardedHighPass(80 * T);
        setResonance(resonance);
        D = std::clamp(drive, 0.0, 1.0);
        character = characterIndex;
        ch.apply(character, T, true);
        responseWeights(response, m);
        ch.gains(character, D, 0.25, Tf);
        offset = offset > 0 ? -1e-15 : 1e-15;
    }
    // The power 0.33 nearly undoes the cube: a ratio of 0.1 gives x = 0.001 and a target near
    // 0.1995, against 0.195 from the exact cube root in Dcf.
    void setCutoff(double x) { target = std::clamp(1.95 * std::pow(x, 0.33), 4e-6, 0.99); }
    void setResonance(double r)
    {
        const double u = 0.8 * std::clamp(r, 0.0, 1.0);
        shape = 1 - (1 - u) * (1 - u) * (1 - u);
        k = shape + 0.042;
    }
    // Jumps to the target cutoff. Call it after setCutoff() and before tickFixed(), which does not
    // update p, g and h; they start at 0, which leaves the stages silent.
    void fix()
    {
        ch.gains(character, D, 0.25, Tf);
        offset = offset > 0 ? -1e-15 : 1e-15;
        cs = target;
        loss = threshold > target ? 1 : 0.001;
        coefficients(target);
    }
    void coefficients(double c0)
    {
        // Close to −tan(π(cs − 0.5)/2).
        const double c = c0 - 0.5;
        p = c * (c * c * (c * c * -2.2006190 - 1.1424173) - 1.5768570);
        g = (1 - p) / 2;
        h = (1 - p * p) / 2;
    }
    void smoothCutoff()
    {
        cs = 0.95 * cs + 0.05 * target;
        // The larger loss applies to cutoffs below roughly 100 Hz and lowers the resonance there
        // through e.
        loss = threshold > cs ? 1 : 0.001;
        coefficients(cs);
    }
    double stages(double x)
    {
        // e follows the squared resonance signal plus the loss, so loud ringing reduces its own
        // feedback.
        const double kk = (0.96 * k - 0.04 * e) * h;
        const double q = (2.72 * kk + 0.64) * kk + 1;
        const double F = kk * q * (2 + kk * q - q);
        double u = x * ch.inGain + offset;
        const double t = (u + s1) * F;
        const double c4 = std::clamp(s1 + t, -4.0, 4.0);
        // The resonance lives in s1 and s2, not in a loop around the four stages, so no implicit
        // equation has to be solved.
        s1 = 2 * p * c4 + s2;
        s2 = -p * p * c4 - t;
        u += c4;
        e = 0.995 * e + 0.005 * (c4 * c4 + loss);
        double in = prevU + u;
        prevU = u;
        double out[4];
        for (int i = 0; i < 4; ++i)
        {
            // in is the sum of the stage's present and previous input, giving out = p·y + g·in.
            // The next stage's sum needs the old y[i], so it is formed before y[i] is overwritten.
            out[i] = y[i] + g * (in - 2 * y[i]);
            in = y[i] + out[i];
            y[i] = out[i];
        }
        return m[0] * u + m[1] * out[0] + m[2] * out[1] + m[3] * out[2] + m[4] * out[3];
    }
    double tick(double x)
    {
        ch.smooth(1e-4);
        smoothCutoff();
        const double f = 0.2 * dc.hp(stages(x));
        const double l = ch.lp.lp(f);
        // The high-pass removes the DC that the bias and the rectifier add.
        const double z = ch.hp.hp(std::fabs(l * ch.rect) + ch.saturate(l, true));
        return ch.hold(f * ch.dry + z) * 5.4;
    }
    double tickFixed(double x)
    {
        ch.smooth(1e-4);
        const double f = 0.2 * dc.hp(stages(x));
        const double l = ch.lp.lp(f);
        const double z = ch.hp.hp(std::fabs(l * ch.rect) + ch.saturate(l, false));
        return (f * ch.dry + z) * ch.direct * 5.4;
    }
    double tickLight(double x)
    {
        ch.smooth(1e-4);
        smoothCutoff();
        const double f = 0.2 * stages(x);
        const double l = ch.lp.lp(f);
        const double z = ch.hp.hp(ch.saturate(l, false));
        // Adding held to direct keeps character 0 audible without the hold, since its direct is 0.
        return (f * ch.dry + z) * (ch.direct + ch.held) * 5.4;
    }
};

/** The bilinear cascade with clipped, compensated feedback. */
struct Dcf
{
    double T = 1 / 44100.0, target = 0.01, cs = 0.01, k = 0, shape = 0, D = 0;
    double m[5] = {0, 0, 0, 0, 1};
    double z[4] = {0, 0, 0, 0};
    OnePole fb;
    Character ch;
    int character = -1;
    float Tf = 1 / 44100.0f;

    Dcf(double sampleRate, int response, int characterIndex, double drive, double resonance)
    {
        Tf = 1.0f / float(sampleRate);
        T = Tf;
        fb.guardedHighPass(20 * T);
        const double u = 0.8 * std::clamp(resonance, 0.0, 1.0);
        shape = (2 - u) * u;
        k = 1.1 * shape;
        D = std::clamp(drive, 0.0, 1.0);
        character = characterIndex;
        // These are the 700 Hz and 300 Hz designs at 44.1 kHz; apply() replaces them for the
        // actual rate and character.
        ch.lp.gain = 0.0475355, ch.lp.a = 0.9049290;
        ch.hp.gain = 0.9790727, ch.hp.a = 0.9581454;
        ch.apply(character, T, false);
        responseWeights(response, m);
        ch.gains(character, D, 0.0625 * (1 + shape), Tf);
    }
    void setCutoff(double x) { target = std::clamp(1.95 * std::cbrt(x), 4e-6, 0.99); }
    static double compensation(double c)
    {
        const double q = 1 - c;
        return (1 - std::pow(q, 4)) * (1.8 - 1.2 * c) + 4.5 * std::pow(q, 5);
    }
    double tick(double x)
    {
        ch.smooth(1e-5);
        cs = 0.95 * cs + 0.05 * target;
        // G is close to π·cs at low cutoffs and peaks near 1.99, so the stage pole 1 − G stays
        // inside the unit circle.
        const double G = cs * (3.1415999 - 1.16 * cs * cs);
        double u = x * ch.inGain;
        // fb.y1 is the high-passed fourth stage of the previous tick, so the loop has a delay of
        // one sample.
        u -= 0.85 * k * compensation(cs) * fb.y1;
        // The limits lie close to the cubic's turning points, about −0.486 and 0.686, so hard
        // input flattens out instead of folding back.
        const double v = std::clamp(u, -0.5, 0.7);
        const double s = v + 0.3 * v * v - v * v * v;
        double in = s, y[4];
        for (int i = 0; i < 4; ++i)
        {
            // Trapezoidal step: z carries half of G times the input plus (1 − G)·y to the next
            // tick, which makes the DC gain 1.
            y[i] = z[i] + G / 2 * in;
            z[i] = G / 2 * in + (1 - G) * y[i];
            in = y[i];
        }
        const double mix = m[0] * s + m[1] * y[0] + m[2] * y[1] + m[3] * y[2] + m[4] * y[3];
        fb.hp(y[3]);
        const double l = ch.lp.lp(mix);
        const double zz = ch.hp.hp(std::fabs(l * ch.rect) + ch.saturate(l, true));
        return ch.hold(mix * ch.dry + zz) * 4.15;
    }
};
} // namespace SaturationModel
