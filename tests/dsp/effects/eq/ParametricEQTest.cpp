// plume-sanitize: address
// The parametric equaliser: transparent defaults, its cuts and bands heard through the processing,
// the band-type switch, the curve, the meters, the silence rule while ramps run, the curve child
// under a patch, and a golden render against a model of its eight sections.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/TarnPatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::fourCharCode;
using Duzar::Ruzave::ParametricEQ;
using Duzar::Ruzave::RampedBiquad;
using Duzar::Ruzave::vqDSP;
using P = ParametricEQ;

constexpr double pi = 3.14159265358979323846;

// The normalised value of a physical value on an exponential law min·(max/min)^x.
float expNormalised(double value, double min, double max)
{
    return float(std::log(value / min) / std::log(max / min));
}

struct ParametricRig : Rig<ParametricEQ>
{
    using Rig::Rig;
    void set(int64_t index, float x) { effect->setParameter(index, x); }
    const float* property(uint32_t code, size_t& size)
    {
        return static_cast<const float*>(effect->getProperty(code, &size));
    }
};

TEST(ParametricEQ, DefaultsPassTheInputBitExactly)
{
    ParametricRig rig;
    const Stereo input = drumLoop(48000, 48000.0f);
    EXPECT_TRUE(rig.effect->isSettled()); // a prepare leaves nothing to ramp
    const Stereo out = rig.render(input);
    EXPECT_EQ(out.left, input.left);
    EXPECT_EQ(out.right, input.right);
}

// The analog prototype of a cut in dB at Ω, the probe's distance from the corner after the
// bilinear warp (Ω above 1 lies in the passband of a low cut): first order Ω²/(1 + Ω²);
// Butterworth orders 2 and 4 Ω^2n/(1 + Ω^2n); 18 dB a first-order and a Q 0.9 section.
double cutPrototypeDb(int slope, double omega)
{
    const double w2 = omega * omega;
    const double firstOrder = w2 / (1 + w2);
    switch (slope)
    {
    case 0:
        return 10 * std::log10(firstOrder);
    case 1:
        return 10 * std::log10(w2 * w2 / (1 + w2 * w2));
    case 2:
        return 10 * std::log10(firstOrder * w2 * w2 / ((1 - w2) * (1 - w2) + w2 / 0.81));
    default:
        return 10 * std::log10(std::pow(w2, 4) / (1 + std::pow(w2, 4)));
    }
}

TEST(ParametricEQ, CutSlopesFollowTheirPrototypes)
{
    struct Case
    {
        bool low;
        int slope;
        double cornerHz;
        double probeHz;
    };
    const Case cases[] = {
        {true, 0, 100.0, 100.0},    {true, 0, 100.0, 50.0},      {true, 1, 100.0, 50.0},
        {true, 2, 100.0, 50.0},     {true, 3, 100.0, 100.0},     {true, 3, 100.0, 50.0},
        {true, 3, 100.0, 1000.0},   {false, 3, 2500.0, 2500.0},  {false, 1, 2500.0, 5000.0},
        {false, 2, 1000.0, 3000.0}, {false, 0, 8000.0, 16000.0},
    };
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.low ? "low" : "high") << " cut, slope " << c.slope
                                        << ", corner " << c.cornerHz << ", probe " << c.probeHz);
        ParametricRig rig(static_cast<float>(rate));
        if (c.low)
        {
            rig.set(P::lowCutFreq, expNormalised(c.cornerHz, 20.0, 8000.0));
            rig.set(P::lowCutType, float(c.slope) / 3);
            rig.set(P::lowCutIn, 1.0f);
        }
        else
        {
            rig.set(P::highCutFreq, expNormalised(c.cornerHz, 120.0, 20000.0));
            rig.set(P::highCutType, float(c.slope) / 3);
            rig.set(P::highCutIn, 1.0f);
        }
        const double omega = std::tan(pi * c.probeHz / rate) / std::tan(pi * c.cornerHz / rate);
        EXPECT_NEAR(rig.gainDb(c.probeHz), cutPrototypeDb(c.slope, c.low ? omega : 1 / omega), 0.02);
    }
}

TEST(ParametricEQ, LowCutCrossfadesInAboutTwentyMilliseconds)
{
    ParametricRig rig(48000.0f, 256);
    rig.set(P::lowCutFreq, expNormalised(100.0, 20.0, 8000.0));
    rig.set(P::lowCutType, 1.0f);
    rig.set(P::lowCutIn, 1.0f);
    EXPECT_FALSE(rig.effect->isSettled());
    // One block hears nothing new; the ramp of 962 frames runs over the next four.
    rig.render(std::vector<float>(256 * 5, 0.0f));
    EXPECT_TRUE(rig.effect->isSettled());
    EXPECT_NEAR(rig.gainDb(50.0), -24.1, 0.15);
    EXPECT_NEAR(rig.gainDb(100.0), -3.01, 0.05);
}

TEST(ParametricEQ, BandTypeSwitchKeepsNormalisedValuesUnderTheNewRange)
{
    TestSupport::Dsp::ObserverLog log; // outlives the effect, which deletes its observer
    ParametricRig rig(48000.0f);
    rig.effect->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    rig.set(P::lowGain, 0.75f);
    EXPECT_NEAR(rig.gainDb(15.0), 6.0, 0.2); // a +6 dB shelf at 100 Hz
    EXPECT_EQ(rig.effect->getParameterDescriptor(P::lowGain)->type->normalisedToValue(0.75f), 6.0f);

    log.notifications.clear();
    rig.set(P::lowType, 1.0f);
    EXPECT_NEAR(rig.gainDb(100.0), 9.0, 0.02); // a +9 dB bell
    EXPECT_EQ(rig.effect->getParameterDescriptor(P::lowGain)->type->normalisedToValue(0.75f), 9.0f);
    EXPECT_NEAR(rig.effect->getParameterDescriptor(P::lowQ)->type->normalisedToValue(1.0f), 10.0f, 1e-4f);
    EXPECT_TRUE(rig.effect->isParameterDescriptorDynamic(P::lowGain));
    EXPECT_FALSE(rig.effect->isParameterDescriptorDynamic(P::lowFreq));

    ASSERT_EQ(log.notifications.size(), 3u);
    EXPECT_EQ(log.notifications[0].index, P::lowGain);
    EXPECT_EQ(log.notifications[0].value, 0.75f);
    EXPECT_EQ(log.notifications[1].index, P::lowQ);
    EXPECT_EQ(log.notifications[1].value, 0.57f);
    EXPECT_EQ(log.notifications[2].index, P::lowType);

    // The static table keeps the shelf law for other instances.
    ParametricRig other(48000.0f);
    EXPECT_EQ(other.effect->getParameterDescriptor(P::lowGain)->type->normalisedToValue(0.75f), 6.0f);
}

TEST(ParametricEQ, BandFrequencyAboveNyquistIsHeldJustBelowIt)
{
    ParametricRig rig(32000.0f);
    rig.set(P::highType, 1.0f);
    rig.set(P::highGain, 1.0f);
    rig.set(P::highFreq, 1.0f); // 20 kHz
    RampedBiquad reference;
    reference.setSampleRate(32000.0f);
    reference.postChanges = false;
    const float q = rig.effect->getParameterDescriptor(P::highQ)->type->normalisedToValue(0.57f);
    reference.setParameters(RampedBiquad::Bell, true, 0.999f, 1.0f / q, 18.0f);
    rig.render(std::vector<float>(4096, 0.0f));
    const float* got = rig.effect->getStage(5).currentCoefficients();
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(got[k], reference.currentCoefficients()[k]) << k;
}

TEST(ParametricEQ, CurvePointsAndTheCurve)
{
    ParametricRig rig(44100.0f);
    size_t size = 0;
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(rig.property(P::codeCurvePointCount, size)), 512);
    EXPECT_EQ(size, 4u);
    const float* flat = rig.property(P::codeCurve, size);
    EXPECT_EQ(size, 511u * 4);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(flat[k], 0.0f) << k;

    for (int32_t refused : {0, -5, 513, 600})
    {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(rig.effect->handleCommand(P::codeCurvePointCount, 4, &refused));
        rig.property(P::codeCurve, size);
        EXPECT_EQ(size, 511u * 4);
    }
    EXPECT_FALSE(rig.effect->handleCommand(P::codeCurvePointCount, 4, nullptr));
    int32_t hundred = 100;
    EXPECT_TRUE(rig.effect->handleCommand(P::codeCurvePointCount, 4, &hundred));
    rig.property(P::codeCurve, size);
    EXPECT_EQ(size, 396u);

    struct Case
    {
        float rate;
        double topHz;  // where the curve ends: 20 kHz, or just under half the rate
        double bellHz; // where a bell asked there is heard: as asked, or held where 20 kHz lies at 44.1 kHz
    };
    const Case cases[] = {{44100.0f, 20000.0, 20000.0}, {32000.0f, 15984.0, 0.4536 * 32000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ParametricRig r(c.rate);
        // A bell at the last point reads its full gain where it is heard, a bell at 20 Hz at the first.
        r.set(P::highType, 1.0f);
        r.set(P::highGain, 1.0f);
        r.set(P::highFreq, expNormalised(c.topHz, 1200.0, 20000.0));
        r.set(P::lowType, 1.0f);
        r.set(P::lowGain, 0.0f);
        r.set(P::lowFreq, 0.0f);
        const float* curve = r.property(P::codeCurve, size);
        // The points lie evenly on a log scale from 20 Hz to the top.
        const int heard = int(std::lround(511.0 * std::log(c.bellHz / 20.0) / std::log(c.topHz / 20.0)));
        EXPECT_NEAR(*std::max_element(curve, curve + 512), 18.0, 0.05);
        EXPECT_NEAR(curve[heard], 18.0, 0.05);
        EXPECT_NEAR(curve[0], -18.0, 0.05);
        EXPECT_NEAR(curve[255], 0.0, 0.2);
    }
}

TEST(ParametricEQ, OutputMeterHalvesItsHeldPeakAtEachRead)
{
    ParametricRig rig(48000.0f);
    size_t size = 0;
    // The first request switches the metering on; the output has not been seen yet.
    EXPECT_EQ(*rig.property(fourCharCode("omtl"), size), 0.0f);
    EXPECT_EQ(size, 4u);
    Stereo block{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    block.left[100] = -1.0f;
    block.right[7] = 0.5f;
    int64_t flags = 0;
    rig.processBlock(block, flags);
    EXPECT_NEAR(*rig.property(fourCharCode("omtl"), size), 1.0 + 0.01 * 20 * std::log10(0.2), 1e-5);
    EXPECT_NEAR(*rig.property(fourCharCode("omtl"), size), 1.0 + 0.01 * 20 * std::log10(0.1), 1e-5);
    EXPECT_NEAR(*rig.property(fourCharCode("omtr"), size), 1.0 + 0.01 * 20 * std::log10(0.1), 1e-5);
    // Unknown codes answer nothing.
    size = 9;
    EXPECT_EQ(rig.effect->getProperty(fourCharCode("rmet"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ParametricEQ, SilentInputKeepsProcessingWhileARampRuns)
{
    ParametricRig rig(48000.0f, 512);
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    int64_t flags = 0;
    rig.processBlock(silence, flags); // heard as sound: the tail countdown starts
    flags = vqDSP::flagInputSilent;
    int blocks = 0;
    while ((flags & vqDSP::flagOutputSilent) == 0 && blocks < 100)
    {
        rig.processBlock(silence, flags);
        ++blocks;
    }
    EXPECT_EQ(blocks, 20); // 0.2 s of tail, then the block that finds it spent

    rig.set(P::lowMidGain, 1.0f);
    int processed = 0;
    for (int i = 0; i < 6; ++i)
    {
        flags = vqDSP::flagInputSilent;
        Stereo marked{std::vector<float>(512, 7.0f), std::vector<float>(512, 7.0f)};
        const float* in[2] = {silence.left.data(), silence.right.data()};
        float* outs[2] = {marked.left.data(), marked.right.data()};
        rig.effect->process(in, outs, 512, &flags, 0);
        if (marked.left[0] != 7.0f)
        {
            ++processed;
            EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
        }
        else
            EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    }
    // The waiting block, then the ramp over two more.
    EXPECT_EQ(processed, 3);
    EXPECT_TRUE(rig.effect->isSettled());
}

// A patch parent that knows the equaliser as slot 3 and holds values of its own for it.
class FakePatch : public Duzar::Ruzave::TarnPatchBase
{
public:
    int64_t findPart(const vqDSP* dsp) const override { return dsp == known ? 3 : -1; }
    float getPartParameter(int64_t slot, int64_t index) const override
    {
        ++queries;
        const auto found = values.find(index);
        return slot == 3 && found != values.end() ? found->second : 0.5f;
    }

    const vqDSP* known = nullptr;
    std::map<int64_t, float> values;
    mutable int queries = 0;
};

TEST(ParametricEQ, PatchCurveIsDrawnFromThePatchsValues)
{
    TestSupport::Dsp::StreamDescription stream(44100.0f);
    FakePatch patch;
    ParametricEQ eq(&patch, stream.get());
    patch.known = &eq;
    eq.prepare(stream.get());
    int32_t points = 64;
    eq.handleCommand(P::codeCurvePointCount, 4, &points);
    // The patch says +18 dB on the low-mid bell (the effect itself stays flat).
    for (int64_t i = 0; i < P::parameterCount; ++i)
        patch.values[i] = eq.getParameter(i);
    patch.values[P::lowMidGain] = 1.0f;

    size_t size = 0;
    const float* own = static_cast<const float*>(eq.getProperty(P::codeCurve, &size));
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(own[k], 0.0f);
    const float* drawn = static_cast<const float*>(eq.getProperty(P::codePatchCurve, &size));
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(size, 63u * 4);
    float peak = 0.0f;
    for (int k = 0; k < 64; ++k)
        peak = std::max(peak, drawn[k]);
    EXPECT_GT(peak, 15.0f);
    EXPECT_GT(patch.queries, 0);

    // Switches pass as given: the low-mid band off flattens the child's curve.
    eq.setParameter(P::lowMidIn, 0.0f);
    drawn = static_cast<const float*>(eq.getProperty(P::codePatchCurve, &size));
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(drawn[k], 0.0f, 1e-4f);

    // Without a patch parent the request answers nothing.
    ParametricRig plain(44100.0f);
    size = 5;
    EXPECT_EQ(plain.effect->getProperty(P::codePatchCurve, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// ---- golden render ------------------------------------------------------------------------------

// One section as defined: design from single-precision sines and cosines, the rest in double,
// coefficients stored as single precision, filtering in double.
struct ModelSection
{
    double b0 = 1, b1 = 0, b2 = 0, f1 = 0, f2 = 0;
    double s[2][2] = {};

    ModelSection(int64_t shape, float frequency, float damping, float gainDb)
    {
        const float w = 3.14159265f * frequency;
        const float h = w * 0.5f;
        const double sw = std::sin(w), cw = std::cos(w), sh = std::sin(h), ch = std::cos(h);
        double nb0 = 1, nb1 = 0, nb2 = 0, nf1 = 0, nf2 = 0;
        switch (shape)
        {
        case RampedBiquad::FirstOrderHighPass:
        case RampedBiquad::FirstOrderLowPass:
        {
            const double p = (ch - sh) / (ch + sh);
            nf1 = p;
            nb0 = shape == RampedBiquad::FirstOrderLowPass ? (1 - p) / 2 : (1 + p) / 2;
            nb1 = shape == RampedBiquad::FirstOrderLowPass ? nb0 : -nb0;
            break;
        }
        case RampedBiquad::LowPass:
        case RampedBiquad::HighPass:
        {
            const double t = damping * sw;
            nf2 = (t - 2) / (t + 2);
            nf1 = cw * (1 - nf2);
            nb0 = nb2 = shape == RampedBiquad::LowPass ? (1 - nf1 - nf2) / 4 : (1 + nf1 - nf2) / 4;
            nb1 = shape == RampedBiquad::LowPass ? 2 * nb0 : -2 * nb0;
            break;
        }
        case RampedBiquad::Bell:
        {
            const double a = std::pow(10.0, gainDb / 20.0);
            const double k = damping * sh;
            nf2 = a > 1 ? (k - 1) / (k + 1) : (k - a) / (k + a);
            nf1 = cw * (1 - nf2);
            const double r = (a - 1) * (1 + nf2) / 2;
            nb0 = 1 + r;
            nb1 = -nf1;
            nb2 = -(r + nf2);
            break;
        }
        default:
        {
            const double a = std::pow(10.0, gainDb / 40.0);
            const double beta = std::sqrt(a) * damping * sw;
            if (shape == RampedBiquad::LowShelf)
            {
                const double n = 1 / ((a + 1) + (a - 1) * cw + beta);
                nf1 = 2 * ((a - 1) + (a + 1) * cw) * n;
                nf2 = -((a + 1) + (a - 1) * cw - beta) * n;
                nb0 = a * ((a + 1) - (a - 1) * cw + beta) * n;
                nb1 = 2 * a * ((a - 1) - (a + 1) * cw) * n;
                nb2 = a * ((a + 1) - (a - 1) * cw - beta) * n;
            }
            else
            {
                const double n = 1 / ((a + 1) - (a - 1) * cw + beta);
                nf1 = -2 * ((a - 1) - (a + 1) * cw) * n;
                nf2 = -((a + 1) - (a - 1) * cw - beta) * n;
                nb0 = a * ((a + 1) + (a - 1) * cw + beta) * n;
                nb1 = -2 * a * ((a - 1) + (a + 1) * cw) * n;
                nb2 = a * ((a + 1) + (a - 1) * cw - beta) * n;
            }
        }
        }
        b0 = float(nb0), b1 = float(nb1), b2 = float(nb2), f1 = float(nf1), f2 = float(nf2);
    }

    float step(int channel, float x)
    {
        double* st = s[channel];
        const double y = b0 * x + st[0];
        st[0] = f1 * y + b1 * x + st[1];
        st[1] = f2 * y + b2 * x;
        return float(y);
    }
};

TEST(ParametricEQ, GoldenRenderWithEveryStageActiveMatchesTheModel)
{
    constexpr float rate = 48000.0f;
    ParametricRig rig(rate);
    const float settings[][2] = {
        {P::lowCutFreq, expNormalised(35.0, 20.0, 8000.0)},
        {P::lowCutType, 2.0f / 3},
        {P::lowCutIn, 1.0f},
        {P::lowFreq, expNormalised(90.0, 20.0, 1000.0)},
        {P::lowGain, 0.8f},
        {P::lowQ, 0.4f},
        {P::lowMidFreq, expNormalised(400.0, 40.0, 8000.0)},
        {P::lowMidGain, 0.2f},
        {P::lowMidQ, 0.5f},
        {P::highMidFreq, expNormalised(3000.0, 120.0, 16000.0)},
        {P::highMidGain, 0.7f},
        {P::highMidQ, 0.1f},
        {P::highFreq, expNormalised(8000.0, 1200.0, 20000.0)},
        {P::highType, 1.0f},
        {P::highGain, 0.35f},
        {P::highQ, 0.3f},
        {P::highCutFreq, expNormalised(16000.0, 120.0, 20000.0)},
        {P::highCutType, 1.0f},
        {P::highCutIn, 1.0f},
        {P::gain, 0.55f},
    };
    for (const auto& s : settings)
        rig.set(int64_t(s[0]), s[1]);
    // Installed at once, as after a prepare.
    rig.effect->prepare(rig.stream.get());

    auto hz = [&](int64_t index)
    {
        return rig.effect->getParameterDescriptor(index)->type->normalisedToValue(
            rig.effect->getParameter(index));
    };
    auto at = [&](int64_t index) { return 2.0f * hz(index) / rate; };
    ModelSection sections[] = {
        {RampedBiquad::FirstOrderHighPass, at(P::lowCutFreq), 1.414f, 0.0f},
        {RampedBiquad::HighPass, at(P::lowCutFreq), 1.111f, 0.0f},
        {RampedBiquad::LowShelf, at(P::lowFreq), 1.0f / hz(P::lowQ), hz(P::lowGain)},
        {RampedBiquad::Bell, at(P::lowMidFreq), 1.0f / hz(P::lowMidQ), hz(P::lowMidGain)},
        {RampedBiquad::Bell, at(P::highMidFreq), 1.0f / hz(P::highMidQ), hz(P::highMidGain)},
        {RampedBiquad::Bell, at(P::highFreq), 1.0f / hz(P::highQ), hz(P::highGain)},
        {RampedBiquad::LowPass, at(P::highCutFreq), 1.847759f, 0.0f},
        {RampedBiquad::LowPass, at(P::highCutFreq), 0.765367f, 0.0f},
    };
    const float outputGain = std::pow(10.0f, hz(P::gain) / 20.0f);

    const Stereo input = drumLoop(24000, rate);
    const Stereo out = rig.render(input);
    double largestError = 0.0;
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        float l = input.left[i] * outputGain, r = input.right[i] * outputGain;
        for (auto& section : sections)
        {
            l = section.step(0, l);
            r = section.step(1, r);
        }
        largestError =
            std::max({largestError, double(std::fabs(out.left[i] - l)), double(std::fabs(out.right[i] - r))});
    }
    EXPECT_LT(largestError, 1e-5);
    EXPECT_GT(largestMagnitude(out), 0.1);
}
} // namespace
