// An effect keeps what its last look over the voices found quiet while no count of
// Vuvazi::QuietTickEpochs moves; its other tests are made at every tick. Two instruments take the
// same random events, one keeping its effects' answers and one looking at every tick: they must
// render and leave their effects' voices alike, bit for bit.
#include "framework/modules/QuietTickEpochs.h"
#include "tests/engine/LayerFixture.h"
#include "tests/engine/RoutingFixture.h"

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
using Epochs = Vuvazi::QuietTickEpochs;

/** An effect whose voice scales its input by its "Dry/Wet" value and adds a trace of how many
    updates and tempo notices reached it: a tick passed over that should have acted shows in the
    samples. */
class TraceEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* effect = static_cast<TraceEffect*>(module);
            if (effect->whileRendering)
            {
                // Once: as another thread's write landing while the piece renders.
                const std::function<void()> write = std::move(effect->whileRendering);
                effect->whileRendering = nullptr;
                write();
            }
            const float m = modulations.size() > 3 ? modulations[3] : 0.0f;
            const float trace = 1e-4f * static_cast<float>(updates % 61) + 1e-3f * static_cast<float>(tempos % 7);
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < frames; ++i)
                    outputs[c][offset + i] = inputs[c][offset + i] * (0.5f + m) + trace;
            return true;
        }
        void updateModulations() override
        {
            ++updates;
            ReruVoice::updateModulations();
        }
        void tempoChanged(float tempo) override
        {
            ++tempos;
            lastTempo = tempo;
        }
        std::int64_t updates = 0;
        std::int64_t tempos = 0;
        float lastTempo = 0.0f;
    };

    static inline const Reru::ReruPluginInfo info{
        "@TraceFx", "Trace", "", EngineTest::bothLevels | (1u << Reru::ReruPluginInfo::canCreateChild), 0, 0.1f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    std::function<void()> whileRendering;
};

/** A chain whose voices start with the layer's notes, each with its children's voices. */
class NoteChain : public Reru::ParallelEffectChain
{
public:
    static inline const Reru::ReruPluginInfo info{"@NoteChain", "NoteChain", "", EngineTest::bothLevels, 0, 0.1f};
    using ParallelEffectChain::ParallelEffectChain;
    std::uint8_t getDefaultProcessingLevel() override { return 0; }
};

struct Rig
{
    Rig() : engine("{}", 48000.0f, true)
    {
        LayerTest::registerLayerTestModules();
        RoutingTest::registerRoutingTestModules();
        ::getEffectFactory().getRegistry().registerCreator(
            "@TraceFx", &Reru::makeModule<TraceEffect, Reru::ReruEffect>, &TraceEffect::info);
        engine.instrument->setBlockSize(blockSize);
        engine.instrument->start();
        layer = engine.instrument->addLayer();
        tone = dynamic_cast<LayerTest::ToneOsc*>(layer->addOscillator("@Tone", "tone"));
        layerEffect = dynamic_cast<TraceEffect*>(layer->addEffect("@TraceFx", "layerFx"));
        masterEffect = dynamic_cast<TraceEffect*>(engine.instrument->addEffect("@TraceFx", "masterFx"));
        chain = dynamic_cast<Reru::ParallelEffectChain*>(engine.instrument->addEffect("@ParallelChain", "chain"));
        if (chain != nullptr) chainEffect = dynamic_cast<TraceEffect*>(chain->addEffect("@TraceFx", "chainFx"));
        ::getEffectFactory().getRegistry().registerCreator(
            "@NoteChain", &Reru::makeModule<NoteChain, Reru::ReruEffect>, &NoteChain::info);
        noteChain = dynamic_cast<NoteChain*>(layer->addEffect("@NoteChain", "noteChain"));
        if (noteChain != nullptr)
            noteChildEffect = dynamic_cast<TraceEffect*>(noteChain->addEffect("@TraceFx", "noteChildFx"));
        globalEnv = dynamic_cast<Reru::ReruModulator*>(engine.instrument->addModulator("@Env", "genv"));
        for (int b = 0; b < 40; ++b)
            render();
    }

    bool complete() const
    {
        return tone != nullptr && layerEffect != nullptr && masterEffect != nullptr && chain != nullptr &&
               chainEffect != nullptr && globalEnv != nullptr && noteChain != nullptr && noteChildEffect != nullptr &&
               noteChain->getCurrentProcessingLevel() == 0 && noteChildEffect->getCurrentProcessingLevel() == 0;
    }
    std::vector<Reru::ReruEffect*> effects() const
    {
        return {layerEffect, masterEffect, chain, chainEffect, noteChain, noteChildEffect};
    }
    TraceEffect* traceEffect(std::uint32_t i) const
    {
        TraceEffect* all[3] = {layerEffect, masterEffect, chainEffect};
        return all[i % 3];
    }

    void render(EventList* events = nullptr)
    {
        out.fill(0.0f);
        engine.instrument->processReplacingBlockSplitByEvents(events, nullptr, out.channels(), blockSize);
    }

    Engine engine;
    Reru::ReruLayer* layer = nullptr;
    LayerTest::ToneOsc* tone = nullptr;
    TraceEffect* layerEffect = nullptr;
    TraceEffect* masterEffect = nullptr;
    Reru::ParallelEffectChain* chain = nullptr;
    TraceEffect* chainEffect = nullptr;
    NoteChain* noteChain = nullptr;
    TraceEffect* noteChildEffect = nullptr;
    Reru::ReruModulator* globalEnv = nullptr;
    Reru::ReruModulator* layerEnv = nullptr;
    Stereo out{blockSize};
};

std::uint32_t bits(float value)
{
    std::uint32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

/** The active voices of an effect in two rigs, in their order: what reached them, bit for bit. */
void expectSameVoices(TraceEffect* a, TraceEffect* b)
{
    Reru::ReruPlugin::VoiceManagerUse useA(*a);
    Reru::ReruPlugin::VoiceManagerUse useB(*b);
    ASSERT_EQ(useA.manager == nullptr, useB.manager == nullptr);
    if (useA.manager == nullptr) return;
    ASSERT_EQ(useA.manager->getNumActiveVoices(), useB.manager->getNumActiveVoices()) << a->getUid();
    for (std::int64_t i = 0; i < useA.manager->getNumActiveVoices(); ++i)
    {
        auto* x = dynamic_cast<TraceEffect::Voice*>(useA.manager->getActiveVoice(i));
        auto* y = dynamic_cast<TraceEffect::Voice*>(useB.manager->getActiveVoice(i));
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->updates, y->updates) << a->getUid() << " voice " << i;
        EXPECT_EQ(x->tempos, y->tempos) << a->getUid() << " voice " << i;
        EXPECT_EQ(bits(x->lastTempo), bits(y->lastTempo)) << a->getUid() << " voice " << i;
        EXPECT_EQ(x->links != nullptr, y->links != nullptr) << a->getUid() << " voice " << i;
        EXPECT_EQ(x->linkedVoice != nullptr, y->linkedVoice != nullptr) << a->getUid() << " voice " << i;
        ASSERT_EQ(x->modulations.size(), y->modulations.size());
        for (std::size_t s = 0; s < x->modulations.size(); ++s)
            EXPECT_EQ(bits(x->modulations[s]), bits(y->modulations[s])) << a->getUid() << " voice " << i << " slot " << s;
    }
}
} // namespace

TEST(EffectQuietTicks, AKeptAnswerRendersAsALookAtEveryTick)
{
    // Every cause that can end an effect's quiet answer happens at random blocks: notes on and off
    // (the layer effect's voices per note join and end), links attached to the effects and taken
    // away, a feedback module (linked voices), parameter writes (one landing while a piece
    // renders), bypass switched, tempo sync switched and the tempo changed, the voices rebuilt
    // and a module added to the chain. A chain in the layer starts its child's voices with each
    // note: its answer ends only with a voice joining.
    for (std::uint32_t seed = 1; seed <= 8; ++seed)
    {
        SCOPED_TRACE(seed);
        Rig keeping;
        Rig looking;
        ASSERT_TRUE(keeping.complete());
        ASSERT_TRUE(looking.complete());
        for (Reru::ReruEffect* effect : looking.effects())
            effect->quietVoices.enabled = false;
        Rig* rigs[2] = {&keeping, &looking};
        for (Rig* rig : rigs)
        {
            // Voices per note for the layer's effect; the others keep one voice.
            rig->layerEffect->changeProcessingLevel(seed % 2 == 0 ? 0 : 1);
            rig->engine.hub.tempoValid = true;
        }
        std::uint32_t state = seed * 2654435761u;
        const auto next = [&](std::uint32_t range)
        {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % range;
        };
        for (int block = 0; block < 200; ++block)
        {
            SCOPED_TRACE(block);
            EventList events[2];
            const std::uint32_t what = next(28);
            const std::uint32_t which = next(3);
            const auto at = static_cast<std::int32_t>(next(blockSize));
            const auto key = static_cast<std::uint8_t>(48 + next(24));
            const float value = 0.05f * static_cast<float>(next(20));
            const float tempo = 90.0f + 5.0f * static_cast<float>(next(4));
            for (int r = 0; r < 2; ++r)
            {
                Rig& rig = *rigs[r];
                TraceEffect* effect = rig.traceEffect(which);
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
                case 5: // a layer modulator linked to the layer's effect, or taken away again
                    if (rig.layerEnv == nullptr)
                    {
                        rig.layerEnv = dynamic_cast<Reru::ReruModulator*>(rig.layer->addModulator("@Env", "env"));
                        ASSERT_NE(rig.layerEnv, nullptr);
                        rig.layerEnv->addModulationLink(rig.layerEffect, Reru::ReruEffect::dryWetParameter, 0);
                    }
                    else
                    {
                        rig.layerEnv->removeAllModulationLinks();
                        rig.layer->removeChildModule(rig.layerEnv);
                        rig.layerEnv = nullptr;
                    }
                    break;
                case 6: // the instrument's modulator linked to an effect, or its links taken away
                    if (which == 0)
                        rig.globalEnv->removeAllModulationLinks();
                    else
                        rig.globalEnv->addModulationLink(effect, Reru::ReruEffect::dryWetParameter, 0);
                    break;
                case 7: // linked voices: a feedback module for an effect, or none
                    if (effect->getCustomFeedbackPlugin() == nullptr)
                        ASSERT_NE(effect->createChildModule("@Gain", ""), nullptr);
                    else
                        effect->setCustomFeedbackPlugin(nullptr);
                    break;
                case 8:
                    effect->setParameter(Reru::ReruEffect::dryWetParameter, value);
                    break;
                case 9: // a write that lands while a piece renders, after the tick before it
                {
                    TraceEffect* target = rig.traceEffect(which + 1);
                    effect->whileRendering = [target, value]
                    { target->setParameter(Reru::ReruEffect::dryWetParameter, value); };
                    break;
                }
                case 10:
                    effect->setBypassed(!effect->isBypassed());
                    break;
                case 11: // tempo sync on or off
                    effect->setParameter(1, effect->isTempoSyncOn() ? 0.0f : 1.0f);
                    break;
                case 12:
                    rig.engine.hub.tempo = tempo;
                    break;
                case 13: // the voices rebuilt under a new manager
                    effect->changeProcessingLevel(effect->getCurrentProcessingLevel());
                    break;
                case 14: // the chain's list grows by a module (its voices start children of it)
                    if (rig.chain->effects.size() < 4)
                    {
                        ASSERT_NE(rig.chain->addEffect("@TraceFx", ""), nullptr);
                    }
                    break;
                default: // most blocks: nothing happens
                    break;
                }
            }
            keeping.render(&events[0]);
            looking.render(&events[1]);
            ASSERT_EQ(keeping.out.left, looking.out.left);
            ASSERT_EQ(keeping.out.right, looking.out.right);
            const std::vector<Reru::ReruEffect*> kept = keeping.effects();
            const std::vector<Reru::ReruEffect*> looked = looking.effects();
            for (std::size_t e = 0; e < kept.size(); ++e)
            {
                EXPECT_EQ(kept[e]->isBypassed(), looked[e]->isBypassed());
                EXPECT_EQ(kept[e]->isTempoSyncOn(), looked[e]->isTempoSyncOn());
                EXPECT_EQ(kept[e]->hasParameterChangesPending(), looked[e]->hasParameterChangesPending());
                EXPECT_EQ(kept[e]->getNumActiveVoices(), looked[e]->getNumActiveVoices());
            }
            for (std::uint32_t e = 0; e < 3; ++e)
                expectSameVoices(keeping.traceEffect(e), looking.traceEffect(e));
            expectSameVoices(keeping.noteChildEffect, looking.noteChildEffect);
            if (HasFailure()) return;
        }
    }
}

TEST(EffectQuietTicks, EachCauseEndsTheKeptAnswerAndTheNextTickActs)
{
    // An effect keeps a quiet answer; each cause then moves its own count, the answer no longer
    // holds, and where the cause gives a voice something to update the next tick reaches it.
    struct Case
    {
        const char* what;
        Epochs::Cause cause;
        std::function<void(Rig&)> change;
        bool acts; // the next tick is the module's own: the effect's newest voice is updated
    };
    const Case cases[] = {
        {"a voice joins", Epochs::voiceActivated,
         [](Rig& r)
         {
             const std::uint8_t message[4] = {0x90, 64, 100, 0};
             r.engine.instrument->processMidiMessage(message);
         },
         false},
        {"a link is attached", Epochs::linkAttached,
         [](Rig& r) { r.globalEnv->addModulationLink(r.layerEffect, Reru::ReruEffect::dryWetParameter, 0); },
         true},
        {"a linked voice starts", Epochs::linkedVoiceStarted,
         [](Rig& r) { ASSERT_NE(r.layerEffect->createChildModule("@Gain", ""), nullptr); }, true},
        {"a parameter is written", Epochs::parameterWritten,
         [](Rig& r) { r.layerEffect->setParameter(Reru::ReruEffect::dryWetParameter, 0.5f); }, true},
        {"a module is listed", Epochs::moduleListed,
         [](Rig& r) { ASSERT_NE(r.chain->addEffect("@TraceFx", ""), nullptr); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_TRUE(rig.complete());
        TraceEffect* effect = rig.layerEffect;
        effect->controlTick();
        const auto holds = [&]
        { return effect->quietVoices.holds(effect->voiceManager.load(), Epochs::now()); };
        ASSERT_TRUE(holds()) << "a quiet tick keeps its answer";
        const std::uint64_t before = Epochs::count(c.cause);
        c.change(rig);
        EXPECT_GT(Epochs::count(c.cause), before);
        EXPECT_FALSE(holds());
        auto* voice = RoutingTest::activeVoice<TraceEffect::Voice>(effect);
        ASSERT_NE(voice, nullptr);
        const std::int64_t updates = voice->updates;
        effect->controlTick();
        EXPECT_EQ(voice->updates, updates + (c.acts ? 1 : 0));
    }
}
