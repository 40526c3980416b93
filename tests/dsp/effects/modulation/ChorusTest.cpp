// plume-sanitize: address
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/EmphasisFilter.h"
#include "dsp/foundation/FourCharCode.h"

#include <gtest/gtest.h>

#include <map>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;
using TestSupport::Dsp::impulse;
using TestSupport::Dsp::sine;

namespace
{
using C = Chorus;

/** The chorus's per-sample steps in double precision, written from its description: the
    reference of the golden render. The states that the chorus keeps in single precision and
    accumulates sample by sample (the LFO phase and the ramped values) are rounded as it rounds
    them, so that the comparison sees the steps rather than the drift of a free-running sum. */
class ChorusModel
{
public:
    ChorusModel(double rate, int blockSize, const std::map<int, double>& settings)
        : sampleRate(rate), rampStep(std::min(32.0 / rate, 1.0 / blockSize))
    {
        v = {0.5, 0.25, 0.5, 0.0, 1.0, 0.75, 0.5};
        for (const auto& [i, x] : settings)
            v[size_t(i)] = x;
        for (int i = 0; i < 7; ++i)
            set(i, v[size_t(i)]);
        length = int(0.05 * rate);
        line.assign(size_t(length + 3), 0.0);
        write = 0;
        for (int r : {dry, depth, pre, offset})
            current[r] = target[r];
        current[input] = current[fb] = 0.0;
        changed = true;
    }

    void set(int index, double x)
    {
        v[size_t(index)] = x;
        switch (index)
        {
        case 0:
        {
            const double y = x - 0.5;
            const double hz = y < 0 ? 1.0 + 1.98 * y : 1.0 + y * (1.98 + 64.08 * y * y);
            increment = 2.0 * hz / sampleRate;
            return;
        }
        case 1:
            target[depth] = 24.0 * x * x * 0.001 * sampleRate;
            break;
        case 2:
            target[pre] = 24.0 * x * x * 0.001 * sampleRate;
            break;
        case 3:
            target[fb] = v[6] < 0.01 ? 0.0 : 0.245 * x;
            break;
        case 4:
            sineShape = std::min(1, int(x + 0.5)) != 0;
            break;
        case 5:
            target[offset] = 2.0 * x + 1.0;
            break;
        case 6:
            target[dry] = 1.0 - x * x;
            target[input] = 0.5 * x - 0.25 * x * x;
            set(3, v[3]);
            break;
        }
        changed = true;
    }

    void process(const float* inL, const float* inR, std::vector<double>& outL, std::vector<double>& outR,
                 int frames)
    {
        bool run = false;
        double step[6] = {};
        if (changed)
        {
            changed = false;
            for (int r = 0; r < 6; ++r)
            {
                step[r] = (target[r] - current[r]) * rampStep;
                if (std::fabs(step[r]) < 1e-6)
                {
                    current[r] = target[r];
                    step[r] = 0.0;
                }
                else if (r != depth && r != pre)
                    changed = true;
            }
            step[depth] *= 0.5;
            step[pre] *= 0.25;
            for (int r : {depth, pre})
                if (std::fabs(target[r] - current[r]) > 0.1 + 0.001 * current[r]) changed = true;
            run = changed;
        }
        for (int i = 0; i < frames; ++i)
        {
            if (run)
                for (int r = 0; r < 6; ++r)
                    current[r] = float(current[r] + float(step[r]));
            phase = float(phase + float(increment));
            leftPhase = phase + current[offset];
            while (leftPhase > 2.0)
                leftPhase -= 2.0;
            while (phase > 2.0)
                phase = float(phase - 2.0);
            double rightPhase = leftPhase + current[offset];
            while (rightPhase > 2.0)
                rightPhase -= 2.0;
            const double sumL = read(leftPhase);
            stateL += 1.46 * (sumL - stateL);
            const double sumR = read(rightPhase);
            stateR += 1.46 * (sumR - stateR);
            if (write < 1)
            {
                for (int g = 0; g < 3; ++g)
                    line[size_t(length + g)] = line[size_t(g)];
                write = length;
            }
            outL.push_back(current[dry] * inL[i] + stateL);
            outR.push_back(current[dry] * inR[i] + stateR);
            line[size_t(write - 1)] =
                (sumL + sumR) * current[fb] + (double(inL[i]) + double(inR[i])) * current[input] + 1e-8;
            --write;
        }
    }

private:
    double read(double tapPhase) const
    {
        double t = tapPhase > 1.0 ? 2.0 - tapPhase : tapPhase;
        if (sineShape) t = (3.0 - 2.0 * t) * t * t;
        const double d = current[pre] + current[depth] * t;
        const int n = int(d);
        const double f = d - n;
        int p = write + n;
        if (p >= length) p -= length;
        const auto at = [&](int k) { return line[size_t(k)]; };
        const double a = at(p) + (at(p + 1) - at(p)) * f;
        double f2 = f + 0.5;
        int p2 = p;
        if (f2 > 1.0)
        {
            f2 -= 1.0;
            p2 = p + 1;
        }
        return a + at(p2) + (at(p2 + 1) - at(p2)) * f2;
    }

    enum
    {
        dry,
        input,
        depth,
        pre,
        fb,
        offset
    };
    double sampleRate, rampStep;
    std::vector<double> v;
    double current[6] = {}, target[6] = {};
    double increment = 0.0, phase = 0.0, leftPhase = 0.0, stateL = 0.0, stateR = 0.0;
    bool sineShape = false, changed = false;
    int length = 0, write = 0;
    std::vector<double> line;
};

/** Where the energy of the response to a click at `at` lies, in samples after it, within a window. */
double centroid(const std::vector<float>& out, size_t at, size_t from, size_t to)
{
    double sum = 0.0, weighted = 0.0;
    for (size_t k = from; k < to; ++k)
    {
        const double e = double(out[at + k]) * out[at + k];
        sum += e;
        weighted += e * double(k);
    }
    return weighted / sum;
}
} // namespace

TEST(Chorus, GoldenRenderFollowsTheModel)
{
    const std::map<int, double> settings = {{C::rate, 0.7},     {C::depth, 0.3}, {C::preDelay, 0.35},
                                            {C::feedback, 0.6}, {C::lfoWave, 0}, {C::lfoPhase, 0.6},
                                            {C::mix, 0.8}};
    struct Case
    {
        const char* name;
        std::map<int, double> settings;
    };
    std::map<int, double> sineSettings = settings;
    sineSettings[C::lfoWave] = 1.0;
    sineSettings[C::rate] = 1.0;
    const Case cases[] = {{"triangle", settings}, {"sine at 10 Hz", sineSettings}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int frames = 1024, block = 128;
        Prepared<C> fx(44100.0f, block);
        for (const auto& [i, x] : c.settings)
            fx.effect->setParameter(i, float(x));
        fx.effect->prepare(fx.stream.get());
        std::map<int, double> asFloat;
        for (const auto& [i, x] : c.settings)
            asFloat[i] = double(float(x));
        ChorusModel model(44100.0, block, asFloat);

        std::vector<float> left = sine(frames, 110.0, 44100.0, 0.4f),
                           right = sine(frames, 173.0, 44100.0, 0.3f, 1.0);
        const std::vector<float> low = sine(frames, 61.0, 44100.0, 0.2f);
        for (int i = 0; i < frames; ++i)
            left[size_t(i)] += low[size_t(i)];
        std::vector<float> outL(frames), outR(frames);
        std::vector<double> modelL, modelR;
        for (int start = 0; start < frames; start += block)
        {
            if (start == 512)
            {
                // Mid-render changes glide in both.
                fx.effect->setParameter(C::depth, 0.4f);
                model.set(C::depth, double(0.4f));
                fx.effect->setParameter(C::lfoPhase, 0.3f);
                model.set(C::lfoPhase, double(0.3f));
                fx.effect->setParameter(C::mix, 0.6f);
                model.set(C::mix, double(0.6f));
                fx.effect->setParameter(C::preDelay, 0.45f);
                model.set(C::preDelay, double(0.45f));
            }
            if (start == 768)
            {
                fx.effect->setParameter(C::lfoWave, 1.0f - float(c.settings.at(C::lfoWave)));
                model.set(C::lfoWave, 1.0 - c.settings.at(C::lfoWave));
                fx.effect->setParameter(C::feedback, 0.9f);
                model.set(C::feedback, double(0.9f));
                fx.effect->setParameter(C::rate, 0.2f);
                model.set(C::rate, double(0.2f));
            }
            const float* in[2] = {left.data(), right.data()};
            float* out[2] = {outL.data(), outR.data()};
            int64_t flags = 0;
            fx.effect->process(in, out, block, &flags, start);
            model.process(left.data() + start, right.data() + start, modelL, modelR, block);
        }
        double worst = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            worst = std::max(worst, std::fabs(outL[size_t(i)] - modelL[size_t(i)]));
            worst = std::max(worst, std::fabs(outR[size_t(i)] - modelR[size_t(i)]));
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_GT(peak(outL, 600), 0.1f); // something to compare
    }
}

TEST(Chorus, MixLawsAtTheEnds)
{
    const Stereo input = noiseStereo(8192, 17);
    // Mix 0 %: the input, untouched, whatever the other settings.
    Prepared<C> dryOnly(44100.0f, 128, {{C::mix, 0.0f}, {C::feedback, 1.0f}, {C::depth, 1.0f}});
    const Stereo out = dryOnly.render(input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], input.left[i], 1e-6) << i;
        ASSERT_NEAR(out.right[i], input.right[i], 1e-6) << i;
    }

    // Mix 100 %, no feedback: no dry part, and at low frequencies each side carries
    // 0.5 · (L + R) once the wet path has faded in.
    Prepared<C> wetOnly(44100.0f, 128, {{C::mix, 1.0f}});
    const Stereo steady = wetOnly.render(Stereo(44100, 0.3f, 0.1f));
    EXPECT_NEAR(steady.left.back(), 0.2f, 1e-5);
    EXPECT_NEAR(steady.right.back(), 0.2f, 1e-5);
    EXPECT_NEAR(steady.left[0], 0.0f, 1e-6); // the wet path starts from silence
    wetOnly.render(Stereo(44100));
    const Stereo click = wetOnly.render(Stereo(impulse(512, 0), std::vector<float>(512)));
    EXPECT_NEAR(click.left[0], 0.0f, 1e-6); // no dry part
}

TEST(Chorus, EmphasisFilterLiftsTheTreble)
{
    EmphasisFilter filter;
    float dc = 0.0f, nyquist = 0.0f;
    for (int i = 0; i < 200; ++i)
        dc = filter.process(1.0f, Chorus::emphasis);
    filter.reset();
    for (int i = 0; i < 200; ++i)
        nyquist = filter.process(i % 2 ? -1.0f : 1.0f, Chorus::emphasis);
    EXPECT_NEAR(dc, 1.0f, 1e-6);
    EXPECT_NEAR(std::fabs(nyquist), 1.46f / 0.54f, 1e-4); // 2.70
}

TEST(Chorus, DepthZeroGivesTheFixedPreDelayPlusOne)
{
    // 6 ms at 48 kHz is 288 samples: a click comes back 289 samples later, from the first read
    // (1.5 of it with the half-sample second read) and 290 samples later (the remaining 0.5).
    Prepared<C> fx(48000.0f, 128, {{C::depth, 0.0f}, {C::mix, 1.0f}});
    fx.render(Stereo(24000)); // the wet path fades in
    const Stereo out = fx.render(Stereo(impulse(1024, 0), std::vector<float>(1024)));
    const float line = 0.25f; // inputGain at Mix 100 %
    for (size_t k = 0; k < 289; ++k)
        ASSERT_NEAR(out.left[k], 0.0f, 1e-6) << k;
    const float y289 = 1.46f * 1.5f * line;
    EXPECT_NEAR(out.left[289], y289, 1e-6);
    EXPECT_NEAR(out.left[290], y289 + 1.46f * (0.5f * line - y289), 1e-6);
    EXPECT_EQ(out.left, out.right); // both taps read the same place
}

TEST(Chorus, OffsetSetsTheTapsApart)
{
    // A click every 1024 samples with Mix 100 % and the triangle: the energy centroid of each
    // response gives each tap's delay. At 0 deg the taps are one; at ±180 deg they sweep in
    // opposition, so their delays add up to the same sum at every click (within what the slow
    // sweep moves while the two responses arrive at different times).
    struct Case
    {
        float offset;
        bool opposed;
    };
    const Case cases[] = {{0.5f, false}, {0.0f, true}, {1.0f, true}};
    std::vector<float> train(44100 * 2);
    for (size_t i = 2048; i < train.size(); i += 1024)
        train[i] = 1.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        Prepared<C> fx(44100.0f, 128,
                       {{C::lfoPhase, c.offset},
                        {C::mix, 1.0f},
                        {C::lfoWave, 0.0f},
                        {C::depth, 0.5f},
                        {C::rate, 0.3f}}); // 0.6 Hz
        const Stereo out = fx.render(Stereo(train, train));
        double firstSum = 0.0, smallest = 1e9, largest = 0.0;
        for (size_t at = 4096; at + 1024 < train.size(); at += 1024)
        {
            const double l = centroid(out.left, at, 100, 1000), r = centroid(out.right, at, 100, 1000);
            if (!c.opposed)
                EXPECT_NEAR(l, r, 1e-9);
            else
            {
                if (firstSum == 0.0) firstSum = l + r;
                EXPECT_NEAR(l + r, firstSum, 5.0);
            }
            smallest = std::min(smallest, l);
            largest = std::max(largest, l);
        }
        EXPECT_GT(largest - smallest, 200.0); // the taps do sweep (6 ms of depth is 265 samples)
    }
}

TEST(Chorus, FeedbackAtItsMostStaysBounded)
{
    Prepared<C> fx(44100.0f, 128,
                   {{C::feedback, 1.0f}, {C::mix, 1.0f}, {C::depth, 1.0f}, {C::preDelay, 0.0f}});
    const Stereo loud = fx.render(noiseStereo(44100, 23, 1.0f));
    EXPECT_LT(peak(loud.left), 40.0f);
    const Stereo ringing = fx.render(Stereo(44100 * 4));
    EXPECT_LT(peak(ringing.left, 44100 * 3), 0.5f * peak(ringing.left, 0, 44100));
    for (float s : ringing.left)
        ASSERT_TRUE(std::isfinite(s));

    // Below 1 % Mix the loop opens whatever Feedback says, and closes again above it.
    Prepared<C> floor(44100.0f, 128, {{C::feedback, 1.0f}, {C::mix, 0.009f}});
    floor.render(Stereo(44100));
    const Stereo open = floor.render(Stereo(impulse(8192, 0), impulse(8192, 0)));
    // One pass of the click only: nothing returns after the first echo (pre-delay 6 ms + depth).
    EXPECT_LT(peak(open.left, 1200), 1e-6f);
    floor.effect->setParameter(C::mix, 0.5f);
    floor.render(Stereo(44100));
    const Stereo closed = floor.render(Stereo(impulse(8192, 0), impulse(8192, 0)));
    EXPECT_GT(peak(closed.left, 1200), 1e-3f);
}

TEST(Chorus, TheLfoLampAndTheTable)
{
    Prepared<C> fx(44100.0f, 128, {{C::rate, 1.0f}});
    size_t size = 99;
    EXPECT_EQ(fx.effect->getProperty(fourCharCode("lfo?"), &size), nullptr);
    EXPECT_EQ(size, 0u);
    // The lamp is lit while the left tap's sweep falls, half of each LFO period: at 10 Hz, about
    // half of 100 looks spread over one 0.1 s period.
    int lit = 0;
    for (int block = 0; block < 100; ++block)
    {
        fx.render(Stereo(44));
        const void* p = fx.effect->getProperty(fourCharCode("lfo "), &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, 4u);
        const float lamp = *static_cast<const float*>(p);
        EXPECT_TRUE(lamp == 0.0f || lamp == 1.0f);
        lit += lamp == 1.0f;
    }
    EXPECT_NEAR(lit, 50, 3);

    const char* ids[] = {"Rate", "Depth", "PreDelay", "Feedback", "LfoWave", "LfoPhase", "Mix"};
    const char* names[] = {"Rate", "Depth", "Pre-Delay", "Feedback", "LFO Wave", "Offset", "Mix"};
    const float defaults[] = {0.5f, 0.25f, 0.5f, 0.0f, 1.0f, 0.75f, 0.5f};
    EXPECT_EQ(fx.effect->getParameterCount(0), 7);
    EXPECT_EQ(fx.effect->getParameterCount(1), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto* d = fx.effect->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, ids[i]);
        EXPECT_STREQ(d->name, names[i]);
        EXPECT_EQ(d->defaultValue, defaults[i]);
    }
    struct Case
    {
        int64_t index;
        float value;
        const char* text;
    };
    const Case texts[] = {{C::rate, 0.5f, "1.00"},     {C::rate, 1.0f, "10.0"},    {C::depth, 0.25f, "1.50"},
                          {C::preDelay, 0.5f, "6.00"}, {C::lfoWave, 0.4f, "Tri"},  {C::lfoWave, 0.5f, "Sine"},
                          {C::lfoPhase, 0.75f, "+90"}, {C::lfoPhase, 0.0f, "-180"}};
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(fx.text(t.index, t.value), t.text);
    }
}

TEST(Chorus, OutOfRangeValuesStayInsideTheLine)
{
    // Values beyond the normalised range are taken at its ends.
    Prepared<C> fx(44100.0f, 128, {{C::depth, 7.0f}, {C::preDelay, 1e30f}, {C::rate, NAN}, {C::mix, -3.0f}});
    fx.effect->setParameter(C::feedback, 50.0f);
    fx.effect->setParameter(C::mix, 2.0f);
    const Stereo out = fx.render(noiseStereo(44100, 4));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
}
