// The sampler voice as the one source of a layer voice takes the layer voice's steps itself, in
// one call. Rendered the other way, through the layer voice's own visit of a source (as for
// every other sound source), the instrument must give the same output bit for bit, the same
// voices and the same report, whatever the kit, the settings and the notes; and a sample that is
// not finite must cost what it costs that way.
#include "content/ReruProject.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/LayerVoice.h"
#include "engine/layers/ReruLayer.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonPluginDescription.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SamplerEngine.h"
#include "sampler/SamplerModules.h"
#include "tests/support/TestHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;

// Uids made here come from a clock that moves on whenever the generator would wait.
std::atomic<std::int64_t> uidClockSeconds{1'800'000'000};

/** Where a sample that is not finite sits, if anywhere. */
struct Spoil
{
    int sample = -1;
    std::int64_t frame = 0;
    float value = 0.0f;
};

/** What a trial plays: a kit, the module's and the layer's settings, and the notes, all drawn
    from one seed so that two rigs get the same. */
struct Scenario
{
    explicit Scenario(std::uint32_t seed) : seed(seed) {}

    std::shared_ptr<Reru::SampleKit> makeKit() const
    {
        std::mt19937 random(seed);
        auto kit = std::make_shared<Reru::SampleKit>();
        const int samples = std::uniform_int_distribution<int>(1, 3)(random);
        for (int s = 0; s < samples; ++s)
        {
            const int channels = std::uniform_int_distribution<int>(1, 2)(random);
            const std::int64_t frames = std::uniform_int_distribution<std::int64_t>(40, 6000)(random);
            auto data = std::make_shared<Reru::InMemorySampleData>(channels, frames);
            std::uniform_real_distribution<float> value(-1.0f, 1.0f);
            for (int c = 0; c < channels; ++c)
                for (std::int64_t i = 0; i < frames; ++i)
                    data->getChannelData(c)[i] = value(random);
            if (spoil.sample == s)
                for (int c = 0; c < channels; ++c)
                    data->getChannelData(c)[std::min(spoil.frame, frames - 1)] = spoil.value;
            Reru::KitSample sample;
            sample.data = data;
            sample.numFrames = frames;
            sample.numChannels = channels;
            sample.sampleRate = std::uniform_int_distribution<int>(0, 1)(random) != 0 ? 44100.0f : sampleRate;
            if (ownRate) sample.sampleRate = sampleRate;
            sample.hasLoop = std::uniform_int_distribution<int>(0, 2)(random) != 0;
            sample.loopStart = std::uniform_int_distribution<std::int64_t>(0, frames / 2)(random);
            sample.loopEnd =
                std::uniform_int_distribution<std::int64_t>(sample.loopStart + 1, frames)(random);
            kit->samples.push_back(sample);
        }
        for (int key = 30; key < 90; key += ownRate ? 1 : 6)
        {
            Reru::SampleKit::Region region;
            region.keyLow = key;
            region.keyHigh = key + 5;
            region.rootKey = key + std::uniform_int_distribution<int>(0, 7)(random);
            if (ownRate)
            {
                // One key a region, its own root: every note plays at its sample's own rate.
                region.keyHigh = key;
                region.rootKey = key;
            }
            const int count = std::uniform_int_distribution<int>(1, samples)(random);
            for (int s = 0; s < count; ++s)
                region.samples.push_back(static_cast<std::size_t>((key + s) % samples));
            kit->regions.push_back(region);
        }
        return kit;
    }

    std::uint32_t seed;
    Spoil spoil;
    /** Above 0: the layer's voice limit, instead of one drawn from 1 to 8. */
    int polyphony = 0;
    /** Every note at its sample's own rate, the sampler's pitch at the middle. */
    bool ownRate = false;
};

/** An instrument with one layer whose one oscillator is the sampler. With general set, every
    sampler voice is rendered through the layer voice's own visit of a source. */
class Rig
{
public:
    Rig(const Scenario& scenario, bool general) : general(general)
    {
        Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
            []
            { return std::chrono::system_clock::time_point(std::chrono::seconds(uidClockSeconds.load())); },
            [](std::chrono::milliseconds) { uidClockSeconds.fetch_add(1); });
        Reru::registerSamplerModules();
        instrument->makePrimary(true);
        instrument->setBlockSize(512);
        instrument->start();
        layer = instrument->addLayer();
        sampler = dynamic_cast<Reru::Sampler::Engine*>(layer->addOscillator("@Sampler", "sampler"));
        std::mt19937 random(scenario.seed ^ 0x5eedu);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto chance = [&](float p) { return unit(random) < p; };
        if (sampler == nullptr) return;
        sampler->installKit(scenario.makeKit());
        // Pitch (often the sample's own rate), level, pan and a fade-in of the sampler.
        const float pitch = chance(0.5f) ? 0.5f : std::round(unit(random) * 24.0f) / 24.0f;
        sampler->setParameter(Reru::ReruOsc::pitchParameter, scenario.ownRate ? 0.5f : pitch);
        if (chance(0.5f)) sampler->setParameter(Reru::ReruOsc::levelParameter, unit(random));
        if (chance(0.5f)) sampler->setParameter(Reru::ReruOsc::panParameter, unit(random));
        if (chance(0.3f)) sampler->setParameter(Reru::ReruOsc::fadeInParameter, unit(random) * 0.3f);
        if (chance(0.2f)) sampler->setParameter(Reru::ReruOsc::levelParameter, 0.0f);
        // The layer: its fade-in, stealing, the fade at note off, the voice limit.
        if (chance(0.3f)) layer->setParameter(2, unit(random) * 0.4f);
        layer->layerSettings.fastVoiceStealing = chance(0.5f);
        layer->layerSettings.noEnvFadeoutInverse = chance(0.5f) ? 0.0f : unit(random) * 4.0f;
        const int polyphony =
            scenario.polyphony > 0 ? scenario.polyphony : std::uniform_int_distribution<int>(1, 8)(random);
        layer->layerSettings.polyphony = polyphony;
        layer->applyPolyphony(polyphony);
    }
    ~Rig() { instrument.reset(); }

    void render(int frames)
    {
        if (general)
        {
            // The voices may have been built again since: told before every block.
            auto* manager = sampler->voiceManager.load();
            for (std::int64_t i = 0; i < manager->getCapacity(); ++i)
                if (auto* voice = dynamic_cast<Reru::ReruPlugin::ReruVoice*>(manager->getPoolVoice(i)))
                    voice->rendersAsOnlySource = false;
        }
        std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
        float* outputs[2] = {l.data(), r.data()};
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, frames);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }

    void midi(std::uint8_t status, std::uint8_t note, std::uint8_t velocity)
    {
        const std::uint8_t message[4] = {status, note, velocity, 0};
        instrument->processMidiMessage(message);
    }

    bool general;
    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project{&hub, &description};
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
    Reru::ReruLayer* layer = nullptr;
    Reru::Sampler::Engine* sampler = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/** Plays the scenario's notes on both rigs, block by block, and compares all they give;
    reported tells whether a module was named. */
void expectSameBothWays(const Scenario& scenario, bool& reported, int blocks = 60)
{
    reported = false;
    Rig fused(scenario, false);
    Rig general(scenario, true);
    ASSERT_NE(fused.sampler, nullptr);
    ASSERT_NE(general.sampler, nullptr);
    std::mt19937 random(scenario.seed ^ 0xb10cu);
    // The gains and parameters settle first.
    for (Rig* rig : {&fused, &general})
        rig->render(4096);
    std::uniform_int_distribution<int> blockLength(1, 700);
    std::uniform_int_distribution<int> key(30, 89);
    std::uniform_int_distribution<int> velocity(1, 127);
    std::uniform_int_distribution<int> action(0, 9);
    std::size_t mostVoices = 0;
    for (int block = 0; block < blocks; ++block)
    {
        const int frames = blockLength(random);
        const int what = action(random);
        const auto note = static_cast<std::uint8_t>(key(random));
        const auto loud = static_cast<std::uint8_t>(velocity(random));
        for (Rig* rig : {&fused, &general})
        {
            // Many voices: mostly notes on.
            if (what < (scenario.polyphony > 16 ? 6 : 4))
                rig->midi(0x90, note, loud);
            else if (what < 7)
                rig->midi(0x80, note, 0);
            rig->render(frames);
        }
        ASSERT_EQ(fused.layer->getNumActiveVoices(), general.layer->getNumActiveVoices())
            << "block " << block;
        mostVoices = std::max(mostVoices, static_cast<std::size_t>(fused.layer->getNumActiveVoices()));
    }
    if (scenario.polyphony > 16) EXPECT_GT(mostVoices, 16u) << "more voices than one run takes";
    ASSERT_EQ(fused.left.size(), general.left.size());
    for (std::size_t i = 0; i < fused.left.size(); ++i)
    {
        ASSERT_EQ(bitsOf(fused.left[i]), bitsOf(general.left[i])) << "left, frame " << i;
        ASSERT_EQ(bitsOf(fused.right[i]), bitsOf(general.right[i])) << "right, frame " << i;
    }
    std::string fusedReport;
    std::string generalReport;
    EXPECT_EQ(fused.hub.nonFiniteReport.takeReport(fusedReport),
              general.hub.nonFiniteReport.takeReport(generalReport));
    EXPECT_EQ(fusedReport, generalReport);
    reported = !fusedReport.empty();
}
} // namespace

TEST(SamplerOnlySource, RendersAsTheLayerVoicesOwnVisitBitForBitForRandomKitsSettingsAndNotes)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        bool reported = false;
        expectSameBothWays(Scenario(seed), reported);
        if (HasFatalFailure()) return;
    }
}

TEST(SamplerOnlySource, ManyVoicesRenderInRunsAsEachOnItsOwn)
{
    // Enough voices that the layer hands them to the sampler in several runs, some ending or
    // stopped for a fault inside a run: the same as each voice visited on its own.
    std::uint32_t seed = 300;
    for (float fault : {0.0f, std::numeric_limits<float>::quiet_NaN()})
        for (int trial = 0; trial < 3; ++trial)
        {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", fault " << fault);
            Scenario scenario(seed++);
            scenario.polyphony = 48;
            if (fault != 0.0f) scenario.spoil = Spoil{0, std::int64_t(1) << 40, fault};
            bool reported = false;
            expectSameBothWays(scenario, reported, 160);
            if (HasFatalFailure()) return;
        }
}

TEST(SamplerOnlySource, VoicesAtTheirSamplesOwnRateRenderInPairsAsEachOnItsOwn)
{
    // Settled voices at their samples' own rate render two, four or eight at a time: looped and ending
    // samples, and a fault in a voice of a group, must give what each voice visited on its own
    // gives.
    std::uint32_t seed = 500;
    const float faults[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float fault : faults)
        for (int trial = 0; trial < 4; ++trial)
        {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", fault " << fault);
            Scenario scenario(seed++);
            scenario.polyphony = 16;
            scenario.ownRate = true;
            if (fault != 0.0f) scenario.spoil = Spoil{trial % 2, trial < 2 ? 25 : std::int64_t(1) << 40, fault};
            bool reported = false;
            expectSameBothWays(scenario, reported, 160);
            if (HasFatalFailure()) return;
        }
}

TEST(SamplerOnlySource, ASampleThatIsNotFiniteCostsWhatItCostsTheOtherWayAtAnyFrame)
{
    // A NaN or an infinity at a sample's first frame, in its middle and at its last, at random
    // rates and block lengths: the same frames silenced, the same notes ended, the same report.
    const float faults[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    std::uint32_t seed = 100;
    int reports = 0;
    for (float fault : faults)
        for (std::int64_t frame : {std::int64_t(0), std::int64_t(25), std::int64_t(1) << 40})
        {
            SCOPED_TRACE(testing::Message() << fault << " at frame " << frame << ", seed " << seed);
            Scenario scenario(seed++);
            scenario.spoil = Spoil{0, frame, fault};
            bool reported = false;
            expectSameBothWays(scenario, reported);
            if (HasFatalFailure()) return;
            reports += reported ? 1 : 0;
        }
    // The spoiled sample was played, and found, in most of them.
    EXPECT_GE(reports, 6);
}

TEST(SamplerOnlySource, AFaultAtAnyFrameOfAGroupsPassCostsWhatItCostsEachVoiceOnItsOwn)
{
    // The pass of a group of voices (two, four or eight) looks at its sums eight frames at a time and
    // leaves each voice's last frame to itself: a NaN or an infinity in any voice's sample, at
    // frames that fall on the first, a middle and the last place of eight, must end the same
    // voices and silence the same frames as each voice visited on its own.
    const float faults[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    const std::int64_t frames[] = {0, 1, 7, 8, 9, 63, 120, 126, 127, 128};
    std::uint32_t seed = 700;
    for (float fault : faults)
        for (std::size_t f = 0; f < std::size(frames); ++f)
        {
            SCOPED_TRACE(testing::Message() << fault << " at frame " << frames[f] << ", seed " << seed);
            Scenario scenario(seed++);
            scenario.polyphony = 16;
            scenario.ownRate = true;
            scenario.spoil = Spoil{static_cast<int>(f % 2), frames[f], fault};
            bool reported = false;
            expectSameBothWays(scenario, reported, 120);
            if (HasFatalFailure()) return;
        }
}

TEST(SamplerOnlySource, AVoiceEndingWithThePieceIsTheLastOfItsGroupWhereverItStands)
{
    // Twelve notes at their samples' own rate start together; one sample (at each place in the
    // list of voices in turn) ends with a piece of the layer, the others play on. The voices
    // are readied for groups in turn, and a group smaller than those readied leaves the rest for
    // the next: the ending voice must close the group it joins. Rendered a control period at a
    // time, the voices sounding after every block and all the samples are those of each voice
    // visited on its own.
    constexpr int notes = 12;
    constexpr std::int64_t longFrames = 4096;
    constexpr std::int64_t shortFrames = 512;
    for (int ending = 0; ending < notes; ++ending)
    {
        SCOPED_TRACE(testing::Message() << "the voice at " << ending << " ends");
        auto kit = std::make_shared<Reru::SampleKit>();
        std::mt19937 random(900u + static_cast<std::uint32_t>(ending));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int v = 0; v < notes; ++v)
        {
            const std::int64_t frames = v == ending ? shortFrames : longFrames;
            auto data = std::make_shared<Reru::InMemorySampleData>(1, frames);
            for (std::int64_t i = 0; i < frames; ++i)
                data->getChannelData(0)[i] = value(random);
            Reru::KitSample sample;
            sample.data = data;
            sample.numFrames = frames;
            sample.numChannels = 1;
            sample.sampleRate = sampleRate;
            kit->samples.push_back(sample);
            Reru::SampleKit::Region region;
            region.keyLow = region.keyHigh = region.rootKey = 40 + v;
            region.samples.push_back(static_cast<std::size_t>(v));
            kit->regions.push_back(region);
        }
        Scenario scenario(0);
        scenario.polyphony = 16;
        Rig fused(scenario, false);
        Rig general(scenario, true);
        ASSERT_NE(fused.sampler, nullptr);
        ASSERT_NE(general.sampler, nullptr);
        for (Rig* rig : {&fused, &general})
        {
            rig->sampler->installKit(kit);
            rig->sampler->setParameter(Reru::ReruOsc::pitchParameter, 0.5f);
            rig->sampler->setParameter(Reru::ReruOsc::fadeInParameter, 0.0f);
            rig->sampler->setParameter(Reru::ReruOsc::levelParameter, 0.8f);
            rig->sampler->setParameter(Reru::ReruOsc::panParameter, 0.3f);
            rig->layer->setParameter(2, 0.0f);
            rig->render(4096);
            for (int v = 0; v < notes; ++v)
                rig->midi(0x90, static_cast<std::uint8_t>(40 + v), 100);
        }
        for (int block = 0; block < 12; ++block)
        {
            for (Rig* rig : {&fused, &general})
                rig->render(128);
            ASSERT_EQ(fused.layer->getNumActiveVoices(), general.layer->getNumActiveVoices())
                << "block " << block;
        }
        EXPECT_EQ(fused.layer->getNumActiveVoices(), notes - 1);
        ASSERT_EQ(fused.left.size(), general.left.size());
        for (std::size_t i = 0; i < fused.left.size(); ++i)
        {
            ASSERT_EQ(bitsOf(fused.left[i]), bitsOf(general.left[i])) << "left, frame " << i;
            ASSERT_EQ(bitsOf(fused.right[i]), bitsOf(general.right[i])) << "right, frame " << i;
        }
    }
}

namespace
{
/** The source every active layer voice of the rig would hand the render to, as the voice keeps
    it, against the answer read from its children: the same for every voice. */
void expectKeptOnlySourcesAsRead(Rig& rig, const char* when, int& found)
{
    auto* manager = rig.layer->voiceManager.load();
    ASSERT_NE(manager, nullptr);
    for (std::int32_t i = 0; i < manager->getNumActiveVoices(); ++i)
    {
        auto* voice = Reru::LayerVoice::of(manager->getActiveVoice(i));
        ASSERT_NE(voice, nullptr);
        // Asked twice: the first answer may keep what it read, the second uses what was kept.
        for (int ask = 0; ask < 2; ++ask)
            ASSERT_EQ(voice->onlySourceInLoop(64), voice->onlySourceAsRead(64)) << when << ", voice " << i;
        found += voice->onlySourceAsRead(64) != nullptr ? 1 : 0;
    }
}
} // namespace

TEST(SamplerOnlySource, TheSourceALayerVoiceKeepsIsTheOneItsChildrenGive)
{
    // Notes started, stolen (few voices), released and faded, the voice limit changed, and the
    // sampler removed from the layer: before and after each block, what a layer voice keeps of
    // its only source gives the answer read from its lists.
    int found = 0;
    for (std::uint32_t seed = 1000; seed < 1012; ++seed)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Scenario scenario(seed);
        scenario.polyphony = seed % 2 == 0 ? 3 : 24;
        Rig rig(scenario, false);
        ASSERT_NE(rig.sampler, nullptr);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> blockLength(1, 700);
        std::uniform_int_distribution<int> key(30, 89);
        std::uniform_int_distribution<int> action(0, 9);
        for (int block = 0; block < 120; ++block)
        {
            const int what = action(random);
            const auto note = static_cast<std::uint8_t>(key(random));
            if (what < 5)
                rig.midi(0x90, note, 100);
            else if (what < 8)
                rig.midi(0x80, note, 0);
            else if (what == 8)
                rig.layer->applyPolyphony(1 + block % 5);
            expectKeptOnlySourcesAsRead(rig, "before a block", found);
            rig.render(blockLength(random));
            expectKeptOnlySourcesAsRead(rig, "after a block", found);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(rig.layer->removeChildModule(rig.sampler));
        rig.sampler = nullptr;
        expectKeptOnlySourcesAsRead(rig, "after the sampler left", found);
        rig.render(512);
        expectKeptOnlySourcesAsRead(rig, "after the block after the sampler left", found);
    }
    // Most voices looked at had a source to hand the render to.
    EXPECT_GT(found, 1000);
}
