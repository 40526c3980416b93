// The five Dezad filter modules: their texts and modes as one table, their resonance and
// compensation behaviour, mode changes that keep the states, the mix, note-off, and golden
// renders of every mode against double-precision models of their equations.
#include "OtaRig.h"

#include "modules/filters/ReruDezadFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace Reru::Filter;
using Dezad::Voices::V;

// Each row writes a parameter value from 0 to 1 and expects the exact text. A mode is the value
// times the highest mode number, rounded with halves going up: on the Moog's eight modes 0.5 × 7 =
// 3.5 gives mode 4, ANM_LPF1, and on VA1's four 0.5 × 3 = 1.5 gives mode 2, APF1. The SVF switch
// at index 7 turns on only above 0.5, hence the pair 0.5 and 0.5001.
TEST(DezadFilters, TextsAndModes)
{
    FilterTest::Rig rig;
    struct Case
    {
        const char* key;
        int index;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"@AMBFDiode", 5, 0.0f, "8 Hz"},     {"@AMBFKorg35", 5, 0.5f, "320 Hz"},
        {"@AMBFMoog", 5, 1.0f, "12.54 kHz"}, {"@AMBFSVF", 5, 0.5f, "320 Hz"},
        {"@AMBFVA1", 5, 1.0f, "12.54 kHz"},  {"@AMBFDiode", 8, 0.5f, "ANM_LPF1"},
        {"@AMBFKorg35", 7, 0.5f, "HPF2"},    {"@AMBFMoog", 8, 0.5f, "ANM_LPF1"},
        {"@AMBFSVF", 8, 0.5f, "BPF2"},       {"@AMBFVA1", 6, 0.5f, "APF1"},
        {"@AMBFDiode", 8, 1.0f, "ANM_LPF4"}, {"@AMBFKorg35", 7, 0.0f, "LPF2"},
        {"@AMBFSVF", 8, 1.0f, "ANM_LPF2"},   {"@AMBFVA1", 6, 0.0f, "LPF1"},
        {"@AMBFSVF", 7, 0.5f, "OFF"},        {"@AMBFSVF", 7, 0.5001f, "ON"},
        {"@AMBFMoog", 6, 0.5f, "50 %"},      {"@AMBFDiode", 7, 0.5f, "50 %"},
        {"@AMBFMoog", 3, 0.5f, "50 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index) + " " + std::to_string(c.value));
        auto* module = rig.add(c.key);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getParameterDisplay(c.index, c.value), c.text);
    }
    struct Names
    {
        const char* key;
        std::vector<std::string> names;
    };
    const Names names[] = {{"@AMBFDiode", {"Cutoff", "Rez", "Bass Comp", "Output"}},
                           {"@AMBFKorg35", {"Cutoff", "Rez", "Output"}},
                           {"@AMBFMoog", {"Cutoff", "Rez", "Bass Comp", "Output"}},
                           {"@AMBFSVF", {"Cutoff", "Rez", "SEM", "Output"}},
                           {"@AMBFVA1", {"Cutoff", "Output"}}};
    // A module's own parameters begin at index 5, behind five that every module here shares, so
    // the count is 5 plus the names listed. Reordering them would break the indices used
    // throughout these tests. All of a module's own parameters change the response curve, while
    // shared index 3 does not.
    for (const auto& n : names)
    {
        SCOPED_TRACE(n.key);
        auto* module = rig.add(n.key);
        EXPECT_EQ(module->getNumParameters(), 5 + static_cast<int>(n.names.size()));
        for (std::size_t i = 0; i < n.names.size(); ++i)
        {
            EXPECT_EQ(module->getParameterName(5 + static_cast<int>(i)), n.names[i]);
            EXPECT_TRUE(module->isResponseParameter(5 + static_cast<int>(i)));
        }
        EXPECT_FALSE(module->isResponseParameter(3));
        EXPECT_EQ(module->getParameterDefault(5), 0.5f);
        EXPECT_EQ(module->getParameterDefault(6), 0.0f);
    }
    // The three values fit a range of MIDI notes 0 to 127, read linearly in Hz between whole
    // notes. Half way is note 63.5, the mean of 311.13 Hz and 329.63 Hz, which is 320.38 Hz; a
    // purely exponential mapping would give 320.24 Hz and fall outside the tolerance.
    EXPECT_NEAR(DezadFilterModule::cutoffFrequency(0.0f), 8.18f, 0.005f);
    EXPECT_NEAR(DezadFilterModule::cutoffFrequency(0.5f), 320.38f, 0.005f);
    EXPECT_NEAR(DezadFilterModule::cutoffFrequency(1.0f), 12543.85f, 0.01f);
}

/** A module of the key with one started voice, filtering alone ("Dry/Wet" 1) unless told. */
template <class Module> struct ModuleRig
{
    explicit ModuleRig(const char* key) : module(rig.add<Module>(key)) {}

    // The values go to the module before the voice starts, so the voice begins with them; later
    // changes in these tests go straight to the voice through applyParameter. The cast yields null
    // when the module builds a voice of another class.
    typename Module::Voice* start(std::initializer_list<std::pair<int, float>> values, float wet = 1.0f)
    {
        for (const auto& [index, value] : values)
            module->setParameter(index, value);
        module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
        return dynamic_cast<typename Module::Voice*>(FilterTest::Rig::startVoice(module));
    }

    // The rig has to stay declared ahead of the module pointer: members are initialised in
    // declaration order, and the pointer's initialiser calls rig.add.
    FilterTest::Rig rig;
    Module* module;
};

// Checks how "Rez" becomes each core's feedback or damping, at the ends of the range and just
// below the SVF's special case. Each one-sample render of silence is there to make the voice take
// up its coefficients before they are read.
TEST(DezadFilters, ResonanceMappings)
{
    ModuleRig<ReruDezadSVFFilter> svf("@AMBFSVF");
    auto* voice = svf.start({{5, 0.6f}, {6, 1.0f}});
    std::vector<float> l, r;
    FilterTest::Rig::render(voice, {0.0f}, {0.0f}, l, r);
    // At "Rez" 1 the SVF's Q is 24.8 + 0.707 = 25.507. Above 24.9 the damping term is dropped from
    // rho, which leaves g alone.
    EXPECT_EQ(voice->core.rho, voice->core.g);
    voice->applyParameter(6, 0.97f);
    FilterTest::Rig::render(voice, {0.0f}, {0.0f}, l, r);
    // "Rez" 0.97 sits just under that switch, which falls near 0.9755. Here the Q is 8.73 ×
    // 2.7555554 + 0.707, about 24.76, so rho must still contain the damping 1 / Q, about 0.04.
    const float qm = (9.0f * 0.97f) * 2.7555554f + 0.707f;
    EXPECT_NEAR(qm, 24.76f, 0.01f);
    EXPECT_FLOAT_EQ(voice->core.rho, 2.0f * (1.0f / (2.0f * qm)) + voice->core.g);

    ModuleRig<ReruDezadKorg35Filter> korg("@AMBFKorg35");
    auto* k = korg.start({{5, 0.5f}, {6, 0.0f}});
    FilterTest::Rig::render(k, {0.0f}, {0.0f}, l, r);
    // The Korg35 keeps some feedback at "Rez" 0: K runs from 0.707 up to 0.707 + 9 × 0.14366667 =
    // 2.
    EXPECT_FLOAT_EQ(k->core.K, 0.707f);
    ModuleRig<ReruDezadDiodeFilter> diode("@AMBFDiode");
    auto* d = diode.start({{5, 0.5f}, {6, 0.0f}});
    FilterTest::Rig::render(d, {0.0f}, {0.0f}, l, r);
    // With K at 0 the diode loop is open, so its input scale 1 / (1 + K × G1 × G2 × G3 × G4) is
    // exactly 1.
    EXPECT_EQ(d->core.K, 0.0f);
    EXPECT_EQ(d->core.alpha0, 1.0f);
}

// At 0 Hz each stage passes its input unchanged, so the loop settles at x × (1 + P × K) / (1 + K).
// "Rez" 0.5 gives K = 2: without compensation 0.6 / 3 = 0.2, with full compensation 0.6 × 3 / 3 =
// 0.6. Modes 3 and 7 both read the fourth stage, as plain low-pass and as ANM, and must agree once
// the signal is constant.
TEST(DezadFilters, MoogPassesAThirdOfDcAtHalfRezAndAllOfItWithBassComp)
{
    for (float comp : {0.0f, 1.0f})
        for (float mode : {3.0f / 7.0f, 1.0f})
        {
            SCOPED_TRACE(std::to_string(comp) + " " + std::to_string(mode));
            ModuleRig<ReruDezadMoogFilter> moog("@AMBFMoog");
            auto* voice = moog.start({{5, 0.6f}, {6, 0.5f}, {7, comp}, {8, mode}});
            std::vector<float> l, r;
            // 20000 samples leave the start-up transient time to die out, since only the last
            // sample is compared.
            FilterTest::Rig::render(voice, std::vector<float>(20000, 0.6f), std::vector<float>(20000, 0.6f),
                                    l, r);
            EXPECT_NEAR(l.back(), comp == 0.0f ? 0.2f : 0.6f, 1e-5f);
        }
}

TEST(DezadFilters, OnePoleImpulseResponse)
{
    ModuleRig<ReruDezadVa1Filter> va1("@AMBFVA1");
    va1.module->setParameter(5, 0.7f);
    va1.module->setParameter(6, 0.0f);
    std::vector<float> out(200);
    va1.module->computeImpulseResponse(out);
    const double fc = DezadFilterModule::cutoffFrequency(0.7f);
    const double g = std::tan(3.141592653589793 * fc / 44100.0), G = g / (1 + g);
    // An impulse puts G into the first output and leaves the state at 2G. With zero input every
    // later sample outputs state × (1 - G) and multiplies the state by 1 - 2G, which gives the
    // closed form checked below.
    EXPECT_NEAR(out[0], G, 1e-6);
    for (std::size_t n = 1; n < out.size(); ++n)
        ASSERT_NEAR(out[n], 2 * G * (1 - G) * std::pow(1 - 2 * G, static_cast<double>(n - 1)), 2e-6) << n;
    // A mode outside the range gives nothing.
    va1.module->setParameter(6, 1.5f);
    va1.module->computeImpulseResponse(out);
    // The buffer still holds the previous response, so zeros show that the call cleared it rather
    // than returning without writing.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

// Covers what a voice must keep or ignore while it runs: filter states across a mode change, a
// mode outside the range, the dry/wet mix and a note-off.
TEST(DezadFilters, ModeChangesMixAndNoteOff)
{
    // A mode change continues from the states of the previous mode.
    ModuleRig<ReruDezadMoogFilter> moog("@AMBFMoog");
    auto* voice = moog.start({{5, 0.5f}, {6, 0.4f}, {8, 1.0f}});
    const auto x = FilterTest::goldenInput(128);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice, x, x, l, r);
    // The copy freezes the core after the first 128 samples, states included. It then receives the
    // same mode change and is stepped by hand, so a render that reset or altered the states on the
    // change would differ from it.
    auto copy = voice->core;
    copy.setParameter(8, 0.0f);
    copy.beginBlock();
    voice->applyParameter(8, 0.0f);
    FilterTest::Rig::render(voice, x, x, l, r);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const float y = copy.step<0>(V(x[i], x[i]))[0];
        // The expected value repeats the mixing formula instead of using y directly: in floats x +
        // (y - x) can differ from y in the last bit, and the comparison is exact.
        ASSERT_EQ(l[i], x[i] + (y - x[i]) * 1.0f) << i;
    }

    // An "Output" outside the range writes nothing: a buffer filtered in place keeps its input.
    voice->applyParameter(8, 1.5f);
    auto buffer = x;
    float* channels[2] = {buffer.data(), buffer.data()};
    voice->render(channels, channels, 0, static_cast<std::int32_t>(buffer.size()));
    EXPECT_EQ(buffer, x);

    // "Dry/Wet" 0 passes the input in every module; a note-off changes nothing.
    for (const char* key : {"@AMBFDiode", "@AMBFKorg35", "@AMBFMoog", "@AMBFSVF", "@AMBFVA1"})
    {
        SCOPED_TRACE(key);
        FilterTest::Rig rig;
        auto* module = rig.add(key);
        // Index 6 is "Rez" in four of the modules but "Output" in VA1, where 0.7 × 3 = 2.1 selects
        // mode 2, APF1.
        module->setParameter(6, 0.7f);
        module->setParameter(Reru::ReruEffect::dryWetParameter, 0.0f);
        auto* dry = FilterTest::Rig::startVoice(module);
        FilterTest::Rig::render(dry, x, x, l, r);
        EXPECT_EQ(l, x);
        module->setParameter(Reru::ReruEffect::dryWetParameter, 1.0f);
        // Both voices start after the mix has been set to 1 and get the same input, so the
        // note-off is the only difference between them.
        auto* a = FilterTest::Rig::startVoice(module);
        auto* b = FilterTest::Rig::startVoice(module);
        b->noteOff(0, 60, 0);
        std::vector<float> al, ar, bl, br;
        FilterTest::Rig::render(a, x, x, al, ar);
        FilterTest::Rig::render(b, x, x, bl, br);
        EXPECT_EQ(al, bl);
        // Without this check, two voices that both passed the input through would satisfy the
        // equality above.
        EXPECT_NE(al, x);
    }
}

// ---------------------------------------------------------------------------------------------
// Double-precision models of the stated equations, one channel.

double prewarp(double fc, double fs)
{
    return std::tan(6.283185307179586 * fc / (2.0 * fs));
}

// One-pole low-pass on a trapezoidal integrator, with G = g / (1 + g). The state moves by twice v,
// so with G = 0.25 a step of 1 gives 0.25 and leaves s = 0.5, then gives 0.625 and leaves s =
// 0.75. At rest v is 0 and the output equals the input.
struct OnePole
{
    double s = 0;
    double G = 0;
    double run(double m)
    {
        const double v = G * (m - s), y = s + v;
        s = y + v;
        return y;
    }
};

/** The ANM modes chain each stage's ANM value into the next, so the fed-back low-pass of the last
    stage is found on that chain: it is affine in the stage-one input u (probed at u = 0 and 1 on
    copies of the states), and u = drive - K × y4(u) is solved exactly. */
template <class Model, class T>
double solveLoop(const Model& model, const T (&states)[4], double drive, double K)
{
    T a[4], b[4], c[4];
    std::copy(states, states + 4, a);
    std::copy(states, states + 4, b);
    std::copy(states, states + 4, c);
    double at0 = 0, at1 = 0, y4 = 0;
    model.chain(0.0, a, at0);
    model.chain(1.0, b, at1);
    // y4(u) = at0 + u × (at1 - at0) put into u = drive - K × y4(u) and solved for u. With drive 1,
    // K 4, at0 0.1 and at1 0.3, u is 0.6 / 1.8 = 1/3; y4 is then 1/6, and 1 - 4/6 gives 1/3 again.
    const double u = (drive - K * at0) / (1 + K * (at1 - at0));
    model.chain(u, c, y4);
    // Confirms on every sample that the chain really is affine; a nonlinear stage added to a model
    // would make the two probes insufficient and show up here.
    EXPECT_NEAR(u, drive - K * y4, 1e-9 * (1 + std::fabs(u)));
    return u;
}

// Four one-pole stages in a row with the last low-pass fed back without a delay. K runs from 0 to
// 4 as q goes from 1 to 10, and P sets how much of the level lost to feedback is restored by
// scaling the input by 1 + P × K.
struct MoogModel
{
    OnePole st[4];
    double K, alpha0, beta[4], P;
    int mode;
    MoogModel(double fc, double q, double p, int m, double fs) : P(p), mode(m)
    {
        K = (q - 1) * 4.0 / 9.0;
        const double g = prewarp(fc, fs), b = 1 / (1 + g), G = g * b;
        alpha0 = 1 / (1 + K * G * G * G * G);
        // Weights of the four states in the last output. Each stage gives G × in + b × s, so y4 =
        // G^4 × u + G³b × s1 + G²b × s2 + Gb × s3 + b × s4. The first term is the one moved into
        // alpha0.
        const double betas[4] = {G * G * G * b, G * G * b, G * b, b};
        for (int k = 0; k < 4; ++k)
        {
            st[k].G = G;
            beta[k] = betas[k];
        }
    }
    /** The four stages from u; y4 is the last stage's low-pass, the value fed back. */
    double chain(double u, OnePole (&stages)[4], double& y4) const
    {
        double in = u, out = 0;
        for (int k = 0; k < 4; ++k)
        {
            const double y = stages[k].run(in);
            const double a = y + stages[k].G * (in - y);
            in = mode < 4 ? y : a;
            if (k == mode % 4) out = in;
            y4 = y;
        }
        return out;
    }
    double run(double x)
    {
        double in;
        // The closed form holds only when plain low-pass values travel down the chain. The ANM
        // modes change what each stage receives, so their loop has to be solved on the chain
        // itself.
        if (mode < 4)
        {
            double S = 0;
            for (int k = 0; k < 4; ++k)
                S += beta[k] * st[k].s;
            in = alpha0 * ((1 + P * K) * x - K * S);
        }
        else
            in = solveLoop(*this, st, (1 + P * K) * x, K);
        double y4 = 0;
        return chain(in, st, y4);
    }
};

// The ladder whose neighbouring stages load each other: a stage's input also contains the state of
// the stage after it. The feedback gain K runs from 0 to 17, and the same two ways of solving the
// loop apply as in the Moog model.
struct DiodeModel
{
    double s[4] = {}, a0[4] = {1, 0.5, 0.5, 0.5}, beta[4], gamma[4], eps[4], w[4], alpha, alpha0, K, P;
    int mode;
    DiodeModel(double fc, double q, double p, int m, double fs) : P(p), mode(m)
    {
        K = (q - 1) * 17.0 / 9.0;
        const double g = prewarp(fc, fs), e = 0.5 * g;
        // The gains are worked out from the last stage back to the first, because each one depends
        // on its successor; the order of these declarations matters.
        const double G4 = e / (1 + g), G3 = e / (1 + g - e * G4), G2 = e / (1 + g - e * G3),
                     G1 = g / (1 + g - g * G2);
        alpha0 = 1 / (1 + K * G1 * G2 * G3 * G4);
        w[0] = G4 * G3 * G2;
        w[1] = G4 * G3;
        w[2] = G4;
        w[3] = 1;
        alpha = g / (1 + g);
        const double b[4] = {1 / (1 + g - g * G2), 1 / (1 + g - e * G3), 1 / (1 + g - e * G4), 1 / (1 + g)};
        const double c[4] = {1 + G1 * G2, 1 + G2 * G3, 1 + G3 * G4, 1};
        const double d[4] = {G2, G3, G4, 0};
        for (int k = 0; k < 4; ++k)
        {
            beta[k] = b[k];
            gamma[k] = c[k];
            eps[k] = d[k];
        }
    }
    double chain(double u, double (&st)[4], double& y4) const
    {
        // The state terms are taken before any stage runs, so a stage sees its successor's state
        // from the previous sample. The fifth entry stays 0 and serves as the missing successor of
        // the last stage.
        double f[5] = {0, 0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            f[k] = beta[k] * st[k];
        double in = u, out = 0;
        for (int k = 0; k < 4; ++k)
        {
            const double m = gamma[k] * in + f[k + 1] + eps[k] * f[k];
            const double v = alpha * (a0[k] * m - st[k]), y = st[k] + v;
            st[k] = y + v;
            const double a = y + alpha * (m - y);
            in = mode < 4 ? y : a;
            if (k == mode % 4) out = in;
            y4 = y;
        }
        return out;
    }
    double run(double x)
    {
        double in;
        if (mode < 4)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += w[k] * beta[k] * s[k];
            in = alpha0 * ((P * K + 1) * x - K * sum);
        }
        else
            in = solveLoop(*this, s, (P * K + 1) * x, K);
        double y4 = 0;
        return chain(in, s, y4);
    }
};

// Holds two separate loops: stages 0 to 2 make the low-pass and ANM outputs, stages 3 to 5 the
// high-pass. Both run on every sample and the mode only selects the result.
struct Korg35Model
{
    OnePole st[6];
    double K, alpha0, b2, b3, b5, b6, G;
    int mode;
    Korg35Model(double fc, double q, int m, double fs) : mode(m)
    {
        K = (q - 1) * 0.14366667 + 0.707;
        const double g = prewarp(fc, fs), b = 1 / (1 + g);
        G = g * b;
        // The denominator 1 - K × G + K × G² is smallest at G = 0.5, where it equals 1 - K / 4.
        // With K at most 2 it never falls below 0.5, so the division holds over the whole range.
        alpha0 = 1 / (K * G * G + 1 - K * G);
        b2 = (1 - G) * K * b;
        b3 = -b;
        b5 = -G * b;
        b6 = b;
        for (auto& s : st)
            s.G = G;
    }
    double run(double x)
    {
        const double y1 = st[0].run(x), a1 = y1 + G * (x - y1);
        const double u = alpha0 * (a1 + b2 * st[1].s + b3 * st[2].s);
        const double y2 = st[1].run(u), a2 = y2 + G * (u - y2);
        // The result is not needed, only the state this stage keeps: it enters u on the next
        // sample through b3. The last stage of the high-pass loop is run for the same reason.
        st[2].run(K * y2);
        const double y4 = st[3].run(x), h4 = x - y4;
        const double yh = alpha0 * K * (h4 + b5 * st[4].s + b6 * st[5].s);
        const double y5 = st[4].run(yh);
        st[5].run(yh - y5);
        // With n = 1 / K the outputs are y2, yh / K and a2.
        return mode == 0 ? y2 : (mode == 1 ? yh / K : a2);
    }
};

struct SvfModel
{
    double s1 = 0, s2 = 0, g, rho, sigma, alpha0;
    int mode;
    bool tanhClip;
    SvfModel(double fc, double q, int m, bool t, double fs) : mode(m), tanhClip(t)
    {
        const double qm = (q - 1) * 24.8 / 9 + 0.707;
        g = prewarp(fc, fs);
        const double R = 1 / (2 * qm);
        alpha0 = 1 / (1 + 2 * R * g + g * g);
        // Only rho loses the damping above a Q of 24.9; alpha0 keeps it. The model has to copy
        // this split to follow the voice near full resonance.
        rho = qm > 24.9 ? g : 2 * R + g;
        const double c = 0.5 * fs / fc;
        sigma = 1 / (g * c * c);
    }
    double f(double z) const
    {
        if (tanhClip) return std::tanh(z);
        // The cubic is clamped where it turns flat: at 1.5 it gives 1.5 × (1 - 2.25 × 4 / 27) = 1
        // with slope 0, so it joins the constant ±1 smoothly. Around 0 its slope is 1 and small
        // signals pass almost unchanged.
        const double q = std::clamp(z, -1.5, 1.5);
        return q * (1 - q * q * 4.0 / 27.0);
    }
    double run(double x)
    {
        // The ANM output adds the band-pass state as it stood before this sample, so it has to be
        // saved ahead of the update of s1.
        const double before = s1;
        const double hp = alpha0 * (x - rho * s1 - s2);
        const double bp = f(s1 + g * hp);
        s1 = bp + g * hp;
        const double lp = f(s2 + g * bp);
        s2 = lp + g * bp;
        const double outs[5] = {lp, hp, bp, hp + lp, lp + sigma * before};
        return outs[mode];
    }
};

struct VA1Model
{
    OnePole st;
    int mode;
    VA1Model(double fc, int m, double fs) : mode(m)
    {
        const double g = prewarp(fc, fs);
        st.G = g / (1 + g);
    }
    double run(double x)
    {
        const double lp = st.run(x);
        // In mode order: low-pass, high-pass, all-pass as low minus high, and the low-pass plus G
        // times the high-pass.
        const double outs[4] = {lp, x - lp, lp - (x - lp), lp + st.G * (x - lp)};
        return outs[mode];
    }
};

/** Renders the golden input through a voice of the key and compares lane 0 with the model. */
void expectGolden(const char* key, std::initializer_list<std::pair<int, float>> values,
                  const std::function<double(double)>& model, double tolerance)
{
    FilterTest::Rig rig;
    auto* module = rig.add(key);
    for (const auto& [index, value] : values)
        module->setParameter(index, value);
    module->setParameter(Reru::ReruEffect::dryWetParameter, 1.0f);
    auto* voice = FilterTest::Rig::startVoice(module);
    const auto x = FilterTest::goldenInput(2048);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice, x, x, l, r);
    double worst = 0, peak = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double m = model(x[i]);
        peak = std::max(peak, std::fabs(m));
        worst = std::max(worst, std::fabs(m - l[i]));
    }
    EXPECT_LT(worst, tolerance * std::max(peak, 1.0)) << "peak " << peak;
    // Only the left channel is compared with the model. Both channels got the same input, so exact
    // equality extends the result to the right one.
    EXPECT_EQ(l, r);
}

// Single precision against double through resonant loops: within 2e-4 of the larger of the
// peak and 1 (5e-4 for the diode, whose feedback reaches 17).
TEST(DezadFilters, GoldenRendersOfEveryModeFollowTheDoubleModels)
{
    const float cutoff = 0.62f, rez = 0.6f;
    // "Rez" 0.6 gives q = 6.4, hence K = 2.4 for the Moog, 10.2 for the diode and about 1.48 for
    // the Korg35, and an SVF Q near 15.6: resonant, but below the SVF's special case.
    const double fc = DezadFilterModule::cutoffFrequency(cutoff), q = 9.0 * rez + 1.0;
    for (int mode = 0; mode < 8; ++mode)
    {
        SCOPED_TRACE(mode);
        const float output = static_cast<float>(mode) / 7.0f;
        MoogModel moog(fc, q, 0.3, mode, 44100.0);
        expectGolden(
            "@AMBFMoog", {{5, cutoff}, {6, rez}, {7, 0.3f}, {8, output}},
            [&](double x) { return moog.run(x); }, 2e-4);
        DiodeModel diode(fc, q, 0.3, mode, 44100.0);
        expectGolden(
            "@AMBFDiode", {{5, cutoff}, {6, rez}, {7, 0.3f}, {8, output}},
            [&](double x) { return diode.run(x); }, 5e-4);
    }
    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE(mode);
        Korg35Model korg(fc, q, mode, 44100.0);
        expectGolden(
            "@AMBFKorg35", {{5, cutoff}, {6, rez}, {7, static_cast<float>(mode) / 2.0f}},
            [&](double x) { return korg.run(x); }, 2e-4);
    }
    for (int mode = 0; mode < 5; ++mode)
        for (bool sem : {false, true})
        {
            SCOPED_TRACE(std::to_string(mode) + (sem ? " tanh" : " cubic"));
            SvfModel svf(fc, q, mode, sem, 44100.0);
            expectGolden(
                "@AMBFSVF",
                {{5, cutoff}, {6, rez}, {7, sem ? 1.0f : 0.0f}, {8, static_cast<float>(mode) / 4.0f}},
                [&](double x) { return svf.run(x); }, 2e-4);
        }
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        VA1Model va1(fc, mode, 44100.0);
        expectGolden(
            "@AMBFVA1", {{5, cutoff}, {6, static_cast<float>(mode) / 3.0f}},
            [&](double x) { return va1.run(x); }, 2e-4);
    }
}

// Where the ANM modes ran away (cutoff at the top of the range at 44.1 kHz, "Rez" 0.89 on the
// Moog and 0.92 on the diode, 9e37 in the first block), the loop now solved around the ANM chain
// follows the model; the low-pass modes there are the stage equations as they stand.
TEST(DezadFilters, TheAnmModesFollowTheirModelsAtTheTopOfTheRange)
{
    const float cutoff = 1.0f;
    const double fc = DezadFilterModule::cutoffFrequency(cutoff);
    // These values put K at 3.56 and 3.68 on the Moog and at 15.13 and 15.64 on the diode. Mode 3,
    // a plain low-pass, runs beside the four ANM modes at the same settings.
    for (float rez : {0.89f, 0.92f})
        for (int mode : {3, 4, 5, 6, 7})
        {
            SCOPED_TRACE(std::to_string(rez) + " " + std::to_string(mode));
            const double q = 9.0 * rez + 1.0;
            const float output = static_cast<float>(mode) / 7.0f;
            MoogModel moog(fc, q, 0.3, mode, 44100.0);
            expectGolden(
                "@AMBFMoog", {{5, cutoff}, {6, rez}, {7, 0.3f}, {8, output}},
                [&](double x) { return moog.run(x); }, 2e-4);
            DiodeModel diode(fc, q, 0.3, mode, 44100.0);
            expectGolden(
                "@AMBFDiode", {{5, cutoff}, {6, rez}, {7, 0.3f}, {8, output}},
                [&](double x) { return diode.run(x); }, 5e-4);
        }
}

// At "Rez" 1 the Moog (K = 4) and the Korg35 (K = 2) sustain their oscillation, but the
// saturating feedback holds it: 20 s of noise at 0.5 peak at a few units, no higher at the end
// than in the first seconds (the linear ladders reached 349 and 443 and were still rising). The
// diode shares the saturating loop.
TEST(DezadFilters, SelfOscillationAtFullResonanceStaysBounded)
{
    struct Case
    {
        const char* key;
        int modeIndex;
        float mode;
    };
    const Case cases[] = {{"@AMBFMoog", 8, 3.0f / 7.0f},
                          {"@AMBFMoog", 8, 1.0f},
                          {"@AMBFKorg35", 7, 0.0f},
                          {"@AMBFKorg35", 7, 0.5f},
                          {"@AMBFDiode", 8, 3.0f / 7.0f}};
    for (const Case& c : cases)
        for (float cutoff : {0.5f, 0.8f})
        {
            SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.mode) + " " + std::to_string(cutoff));
            FilterTest::Rig rig;
            auto* module = rig.add(c.key);
            module->setParameter(5, cutoff);
            module->setParameter(6, 1.0f);
            module->setParameter(c.modeIndex, c.mode);
            module->setParameter(Reru::ReruEffect::dryWetParameter, 1.0f);
            auto* voice = FilterTest::Rig::startVoice(module);
            ASSERT_NE(voice, nullptr);
            std::uint32_t seed = 11;
            std::vector<float> x(44100), l, r;
            double early = 0.0, late = 0.0;
            for (int second = 0; second < 20; ++second)
            {
                for (float& v : x)
                {
                    seed = seed * 1664525u + 1013904223u;
                    // The top 24 bits of the seed divided by 2^24 fall in [0, 1) and fit a float
                    // exactly, so the noise lies in [-0.5, 0.5). The fixed seed makes each run
                    // repeat the same signal.
                    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
                FilterTest::Rig::render(voice, x, x, l, r);
                for (float v : l)
                {
                    ASSERT_TRUE(std::isfinite(v));
                    (second < 5 ? early : late) =
                        std::max(second < 5 ? early : late, static_cast<double>(std::fabs(v)));
                }
            }
            // A voice that fell silent would pass the upper bounds, so the early peak must show
            // some output.
            EXPECT_GT(early, 0.1);
            EXPECT_LE(late, 8.0);
            // The diode (K = 17) builds its oscillation up over seconds, to the same bound.
            if (std::string(c.key) != "@AMBFDiode")
            {
                EXPECT_LE(late, early * 1.5);
            }
        }
}

TEST(DezadFilters, ANewRateRecomputesTheCoefficients)
{
    Dezad::Voices::MoogCore core;
    core.setRate(44100.0f);
    core.setParameter(5, 0.5f);
    core.setParameter(6, 0.3f);
    core.update();
    // Cleared by hand after the update, so that the flag read below reflects the setRate calls
    // alone.
    core.dirty = false;
    const float at44 = core.g;
    // The same rate again keeps everything; a new one recomputes at the next block.
    core.setRate(44100.0f);
    EXPECT_FALSE(core.dirty);
    core.setRate(96000.0f);
    EXPECT_TRUE(core.dirty);
    core.update();
    EXPECT_NE(core.g, at44);
    EXPECT_FLOAT_EQ(core.g, static_cast<float>(prewarp(DezadFilterModule::cutoffFrequency(0.5f), 96000.0)));

    Dezad::Voices::SvfCore svf;
    svf.setRate(48000.0f);
    svf.setParameter(5, 0.4f);
    svf.update();
    svf.setRate(88200.0f);
    svf.update();
    EXPECT_FLOAT_EQ(svf.g, static_cast<float>(prewarp(DezadFilterModule::cutoffFrequency(0.4f), 88200.0)));
}
} // namespace
