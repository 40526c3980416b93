// A stretch between events renders in one piece when the control ticks inside it are quiet (no
// parameter change, glide, link, moving gain or busy rack): its ticks still run, in number and
// countdown as when they cut the stretch, and the sound is the same. Anything that moves per tick
// brings the cuts back.
#include "engine/layers/LayerGlobalOscParameters.h"
#include "engine/modules/ReruModulator.h"
#include "framework/modules/QuietTickEpochs.h"
#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
            if (tone->whileRendering)
            {
                // Once: as another thread's write landing while the stretch renders.
                const std::function<void()> write = std::move(tone->whileRendering);
                tone->whileRendering = nullptr;
                write();
            }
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
    std::function<void()> whileRendering;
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
        EngineTest::registerTestModules();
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
    Reru::ReruModulator* env = nullptr;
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

namespace
{
/** The tone voices of two rigs, in their order: their glides, level slots, links and linked
    voices, bit for bit. */
void expectSameVoices(Rig& a, Rig& b)
{
    Vuvazi::InternalSynth::VoiceManagerUse useA(*a.tone);
    Vuvazi::InternalSynth::VoiceManagerUse useB(*b.tone);
    ASSERT_NE(useA.manager, nullptr);
    ASSERT_NE(useB.manager, nullptr);
    ASSERT_EQ(useA.manager->getNumActiveVoices(), useB.manager->getNumActiveVoices());
    const auto bits = [](float value)
    {
        std::uint32_t out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    for (std::int64_t i = 0; i < useA.manager->getNumActiveVoices(); ++i)
    {
        auto* x = dynamic_cast<Tone::Voice*>(useA.manager->getActiveVoice(i));
        auto* y = dynamic_cast<Tone::Voice*>(useB.manager->getActiveVoice(i));
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->note, y->note) << "voice " << i;
        EXPECT_EQ(x->glide.remaining, y->glide.remaining) << "voice " << i;
        EXPECT_EQ(bits(x->glide.current), bits(y->glide.current)) << "voice " << i;
        EXPECT_EQ(bits(x->getModulation(Reru::ReruOsc::levelParameter)),
                  bits(y->getModulation(Reru::ReruOsc::levelParameter)))
            << "voice " << i;
        EXPECT_EQ(x->links != nullptr, y->links != nullptr) << "voice " << i;
        EXPECT_EQ(x->linkedVoice != nullptr, y->linkedVoice != nullptr) << "voice " << i;
        EXPECT_EQ(x->played, y->played) << "voice " << i;
    }
}

/** Turns off every kept answer of the rig's layer: each question looks over the voices. */
void lookEveryTime(Rig& rig)
{
    rig.layer->quietVoices.enabled = false;
    rig.tone->quietVoices.enabled = false;
    rig.engine.instrument->path.keepsQuietTickPass = false;
    if (auto* global = rig.layer->getGlobalOscParameters()) global->quietVoices.enabled = false;
}
} // namespace

TEST(InstrumentQuietTicks, AKeptAnswerRendersAsALookAtEveryQuestion)
{
    // Two instruments take the same random events: one keeps its layer's and oscillators' quiet
    // answers from block to block, the other looks over the voices at every question. Every
    // cause that can end a quiet stretch happens at random blocks: notes on and off (voices
    // joining, ending and stolen), glides, a modulator's link attached and removed, a feedback
    // module (linked voices), pitch bends and parameter writes. Both answer alike before every
    // block, and render the same pieces, samples and ticks.
    for (std::uint32_t seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        Rig keeping;
        Rig looking;
        ASSERT_NE(keeping.tone, nullptr);
        ASSERT_NE(looking.tone, nullptr);
        lookEveryTime(looking);
        Rig* rigs[2] = {&keeping, &looking};
        for (Rig* rig : rigs)
        {
            // Few voices, so that notes steal; voices that end inside a block.
            rig->layer->layerSettings.polyphony = 4;
            rig->layer->applyPolyphony(4);
            rig->tone->lifetime = seed % 2 == 0 ? 2500 : -1;
        }
        std::uint32_t state = seed * 2654435761u;
        const auto next = [&](std::uint32_t range)
        {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % range;
        };
        Reru::ReruModulator* envs[2] = {nullptr, nullptr};
        for (int block = 0; block < 160; ++block)
        {
            SCOPED_TRACE(block);
            EventList events[2];
            const std::uint32_t what = next(24);
            const auto at = static_cast<std::int32_t>(next(blockSize));
            const auto key = static_cast<std::uint8_t>(48 + next(24));
            const auto bend = static_cast<std::uint8_t>(next(128));
            for (int r = 0; r < 2; ++r)
            {
                Rig& rig = *rigs[r];
                switch (what)
                {
                case 0:
                case 1:
                case 2:
                    events[r].add(at, 0x90, key, 100);
                    break;
                case 3:
                case 4:
                    events[r].add(at, 0x80, key, 0);
                    break;
                case 5: // a glide for the notes that follow, or none
                    rig.tone->setParameter(Reru::ReruOsc::portamentoParameter, block % 2 == 0 ? 0.6f : 0.0f);
                    break;
                case 6: // a modulator linked to the tone's level, or taken away again
                    if (envs[r] == nullptr)
                    {
                        envs[r] = dynamic_cast<Reru::ReruModulator*>(rig.layer->addModulator("@Env", "env"));
                        ASSERT_NE(envs[r], nullptr);
                        envs[r]->addModulationLink(rig.tone, Reru::ReruOsc::levelParameter, 0);
                    }
                    else
                    {
                        envs[r]->removeAllModulationLinks();
                        rig.layer->removeChildModule(envs[r]);
                        envs[r] = nullptr;
                    }
                    break;
                case 7: // linked voices: a feedback module for the tone, or none
                    if (rig.tone->getCustomFeedbackPlugin() == nullptr)
                        ASSERT_NE(rig.tone->createChildModule("@Gain", ""), nullptr);
                    else
                        rig.tone->setCustomFeedbackPlugin(nullptr);
                    break;
                case 8:
                    events[r].add(at, 0xE0, 0, bend);
                    break;
                case 9:
                    rig.tone->setParameter(Reru::ReruOsc::levelParameter, 0.25f + 0.5f * (block % 3) / 2.0f);
                    break;
                case 10:
                    rig.layer->setParameter(3, block % 2 == 0 ? 0.25f : 0.75f);
                    break;
                case 11: // a write that lands while the stretch renders, before its ticks
                {
                    Reru::ReruPlugin* target = block % 2 == 0 ? static_cast<Reru::ReruPlugin*>(rig.layer)
                                                              : static_cast<Reru::ReruPlugin*>(rig.tone);
                    rig.tone->whileRendering = [target, block]
                    { target->setParameter(3, 0.1f * (block % 7)); };
                    break;
                }
                case 12: // a layer switched off for a block, or its settings read again
                    if (block % 2 == 0)
                    {
                        rig.layer->setEnabled(false);
                        rig.render();
                        rig.layer->setEnabled(true);
                    }
                    else
                    {
                        picojson::value settings(picojson::object{{"alwaysPlaying", picojson::value(true)}});
                        rig.layer->layerSettings.readFromJson(settings);
                    }
                    break;
                default: // most blocks: nothing happens
                    break;
                }
            }
            const bool quiet = keeping.layer->isControlTickQuiet();
            EXPECT_EQ(quiet, looking.layer->isControlTickQuiet());
            EXPECT_EQ(keeping.tone->isControlTickQuiet(), looking.tone->isControlTickQuiet());
            const Pieces keptPieces = keeping.render(&events[0]);
            const Pieces lookedPieces = looking.render(&events[1]);
            ASSERT_EQ(keptPieces, lookedPieces);
            ASSERT_EQ(keeping.out.left, looking.out.left);
            ASSERT_EQ(keeping.out.right, looking.out.right);
            ASSERT_EQ(keeping.ticks.ticks, looking.ticks.ticks);
            ASSERT_EQ(keeping.layer->getNumActiveVoices(), looking.layer->getNumActiveVoices());
            ASSERT_EQ(keeping.engine.instrument->isIdle(), looking.engine.instrument->isIdle());
            ASSERT_EQ(keeping.layer->hasParameterChangesPending(),
                      looking.layer->hasParameterChangesPending());
            ASSERT_EQ(keeping.tone->hasParameterChangesPending(), looking.tone->hasParameterChangesPending());
            expectSameVoices(keeping, looking);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(InstrumentQuietTicks, EachCauseMovesItsOwnCountAndEndsTheKeptAnswer)
{
    using Epochs = Vuvazi::QuietTickEpochs;
    struct Case
    {
        const char* what;
        Epochs::Cause cause;
        std::function<void(Rig&)> arrange; // before the answer is kept
        std::function<void(Rig&)> change;
    };
    const auto playNote = [](std::uint8_t note)
    {
        return [note](Rig& r)
        {
            r.noteOn(note);
            r.render();
        };
    };
    const Case cases[] = {
        {"a voice joins", Epochs::voiceActivated, [](Rig&) {}, playNote(64)},
        {"a link is attached", Epochs::linkAttached,
         [](Rig& r) { r.env = dynamic_cast<Reru::ReruModulator*>(r.layer->addModulator("@Env", "env")); },
         [](Rig& r)
         {
             ASSERT_NE(r.env, nullptr);
             // A note's voices take their links when they start.
             r.env->addModulationLink(r.tone, Reru::ReruOsc::levelParameter, 0);
             r.noteOn(64);
             r.render();
         }},
        {"a linked voice starts", Epochs::linkedVoiceStarted,
         [](Rig& r) { ASSERT_NE(r.tone->createChildModule("@Gain", ""), nullptr); }, playNote(64)},
        {"a parameter is written", Epochs::parameterWritten, [](Rig&) {},
         [](Rig& r) { r.tone->setParameter(Reru::ReruOsc::levelParameter, 0.5f); }},
        {"a module is listed", Epochs::moduleListed, [](Rig&) {},
         [](Rig& r) { ASSERT_NE(r.layer->addModulator("@Env", "env"), nullptr); }},
        {"a layer is switched", Epochs::layerSwitched, [](Rig&) {},
         [](Rig& r) { r.layer->setEnabled(true); }},
        {"a glide starts", Epochs::glideStarted,
         [](Rig& r)
         {
             r.tone->setParameter(Reru::ReruOsc::portamentoParameter, 0.6f);
             r.render();
         },
         playNote(72)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_NE(rig.tone, nullptr);
        rig.noteOn(60);
        rig.render();
        c.arrange(rig);
        rig.render();
        const std::uint64_t before = Epochs::count(c.cause);
        const std::uint64_t sum = Epochs::now();
        rig.tone->quietVoices.keep(&rig, sum);
        ASSERT_TRUE(rig.tone->quietVoices.holds(&rig, Epochs::now()));
        c.change(rig);
        EXPECT_GT(Epochs::count(c.cause), before);
        EXPECT_FALSE(rig.tone->quietVoices.holds(&rig, Epochs::now()));
    }
}
