// "Plume Darur.vst3" plays the demo preset's synthesised hat: its notes in the demo groove carry
// energy above 5 kHz, the kit's notes leave it silent, and the groove renders clean numbers.
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
using namespace E2E;
using namespace RenderHost::DemoNotes;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Energy of the left channel above 5 kHz over n samples from start (Hann window, DFT bins). */
double energyAbove5k(const juce::AudioBuffer<float>& buffer, int start, int n)
{
    const float* x = buffer.getReadPointer(0);
    double energy = 0.0;
    for (int bin = int(5000.0 * n / rate); bin < n / 2; ++bin)
    {
        std::complex<double> sum;
        for (int i = 0; i < n && start + i < buffer.getNumSamples(); ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
            sum += w * x[start + i] * std::polar(1.0, -2.0 * std::numbers::pi * bin * i / n);
        }
        energy += std::norm(sum);
    }
    return energy;
}

/** The groove with or without its synthesised hat notes. */
juce::MidiMessageSequence groove(bool withHat)
{
    juce::MidiMessageSequence events = RenderHost::makeDemoGroove().events;
    if (!withHat)
        for (int i = events.getNumEvents(); --i >= 0;)
            if (events.getEventPointer(i)->message.getNoteNumber() == synthHat) events.deleteEvent(i, false);
    events.updateMatchedPairs();
    return events;
}

using PlumeDarurSynthHatTest = BundleTest;

TEST_F(PlumeDarurSynthHatTest, TheHatsNotesCarryEnergyAbove5kHzAndTheGrooveStaysFinite)
{
    const int length = int(rate * 2.0); // the first bar
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    const auto withHat = render(*plugin, groove(true), rate, blockSize, length);
    plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    const auto withoutHat = render(*plugin, groove(false), rate, blockSize, length);
    const auto stats = analyse(withHat);
    EXPECT_EQ(stats.nonFinite, 0);
    EXPECT_EQ(stats.denormal, 0);
    EXPECT_LE(stats.peak, 4.0f);

    // The hat alone: what its notes add to the groove.
    juce::AudioBuffer<float> hat(withHat);
    hat.addFrom(0, 0, withoutHat, 0, 0, length, -1.0f);
    hat.addFrom(1, 0, withoutHat, 1, 0, length, -1.0f);
    const int sixteenth = int(rate * 0.125);
    for (int step : {3, 7, 11})
    {
        SCOPED_TRACE(step);
        const int start = step * sixteenth;
        const double added = energyAbove5k(hat, start, 2048);
        EXPECT_GT(added, 1.0) << "the hat's note is silent above 5 kHz";
        // Before the note the groove holds nothing of the hat.
        EXPECT_LT(energyAbove5k(hat, start - 2048, 2048), added * 1e-6);
    }
}

TEST_F(PlumeDarurSynthHatTest, KitNotesBarelyReachTheHat)
{
    // The hat layer plays only its own key: on the kit's notes nothing of it sounds.
    const auto level = [&](int note)
    {
        auto plugin = create(rate, blockSize);
        const auto out = render(*plugin, toSequence({{64, note, 100, 3000}}, rate), rate, blockSize, 6000);
        return energyAbove5k(out, 512, 2048);
    };
    const double hatLevel = level(synthHat);
    ASSERT_GT(hatLevel, 1.0);
    // The kick and the low tom have no sampled energy of their own up there to hide it.
    for (int note : {kick, lowTom})
    {
        SCOPED_TRACE(note);
        EXPECT_LT(level(note), hatLevel * 1e-3);
    }
}
} // namespace
