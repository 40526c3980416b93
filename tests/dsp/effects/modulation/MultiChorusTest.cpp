// plume-sanitize: address
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/MultiChorus.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::impulse;
using TestSupport::Dsp::sine;

namespace
{
using M = MultiChorus;

struct Layout
{
    const char* name;
    float voices;
    float wave;
};
const Layout layouts[] = {{"3 triangle", 0.0f, 0.0f}, {"3 sine", 0.0f, 1.0f},     {"4 triangle", 0.5f, 0.0f},
                          {"4 sine", 0.5f, 1.0f},     {"6 triangle", 1.0f, 0.0f}, {"6 sine", 1.0f, 1.0f}};

double rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}
} // namespace

TEST(MultiChorus, ContentBelowTheLowCutPassesAtUnity)
{
    // Low Cut at 1 kHz tunes the filter to 2 kHz; a 40 Hz tone lies far below it.
    const float rate = 44100.0f;
    const std::vector<float> toneL = sine(44100, 40.0, rate, 0.5f),
                             toneR = sine(44100, 40.0, rate, 0.3f, 2.0);
    for (const auto& layout : layouts)
        for (float mix : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(std::string(layout.name) + " mix " + std::to_string(mix));
            Prepared<M> fx(
                rate, 128,
                {{M::lowCut, 1.0f}, {M::mode, layout.voices}, {M::lfoWave, layout.wave}, {M::mix, mix}});
            const Stereo out = fx.render(Stereo(toneL, toneR));
            const double gainL = goertzelMagnitude(slice(out.left, 22050, 22050), 40.0, rate) /
                                 goertzelMagnitude(slice(toneL, 22050, 22050), 40.0, rate);
            const double gainR = goertzelMagnitude(slice(out.right, 22050, 22050), 40.0, rate) /
                                 goertzelMagnitude(slice(toneR, 22050, 22050), 40.0, rate);
            EXPECT_NEAR(gainL, 1.0, 0.01);
            EXPECT_NEAR(gainR, 1.0, 0.01);
        }
}

TEST(MultiChorus, MixAndWidthLaws)
{
    // With Delay and Depth at 0 every voice rests at the shortest delay, 1.01 samples from the
    // write position: its double read takes 1.48 of the newest sample, so four voices ("4", sine)
    // give a click on the left 2 · 1.48 through the treble lift of 1.45 at once, beside the dry part.
    const float voicesAtOnce = 1.45f * 2.0f * 1.48f;
    struct Case
    {
        float mix, width, dry, wet;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 0.33f * (1.0f - 0.293f)},
        {0.5f, 1.0f, 0.7071f, 0.33f * 0.7071f * (1.0f - 0.293f)},
        {1.0f, 0.0f, 0.0f, 0.33f},
        {0.5f, 0.0f, 0.7071f, 0.33f * 0.7071f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("mix " + std::to_string(c.mix) + " width " + std::to_string(c.width));
        Prepared<M> fx(44100.0f, 128,
                       {{M::depth, 0.0f}, {M::preDelay, 0.0f}, {M::mix, c.mix}, {M::width, c.width}});
        fx.render(Stereo(22050));
        const Stereo out = fx.render(Stereo(impulse(256, 0), std::vector<float>(256)));
        // Width 100 % keeps the sides apart; 0 % sends their mean to both.
        const float share = c.width == 1.0f ? 1.0f : 0.5f;
        EXPECT_NEAR(out.left[0], c.dry + share * voicesAtOnce * c.wet, 2e-3);
        EXPECT_NEAR(out.right[0], (1.0f - share) * voicesAtOnce * c.wet, 2e-3);
        if (c.mix == 0.0f)
        {
            for (size_t k = 1; k < out.size(); ++k)
                ASSERT_NEAR(out.left[k], 0.0f, 1e-7) << k;
        }
    }
}

TEST(MultiChorus, LowCutTuning)
{
    // Mix 100 % with a 24 ms delay and no depth: until the voices return the step, the output is
    // the low cut's low-pass part alone, which the filter's own recursion predicts.
    struct Case
    {
        float lowCut;
        double frequency;
    };
    const Case cases[] = {
        {0.0f, 5.0},                                // the lowest settings: 5 Hz
        {0.009f, 5.0},                              //
        {0.01f, 2.0 * 20.0 * std::pow(50.0, 0.01)}, // from 0.01 on twice the shown frequency
        {0.5f, 2.0 * 20.0 * std::pow(50.0, 0.5)},
    };
    const float rate = 44100.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lowCut);
        Prepared<M> fx(rate, 128,
                       {{M::lowCut, c.lowCut}, {M::mix, 1.0f}, {M::depth, 0.0f}, {M::preDelay, 1.0f}});
        fx.render(Stereo(44100));
        const Stereo out = fx.render(Stereo(1000, 1.0f, 0.0f));

        const double k = onePoleCoefficient(float(c.frequency / rate));
        double low = 0.0, band = 0.0;
        for (size_t i = 0; i < 1000; ++i)
        {
            const double h = 1.0 - 2.0 * band - low;
            band += k * h;
            low += k * band;
            ASSERT_NEAR(out.left[i], low, 2e-4 + 2e-3 * low) << i;
        }
    }
}

TEST(MultiChorus, ANewVoiceLayoutFadesTheWetPartBackIn)
{
    struct Case
    {
        const char* name;
        int64_t index;
        float value;
    };
    const Case cases[] = {{"voices", M::mode, 1.0f}, {"wave", M::lfoWave, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Prepared<M> fx(44100.0f, 128, {{M::mix, 1.0f}});
        const Stereo before = fx.render(noiseStereo(44100, 8));
        fx.effect->setParameter(c.index, c.value);
        const Stereo after = fx.render(noiseStereo(44100, 9));
        const double steady = rms(before.left, 22050, 22050);
        EXPECT_LT(rms(after.left, 0, 32), 0.1 * steady);        // silenced for an instant
        EXPECT_GT(rms(after.left, 22050, 22050), 0.7 * steady); // and back
        EXPECT_LT(rms(after.left, 22050, 22050), 1.4 * steady);

        // The same layout again changes nothing.
        fx.effect->setParameter(c.index, c.value);
        const Stereo same = fx.render(noiseStereo(128, 10));
        EXPECT_GT(rms(same.left, 0, 32), 0.5 * steady);
    }
}

TEST(MultiChorus, TheLongestDelaysStayInsideTheLines)
{
    // Depth and Delay at their ends (24 ms + 24 ms, plus 5 ms with the triangle) against 55 ms
    // lines of 2425 samples at 44.1 kHz, at the fastest sweep; AddressSanitizer watches the reads.
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.name);
        Prepared<M> fx(44100.0f, 128,
                       {{M::depth, 1.0f},
                        {M::preDelay, 1.0f},
                        {M::rate, 1.0f},
                        {M::mode, layout.voices},
                        {M::lfoWave, layout.wave},
                        {M::mix, 1.0f}});
        const Stereo out = fx.render(noiseStereo(88200, 12));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        EXPECT_LT(peak(out.left), 4.0f);
    }
}

TEST(MultiChorus, TableAndDisplays)
{
    Prepared<M> fx;
    const char* ids[] = {"Rate", "Depth", "PreDelay", "Width", "LowCut", "Mode", "LfoWave", "Mix"};
    const char* names[] = {"Rate", "Depth", "Delay", "Width", "Low Cut", "Voices", "LFO Wave", "Mix"};
    const float defaults[] = {0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.5f};
    EXPECT_EQ(fx.effect->getParameterCount(0), 8);
    EXPECT_EQ(fx.effect->getParameterCount(1), 8);
    for (int i = 0; i < 8; ++i)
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
    const Case texts[] = {{M::mode, 0.0f, "3"},       {M::mode, 0.5f, "4"},
                          {M::mode, 0.76f, "6"},      {M::lfoWave, 0.0f, "Triangle"},
                          {M::lfoWave, 1.0f, "Sine"}, {M::preDelay, 0.5f, "6.00"},
                          {M::width, 1.0f, "100"}};
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(fx.text(t.index, t.value), t.text);
    }
}

TEST(MultiChorus, TheLfoRunsOnThroughSkippedBlocks)
{
    // Two choruses hear the same noise, then 170 silent blocks: one renders them, the other is
    // told they are silent and skips all but the 69 of its tail. Afterwards both sweep alike.
    auto run = [](bool flagSilence)
    {
        Prepared<M> fx(44100.0f, 128, {{M::rate, 0.8f}, {M::mix, 1.0f}});
        fx.render(noiseStereo(44100, 1));
        for (int b = 0; b < 170; ++b)
        {
            Stereo silence(128);
            fx.processBlock(silence, flagSilence ? vqDSP::flagInputSilent : 0);
        }
        return fx.render(noiseStereo(22050, 2));
    };
    const Stereo rendered = run(false), skipped = run(true);
    float worst = 0.0f;
    for (size_t i = 0; i < rendered.size(); ++i)
        worst = std::max(worst, std::fabs(rendered.left[i] - skipped.left[i]));
    EXPECT_LT(worst, 1e-3f);
    EXPECT_GT(peak(rendered.left), 0.2f);
}

TEST(MultiChorus, InputHeardWhileAChangeRampsKeepsItsTail)
{
    // Silent long enough for the tail to run out, then a change arrives with one block of noise:
    // the chorus still owes that noise's echo to the silent blocks that follow. The change is one
    // an automation lane sends each block, too small to ramp, so it is settled by the next block.
    Prepared<M> fx(44100.0f, 128, {{M::mix, 1.0f}});
    for (int b = 0; b < 200; ++b)
    {
        Stereo silence(128);
        fx.processBlock(silence, vqDSP::flagInputSilent);
    }
    fx.effect->setParameter(M::mix, 0.9995f);
    Stereo noise = noiseStereo(128, 3);
    fx.processBlock(noise, 0);
    // The echo arrives within the longest delay, about 46 ms (16 blocks).
    float echo = 0.0f;
    for (int b = 0; b < 16; ++b)
    {
        Stereo after(128);
        const int64_t flags = fx.processBlock(after, vqDSP::flagInputSilent);
        EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0) << "block " << b;
        echo = std::max(echo, peak(after.left));
    }
    EXPECT_GT(echo, 0.05f);
}
