// "Plume Darur.vst3" playing the demo kit with notes a few milliseconds long, as e-drums and
// sequencers send them: the demo layer's one-shot envelope lets every hit ring to the end of its
// sample instead of cutting it at the note-off.
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace E2E;

/** The last sample of any channel above -60 dB of the render's peak, or -1 for silence. */
int lastAudibleSample(const juce::AudioBuffer<float>& audio)
{
    const float peak = analyse(audio).peak;
    if (peak <= 0.0f) return -1;
    const float floor = peak * 0.001f;
    int last = -1;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = audio.getNumSamples() - 1; i > last; --i)
            if (std::fabs(audio.getSample(c, i)) > floor)
            {
                last = i;
                break;
            }
    return last;
}

using PlumeDarurShortNotesTest = BundleTest;

TEST_F(PlumeDarurShortNotesTest, ATenMillisecondNoteRingsForMostOfItsSample)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int length = 4 * 44100;
    for (const int number : {RenderHost::DemoNotes::crash, RenderHost::DemoNotes::clap})
    {
        SCOPED_TRACE("note " + std::to_string(number));
        auto plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        // The whole sample: a note held for the whole render.
        const auto held =
            render(*plugin, toSequence({{0, number, 100, length}}, rate), rate, blockSize, length);
        plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        const auto tapped =
            render(*plugin, toSequence({{0, number, 100, 441}}, rate), rate, blockSize, length);

        const int whole = lastAudibleSample(held);
        const int shortNote = lastAudibleSample(tapped);
        ASSERT_GT(whole, 4410) << "the held note lasts more than 100 ms";
        EXPECT_GE(shortNote, whole * 8 / 10) << "held " << whole << " samples, tapped " << shortNote;
        const auto stats = analyse(tapped);
        EXPECT_EQ(stats.nonFinite, 0);
        EXPECT_EQ(stats.denormal, 0);
    }
}
} // namespace
