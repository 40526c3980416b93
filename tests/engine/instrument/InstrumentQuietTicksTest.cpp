// A stretch between events renders in one piece when the control ticks inside it are quiet (no
// parameter change, glide, link, moving gain or busy rack): its ticks still run, in number and
// countdown as when they cut the stretch, and the sound is the same. Anything that moves per tick
// brings the cuts back.
#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace AudioPathTest;

namespace
{
constexpr std::int32_t blockSize = 512;

/** A constant tone that ends exactly after a number of samples and records the length of every
    render; its module answers for its ticks as the sampler does, unless told not to. */
class Tone : public Reru::ReruOsc
{
public:
    class Voice : public Reru::ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* tone = static_cast<Tone*>(module);
            const std::int64_t left = tone->lifetime < 0 ? frames : tone->lifetime - played;
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames, left));
            tone->renders.push_back(frames);
            for (std::int32_t i = 0; i < n; ++i)
            {
                outputs[0][offset + i] += tone->amplitude * static_cast<float>(note);
                outputs[1][offset + i] += tone->amplitude;
            }
            played += n;
            return tone->lifetime < 0 || played < tone->lifetime;
        }
        void markAllocated() override
        {
            OscVoice::markAllocated();
            played = 0;
        }
        void updateFrequency(float) override {}
        std::int64_t played = 0;
    };

    static inline const Reru::ReruPluginInfo info{"@CountedTone", "CountedTone", "", 1u << 3, 0, 0.5f};
    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    bool isControlTickQuiet() override { return answersForTicks && oscillatorTicksAreQuiet<Voice>(); }

    bool answersForTicks = true;
    float amplitude = 0.01f;
    std::int64_t lifetime = -1;
    std::vector<std::int32_t> renders;
};

/** Counts the instrument's control ticks: each one tells the sink once that the tempo was seen. */
struct TickCounter : Reru::HostNotificationSink
{
    void clearTempoChanged() override { ++ticks; }
    bool hasScheduledParameterChanges() override { return scheduled; }
    int ticks = 0;
    bool scheduled = false;
};

struct Rig
{
    explicit Rig(bool answersForTicks = true) : engine("{}", 48000.0f, true)
    {
        LayerTest::registerLayerTestModules();
        ::getOscFactory().getRegistry().registerCreator("@CountedTone",
                                                        &Reru::makeModule<Tone, Reru::ReruOsc>, &Tone::info);
        // As the plug-in shell does: the block size first, then the start.
        engine.instrument->setBlockSize(blockSize);
        engine.instrument->start();
        engine.instrument->path.setHostNotifications(nullptr, &ticks);
        layer = engine.instrument->addLayer();
        tone = dynamic_cast<Tone*>(layer->addOscillator("@CountedTone", "tone"));
        if (tone != nullptr) tone->answersForTicks = answersForTicks;
        // Past the output gains' glide after the start.
        for (int b = 0; b < 40; ++b)
            render();
        ticks.ticks = 0;
    }

    /** One block with the events given; answers the lengths the tone's voices rendered. */
    std::vector<std::int32_t> render(EventList* events = nullptr)
    {
        if (tone != nullptr) tone->renders.clear();
        out.fill(0.0f);
        engine.instrument->processReplacingBlockSplitByEvents(events, nullptr, out.channels(), blockSize);
        return tone != nullptr ? tone->renders : std::vector<std::int32_t>{};
    }

    void noteOn(std::uint8_t note)
    {
        const std::uint8_t message[4] = {0x90, note, 100, 0};
        engine.instrument->processMidiMessage(message);
    }

    Engine engine;
    TickCounter ticks;
    Reru::ReruLayer* layer = nullptr;
    Tone* tone = nullptr;
    Stereo out{blockSize};
};

using Pieces = std::vector<std::int32_t>;
} // namespace

TEST(InstrumentQuietTicks, AQuietStretchRendersInOnePieceAndStillTicks)
{
    Rig rig;
    ASSERT_NE(rig.tone, nullptr);
    rig.noteOn(60);
    rig.render(); // the note's parameters arrive with its first block
    const std::int32_t countdown = rig.engine.instrument->getControlCountdown();
    rig.ticks.ticks = 0;

    EXPECT_EQ(rig.render(), (Pieces{blockSize}));
    EXPECT_EQ(rig.ticks.ticks, 4);
    EXPECT_EQ(rig.engine.instrument->getControlCountdown(), countdown);

    // An event still cuts: the stretches on either side of it.
    EventList events;
    events.add(200, 0x90, 64, 100);
    const Pieces pieces = rig.render(&events);
    ASSERT_EQ(pieces.size(), 3u) << "the held note before and after the event, the new note after it";
    EXPECT_EQ(pieces[0], 200);
    EXPECT_EQ(pieces[1] + 200, blockSize);
    EXPECT_EQ(rig.ticks.ticks, 8);
}

TEST(InstrumentQuietTicks, SoundsTheSameAsTheCutRender)
{
    Rig quiet(true);
    Rig cut(false);
    for (Rig* rig : {&quiet, &cut})
    {
        rig->tone->lifetime = 700; // ends inside a block, between two ticks
        rig->noteOn(60);
        rig->noteOn(67);
    }
    for (int block = 0; block < 4; ++block)
    {
        SCOPED_TRACE(block);
        const Pieces quietPieces = quiet.render();
        const Pieces cutPieces = cut.render();
        EXPECT_EQ(quiet.out.left, cut.out.left);
        EXPECT_EQ(quiet.out.right, cut.out.right);
        if (block == 0)
        {
            EXPECT_EQ(quietPieces, (Pieces{blockSize, blockSize}));
        }
        EXPECT_EQ(cutPieces.size() % 4, 0u) << "every tick cuts";
    }
    EXPECT_EQ(quiet.ticks.ticks, cut.ticks.ticks);
}

TEST(InstrumentQuietTicks, WhatMovesPerTickKeepsTheCuts)
{
    struct Case
    {
        const char* what;
        std::function<void(Rig&)> arrange;
        bool answersForTicks = true;
    };
    const Case cases[] = {
        {"a module that cannot answer for its ticks", [](Rig&) {}, false},
        {"an instance that stopped being primary", [](Rig& r) { r.engine.instrument->leavePrimary(); }},
        {"a layer parameter waiting", [](Rig& r) { r.layer->setParameter(3, 0.25f); }},
        {"an oscillator parameter waiting", [](Rig& r) { r.tone->setParameter(3, 0.25f); }},
        {"an instrument parameter waiting",
         [](Rig& r) { r.engine.instrument->setParameter(1, 0.7f); }}, // pan
        {"a glide under way",
         [](Rig& r)
         {
             r.tone->setParameter(8, 1.0f);
             r.render();
             r.noteOn(72);
         }},
        {"a global modulator", [](Rig& r) { r.engine.instrument->addModulator("@Env", "env"); }},
        {"a pitch-bend ramp", [](Rig& r) { r.layer->pitchBend(0, 0.9f); }},
        {"a scheduled parameter change", [](Rig& r) { r.ticks.scheduled = true; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig(c.answersForTicks);
        ASSERT_NE(rig.tone, nullptr);
        rig.noteOn(60);
        rig.render();
        c.arrange(rig);
        rig.ticks.ticks = 0;
        const Pieces pieces = rig.render();
        EXPECT_GE(pieces.size(), 4u) << "the ticks cut the block";
        EXPECT_EQ(rig.ticks.ticks, 4);
    }
}
