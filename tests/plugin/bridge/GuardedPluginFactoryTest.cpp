// The guard every bundle puts in front of JUCE's VST3 factory, seen through JUCE's VST3 hosting on
// the render tool's test instrument (a decaying sine per note, rendered sample by sample, so that
// any two renders of the same notes agree to the bit however the blocks fall).
#include "GuardTestPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Hit
{
    int sample;
    int note;
};

class GuardedPluginFactoryTest : public ::testing::Test
{
protected:
    GuardedPluginFactoryTest()
    {
        formats.addFormat(new juce::VST3PluginFormat());
        formats.getFormat(0)->findAllTypesForFile(types, GuardTestPaths::testSynth);
    }

    std::unique_ptr<juce::AudioPluginInstance> create(int preparedBlock)
    {
        juce::String error;
        if (types.isEmpty()) return nullptr;
        auto plugin = formats.createPluginInstance(*types[0], rate, preparedBlock, error);
        if (plugin != nullptr)
        {
            plugin->enableAllBuses();
            plugin->prepareToPlay(rate, preparedBlock);
        }
        return plugin;
    }

    /** Plays the hits in blocks of `blockSize`; the gain goes to 1 at `gainChangeAt` (if not -1),
        which must fall on a block start. */
    static std::vector<float> play(juce::AudioPluginInstance& plugin, int blockSize, int total,
                                   const std::vector<Hit>& hits, int gainChangeAt)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> storage(2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            const int count = std::min(blockSize, total - start);
            juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), 2, count);
            midi.clear();
            for (const auto& hit : hits)
                if (hit.sample >= start && hit.sample < start + count)
                    midi.addEvent(juce::MidiMessage::noteOn(1, hit.note, juce::uint8(100)),
                                  hit.sample - start);
            if (start == gainChangeAt) plugin.getParameters()[0]->setValue(1.0f);
            buffer.clear();
            plugin.processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + count);
        }
        return out;
    }

    static constexpr double rate = 48000.0;
    juce::ScopedJuceInitialiser_GUI runtime;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
};

TEST_F(GuardedPluginFactoryTest, ABlockLongerThanAnnouncedPlaysAsIfTheHostHadKeptToIt)
{
    struct Case
    {
        int announced;
        int played;
        int gainChangeAt;
        /** Announced next, when not -1; a block of no sample at all is refused. */
        int announcedAgain = -1;
    };
    // Notes on and off piece boundaries, the first one at the first sample.
    const std::vector<Hit> hits{{0, 60}, {39, 64}, {40, 67}, {333, 72}, {1001, 62}, {2500, 69}, {4000, 57}};
    for (const Case c :
         {Case{40, 1000, 2000}, Case{64, 1024, 2048}, Case{16, 2049, -1}, Case{64, 256, -1, 0}})
    {
        SCOPED_TRACE(std::to_string(c.played) + " samples after announcing " + std::to_string(c.announced) +
                     (c.announcedAgain >= 0 ? " then " + std::to_string(c.announcedAgain) : std::string()));
        auto keptTo = create(c.announced);
        auto exceeded = create(c.announced);
        ASSERT_TRUE(keptTo && exceeded) << "no test instrument at " << GuardTestPaths::testSynth;
        if (c.announcedAgain >= 0)
        {
            exceeded->releaseResources();
            exceeded->prepareToPlay(rate, c.announcedAgain);
        }
        const int total = 3 * c.played;
        const auto expected = play(*keptTo, c.announced, total, hits, c.gainChangeAt);
        const auto guarded = play(*exceeded, c.played, total, hits, c.gainChangeAt);
        ASSERT_EQ(guarded.size(), expected.size());
        EXPECT_EQ(std::memcmp(guarded.data(), expected.data(), expected.size() * sizeof(float)), 0);
        EXPECT_GT(juce::FloatVectorOperations::findMaximum(expected.data(), int(expected.size())), 0.1f);
    }
}
} // namespace
