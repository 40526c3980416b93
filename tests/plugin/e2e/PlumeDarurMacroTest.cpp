// "Plume Darur.vst3" with the demo kit's macro: the host parameter "Kit Decay" reaches the macro
// control of the kit's layer, whose first control scales both decays of the amp envelope. As
// saved it leaves the hits ringing; turned down, they end within a few milliseconds.
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace E2E;
using namespace RenderHost::DemoNotes;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int length = 24000;

using PlumeDarurMacroTest = BundleTest;

/** Root mean square of both channels over [from, to). */
double rms(const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = from; i < to; ++i)
            sum += double(audio.getSample(channel, i)) * double(audio.getSample(channel, i));
    return std::sqrt(sum / double(audio.getNumChannels() * (to - from)));
}

TEST_F(PlumeDarurMacroTest, KitDecayEndsTheHitsSooner)
{
    const auto hits = toSequence({{0, kick}, {0, lowTom}}, rate);
    const auto renderWith = [&](float value, float& shownDefault)
    {
        auto plugin = create(rate, blockSize);
        juce::AudioProcessorParameter* decay = nullptr;
        juce::AudioProcessorParameter* send = nullptr;
        for (auto* parameter : plugin->getParameters())
        {
            if (parameter->getName(64) == "Kit Decay") decay = parameter;
            if (parameter->getName(64) == "FX Send") send = parameter;
        }
        EXPECT_NE(decay, nullptr);
        EXPECT_NE(send, nullptr);
        if (decay == nullptr || send == nullptr) return juce::AudioBuffer<float>();
        shownDefault = decay->getValue();
        decay->setValue(value);
        // The plate rings on for seconds whatever the hits do: with the send shut the tail is the
        // hits' own.
        send->setValue(0.0f);
        // The host's value reaches the engine with the next block, the macro's glide settles.
        render(*plugin, {}, rate, blockSize, blockSize * 8);
        return render(*plugin, hits, rate, blockSize, length);
    };
    float asSaved = 0.0f;
    const auto ringing = renderWith(1.0f, asSaved);
    EXPECT_EQ(asSaved, 1.0f);
    float unused = 0.0f;
    const auto shortened = renderWith(0.0f, unused);
    ASSERT_EQ(ringing.getNumSamples(), length);
    ASSERT_EQ(shortened.getNumSamples(), length);
    // Both start alike; a tenth of a second in, the shortened hits have ended.
    EXPECT_GT(rms(shortened, 0, 480), 0.0);
    const double ringingTail = rms(ringing, 4800, length);
    const double shortenedTail = rms(shortened, 4800, length);
    EXPECT_GT(ringingTail, 1.0e-3);
    EXPECT_LT(shortenedTail, ringingTail * 0.1);
    const auto stats = analyse(shortened);
    EXPECT_EQ(stats.nonFinite, 0);
}

TEST_F(PlumeDarurMacroTest, KitDecaySpreadsItsChangeOverTheKnob)
{
    // Decay times rise with the cube of the envelope's value, the macro's curve cubes the knob
    // again: from a quarter to three quarters every step lengthens what rings of a kick audibly.
    const auto kickAlone = toSequence({{0, kick}}, rate);
    std::vector<double> tails;
    for (const float value : {0.25f, 0.5f, 0.75f, 1.0f})
    {
        auto plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        juce::AudioProcessorParameter* decay = nullptr;
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName(64) == "Kit Decay") decay = parameter;
        ASSERT_NE(decay, nullptr);
        decay->setValue(value);
        render(*plugin, {}, rate, blockSize, blockSize * 8);
        const auto played = render(*plugin, kickAlone, rate, blockSize, length);
        tails.push_back(20.0 * std::log10(std::max(rms(played, 4800, length), 1.0e-12)));
    }
    SCOPED_TRACE(::testing::PrintToString(tails));
    EXPECT_GT(tails[1], tails[0] + 1.0);
    EXPECT_GT(tails[2], tails[1] + 1.0);
    EXPECT_GE(tails[3], tails[2] - 0.1);
}
} // namespace
