// A module whose output is not finite is stopped where it plays, whichever rack holds it: its
// block becomes silence, the report names it once, the rest of the instrument plays on and the
// module is reset at the next control tick, all without allocating.
// plume-libs: plume_allocation_counter
#include "tests/engine/LayerFixture.h"
#include "tests/engine/RoutingFixture.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using AudioPathTest::Stereo;

/** A sound source adding a constant; it writes one NaN into the next block when told to. */
class SpoilTone : public Reru::ReruOsc
{
public:
    class Voice : public Reru::ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* tone = static_cast<SpoilTone*>(module);
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < frames; ++i)
                    outputs[c][offset + i] += tone->amplitude;
            if (tone->spoilNext && frames > 0) outputs[1][offset + frames - 1] = std::nanf("");
            tone->spoilNext = false;
            return true;
        }
        void updateFrequency(float) override {}
    };

    static inline const Reru::ReruPluginInfo info{"@SpoilTone", "SpoilTone", "", 1u << 3, 0, 0.5f};

    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    float amplitude = 0.0f;
    bool spoilNext = false;
};

/** An effect whose voice writes input + add; it writes one NaN into the next block when told to,
    and counts the preparations of its voices. */
class SpoilEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* effect = static_cast<SpoilEffect*>(module);
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < frames; ++i)
                    outputs[c][offset + i] = inputs[c][offset + i] + effect->add;
            if (effect->spoilNext && frames > 0) outputs[0][offset] = std::nanf("");
            effect->spoilNext = false;
            return true;
        }
        void prepare() override { ++static_cast<SpoilEffect*>(module)->prepares; }
    };

    static inline const Reru::ReruPluginInfo info{"@SpoilFx", "SpoilFx", "", EngineTest::bothLevels, 0, 0.1f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    float add = 0.0f;
    bool spoilNext = false;
    int prepares = 0;
};

/** The same effect as a type that runs one voice per note only. */
class SpoilNoteEffect : public SpoilEffect
{
public:
    static inline const Reru::ReruPluginInfo info{
        "@SpoilNoteFx", "SpoilNoteFx", "", 1u << Reru::ReruPluginInfo::supportsVoicePerNote, 0, 0.1f};
    using SpoilEffect::SpoilEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
};

/** An envelope at 1 whose output is NaN from when it is told until its voice is prepared again. */
class SpoilEnvelope : public Reru::ReruModulator
{
public:
    class Voice : public Reru::ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;
        float getOutput(std::int32_t) override
        {
            return static_cast<SpoilEnvelope*>(modulator)->spoiled ? std::nanf("") : 1.0f;
        }
        void prepare() override { static_cast<SpoilEnvelope*>(modulator)->spoiled = false; }
    };

    static inline const Reru::ReruPluginInfo info{"@SpoilEnv", "SpoilEnv", "", 1u << 3, 0, 0.25f};

    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    bool canBeMainEnvelope() override { return true; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    bool spoiled = false;
};

void registerSpoilers()
{
    RoutingTest::registerRoutingTestModules();
    LayerTest::registerLayerTestModules();
    ::getOscFactory().getRegistry().registerCreator("@SpoilTone", &Reru::makeModule<SpoilTone, Reru::ReruOsc>,
                                                    &SpoilTone::info);
    auto& effects = ::getEffectFactory().getRegistry();
    effects.registerCreator("@SpoilFx", &Reru::makeModule<SpoilEffect, Reru::ReruEffect>, &SpoilEffect::info);
    effects.registerCreator("@SpoilNoteFx", &Reru::makeModule<SpoilNoteEffect, Reru::ReruEffect>,
                            &SpoilNoteEffect::info);
    ::getModulatorFactory().getRegistry().registerCreator(
        "@SpoilEnv", &Reru::makeModule<SpoilEnvelope, Reru::ReruModulator>, &SpoilEnvelope::info);
}

/** A primary instrument with two layers: the one under test and a plain one beside it. */
struct Rig
{
    static constexpr std::int32_t blockFrames = 256;

    Rig()
    {
        registerSpoilers();
        tested = setup.instrument->addLayer();
        beside = setup.instrument->addLayer();
        besideTone = addTone(beside, "besideTone", 0.25f);
    }

    SpoilTone* addTone(Reru::ReruLayer* layer, const std::string& uid, float amplitude)
    {
        auto* tone = dynamic_cast<SpoilTone*>(layer->addOscillator("@SpoilTone", uid));
        if (tone != nullptr) tone->amplitude = amplitude;
        return tone;
    }

    /** Renders one block through the instrument: every sample finite, both channels equal. */
    std::vector<float> render()
    {
        Stereo out(blockFrames);
        float** channels = out.channels();
        const long before = TestSupport::allocationCountOnThisThread();
        setup.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, channels, blockFrames);
        allocations = TestSupport::allocationCountOnThisThread() - before;
        for (std::size_t i = 0; i < out.left.size(); ++i)
        {
            EXPECT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
            EXPECT_FLOAT_EQ(out.left[i], out.right[i]) << "sample " << i;
        }
        return out.left;
    }

    /** Starts a note in both layers and renders until the layers' gains have settled; answers the
        level of one unit of amplitude in the output. */
    float play(float amplitudeOfBoth)
    {
        tested->noteOn(0, 60, 100);
        beside->noteOn(0, 60, 100);
        std::vector<float> out;
        for (int i = 0; i < 64; ++i)
            out = render();
        EXPECT_GT(out.back(), 0.0f);
        EXPECT_FLOAT_EQ(out.front(), out.back()) << "settled";
        return out.back() / amplitudeOfBoth;
    }

    /** The number of frames of the first piece of a block: the piece before the next tick. */
    std::int32_t firstPiece() const
    {
        const std::int32_t period = setup.project.getControlPeriod();
        return std::min(period, blockFrames);
    }

    /** The report's text, or empty when there is none. */
    std::string report()
    {
        std::string text;
        if (!setup.hub.nonFiniteReport.takeReport(text)) text.clear();
        return text;
    }

    EngineTest::EngineSetup setup;
    long allocations = 0;
    Reru::ReruLayer* tested = nullptr;
    Reru::ReruLayer* beside = nullptr;
    SpoilTone* besideTone = nullptr;
};

/** Compares a block with one level before the split and another after it. */
void expectLevels(const std::vector<float>& out, std::int32_t split, float before, float after)
{
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(out[i], static_cast<std::int32_t>(i) < split ? before : after, 1e-6f);
    }
}

TEST(ModuleStopTest, ASoundSourceCostsItsOwnNoteAndOneBlockOfItsLayer)
{
    struct Case
    {
        const char* name;
        bool withSecondSource; // with one source at unit gain, the source adds into the layer's mix
    };
    const Case cases[] = {{"one source", false}, {"two sources", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        SpoilTone* bad = r.addTone(r.tested, std::string("bad") + (c.withSecondSource ? "2" : "1"), 0.5f);
        ASSERT_NE(bad, nullptr);
        const float good = c.withSecondSource ? 0.125f : 0.0f;
        if (c.withSecondSource)
        {
            ASSERT_NE(r.addTone(r.tested, "good", good), nullptr);
        }
        const float unit = r.play(0.5f + good + 0.25f);
        r.report();

        bad->spoilNext = true;
        const std::vector<float> out = r.render();
        EXPECT_EQ(r.allocations, 0);
        // The spoiled piece loses what the source added and what the sources before it added
        // (none here); then the bad source's note has ended and the rest of its layer plays on.
        expectLevels(out, r.firstPiece(), (good + 0.25f) * unit, (good + 0.25f) * unit);
        EXPECT_FALSE(bad->isStoppedForNonFinite()) << "reset at the tick after the spoiled piece";
        const std::string text = r.report();
        EXPECT_NE(text.find("\"@SpoilTone\""), std::string::npos) << text;

        // A new note plays the source again; a second fault is not reported again.
        r.tested->noteOn(0, 62, 100);
        std::vector<float> again = r.render();
        EXPECT_NEAR(again.back(), (0.5f + 2.0f * good + 0.25f) * unit, 1e-6f);
        bad->spoilNext = true;
        r.render();
        EXPECT_EQ(r.report(), "") << "once per load";
    }
}

TEST(ModuleStopTest, APerNoteEffectCostsOneBlockOfItsNoteAndIsPreparedAtTheNextTick)
{
    Rig r;
    ASSERT_NE(r.addTone(r.tested, "source", 0.125f), nullptr);
    auto* effect = dynamic_cast<SpoilEffect*>(r.tested->addEffect("@SpoilNoteFx", "noteFx"));
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(r.tested->voiceEffects.findPlugin("noteFx"), effect);
    effect->add = 0.5f;
    const float unit = r.play(0.125f + 0.5f + 0.25f);
    r.report();

    effect->spoilNext = true;
    const int prepares = effect->prepares;
    const std::vector<float> out = r.render();
    EXPECT_EQ(r.allocations, 0);
    expectLevels(out, r.firstPiece(), 0.25f * unit, (0.125f + 0.5f + 0.25f) * unit);
    EXPECT_GT(effect->prepares, prepares) << "its voices are prepared at the tick";
    EXPECT_FALSE(effect->isStoppedForNonFinite());
    const std::string text = r.report();
    EXPECT_NE(text.find("\"@SpoilNoteFx\""), std::string::npos) << text;
}

TEST(ModuleStopTest, AMainEnvelopeWhoseOutputIsNotFiniteHoldsItsNoteSilentUntilItsReset)
{
    Rig r;
    ASSERT_NE(r.addTone(r.tested, "source", 0.5f), nullptr);
    auto* envelope = dynamic_cast<SpoilEnvelope*>(r.tested->addModulator("@SpoilEnv", "env"));
    ASSERT_NE(envelope, nullptr);
    ASSERT_EQ(r.tested->getMainEnvelope(), envelope);
    const float unit = r.play(0.5f + 0.25f);
    r.report();

    envelope->spoiled = true;
    r.render(); // the level glides towards silence and back, every sample finite
    EXPECT_EQ(r.allocations, 0);
    EXPECT_FALSE(envelope->spoiled) << "its voice was prepared at the tick after the stop";
    EXPECT_FALSE(envelope->isStoppedForNonFinite());
    const std::string text = r.report();
    EXPECT_NE(text.find("\"@SpoilEnv\""), std::string::npos) << text;
    const std::vector<float> out = r.render();
    EXPECT_NEAR(out.back(), 0.75f * unit, 1e-6f) << "the note is heard again";
}

TEST(ModuleStopTest, AChainChildCostsItsOwnShareOfTheChainNotTheChain)
{
    struct Case
    {
        const char* name;
        float mode;
    };
    // Silent layers: what reaches the chain is what the other layer plays.
    const Case cases[] = {{"serial", 1.0f}, {"parallel", 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        r.besideTone->amplitude = 0.0f;
        auto* chain = dynamic_cast<Reru::ParallelEffectChain*>(
            r.setup.instrument->addEffect("@ParallelChain", std::string("chain") + c.name));
        ASSERT_NE(chain, nullptr);
        auto* bad = dynamic_cast<SpoilEffect*>(chain->addEffect("@SpoilFx", ""));
        auto* other = dynamic_cast<RoutingTest::ScaleEffect*>(chain->addEffect("@TestScale", ""));
        ASSERT_NE(bad, nullptr);
        ASSERT_NE(other, nullptr);
        bad->add = 0.5f;
        other->add = 0.25f;
        RoutingTest::setAndApply(chain, Reru::ParallelEffectChain::modeParameter, c.mode);
        for (int i = 0; i < 64; ++i)
            r.render();
        r.report();

        bad->spoilNext = true;
        const int prepares = bad->prepares;
        const std::vector<float> out = r.render();
        EXPECT_EQ(r.allocations, 0);
        // The spoiled child gives silence for its piece; the other child and the chain play on.
        expectLevels(out, r.firstPiece(), 0.25f, 0.75f);
        EXPECT_GT(bad->prepares, prepares);
        EXPECT_FALSE(chain->isStoppedForNonFinite());
        const std::string text = r.report();
        EXPECT_NE(text.find("\"@SpoilFx\""), std::string::npos) << text;
    }
}
} // namespace
