#include "tests/engine/EngineFixture.h"

#include "engine/modules/MacroVoice.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// An effect's control tick may pass over the module's own tick when that would change nothing.
// Two identical effects are brought to the same states; one ticks as an effect, the other through
// the module's own tick: whatever the state, both must end alike (the voices' parameter values
// and what reached the voices, the stop for a value that is not finite, the bypass).
namespace
{
using Reru::ReruEffect;

/** An effect whose voice passes its input and counts what reaches it. */
class CountingEffect : public ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            for (int c = 0; c < 2; ++c)
                if (inputs[c] != outputs[c])
                    std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * std::size_t(frames));
            return true;
        }
        void prepare() override { ++prepared; }
        void tempoChanged(float) override { ++tempoChanges; }
        void tempoSyncChanged(bool) override { ++tempoSyncChanges; }

        int prepared = 0;
        int tempoChanges = 0;
        int tempoSyncChanges = 0;
    };

    static inline const Reru::ReruPluginInfo info{"@CountTick", "Count", "", 1u << 4, 0, 1.0f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    Voice* voice()
    {
        VoiceManagerUse use(*this);
        return use.manager != nullptr ? static_cast<Voice*>(use.manager->getLastActiveVoice()) : nullptr;
    }
    /** The module's own tick, without the effect's look ahead. */
    void fullControlTick() { ReruPlugin::controlTick(); }
};

class EffectControlTickTest : public ::testing::Test
{
protected:
    CountingEffect* makeEffect()
    {
        auto* effect = new CountingEffect(setup.instrument.get(), "");
        effect->start();
        effect->setProcessingLevel(1);
        effect->rebuildVoices(false, true);
        return effect;
    }

    EngineTest::EngineSetup setup{"{}", false};
};

enum class Step
{
    nothing,
    parameterChange,
    tempoSync,
    bypass,
    bypassAndChange,
    nonFinite,
};

void bringTo(CountingEffect& effect, Step step, int round)
{
    const float value = 0.1f + 0.01f * static_cast<float>(round);
    switch (step)
    {
    case Step::nothing:
        break;
    case Step::parameterChange:
        effect.setParameter(3, value);
        break;
    case Step::tempoSync:
        effect.setParameter(1, round % 2 == 0 ? 1.0f : 0.0f);
        break;
    case Step::bypass:
        effect.setBypassed(round % 2 == 0);
        break;
    case Step::bypassAndChange:
        effect.setBypassed(true);
        effect.setParameter(3, value);
        break;
    case Step::nonFinite:
    {
        std::vector<float> left(16, 0.25f), right(16, 0.25f);
        left[5] = std::numeric_limits<float>::quiet_NaN();
        float* buffers[2] = {left.data(), right.data()};
        effect.processInRack(buffers, 0, 16);
        break;
    }
    }
}

TEST_F(EffectControlTickTest, AnEffectsTickEndsAsTheModulesOwnTickWhateverWasWaiting)
{
    const Step steps[] = {Step::nothing, Step::parameterChange, Step::tempoSync,
                          Step::bypass,  Step::bypassAndChange, Step::nonFinite};
    CountingEffect* quick = makeEffect();
    CountingEffect* full = makeEffect();
    ASSERT_NE(quick->voice(), nullptr);
    ASSERT_NE(full->voice(), nullptr);
    int round = 0;
    // Every step after every other, each pair twice in a row (the second tick mostly finds
    // nothing to do).
    for (const Step before : steps)
        for (const Step step : steps)
            for (int twice = 0; twice < 2; ++twice, ++round)
            {
                SCOPED_TRACE(testing::Message() << "round " << round << " step " << static_cast<int>(step)
                                                << " after " << static_cast<int>(before));
                for (CountingEffect* effect : {quick, full})
                {
                    bringTo(*effect, before, round);
                    bringTo(*effect, step, round);
                }
                const bool stoppedBefore = quick->isStoppedForNonFinite();
                EXPECT_EQ(stoppedBefore, full->isStoppedForNonFinite());
                quick->controlTick();
                full->fullControlTick();

                EXPECT_EQ(quick->isStoppedForNonFinite(), full->isStoppedForNonFinite());
                EXPECT_EQ(quick->isBypassed(), full->isBypassed());
                EXPECT_EQ(quick->hasParameterChangesPending(), full->hasParameterChangesPending());
                EXPECT_EQ(quick->isTempoSyncOn(), full->isTempoSyncOn());
                CountingEffect::Voice* a = quick->voice();
                CountingEffect::Voice* b = full->voice();
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(a->prepared, b->prepared);
                EXPECT_EQ(a->tempoChanges, b->tempoChanges);
                EXPECT_EQ(a->tempoSyncChanges, b->tempoSyncChanges);
                for (std::int32_t i = 0; i < quick->getNumParameters(); ++i)
                {
                    const auto slot = static_cast<std::size_t>(i);
                    EXPECT_EQ(quick->getParameter(i), full->getParameter(i)) << i;
                    EXPECT_EQ(a->modulations[slot], b->modulations[slot]) << i;
                }
                // A stop is undone at the tick.
                if (stoppedBefore) EXPECT_FALSE(quick->isStoppedForNonFinite());
            }
    // What was waiting reached the voice, and a stop was undone with the voice made ready again.
    quick->setBypassed(false);
    quick->setParameter(3, 0.77f);
    quick->controlTick();
    EXPECT_EQ(quick->voice()->modulations[3], 0.77f);
    EXPECT_GT(quick->voice()->prepared, 0);
    EXPECT_GT(quick->voice()->tempoSyncChanges, 0);
    quick->destroy();
    full->destroy();
}
/** An effect whose voice is a macro voice: its update also serves its children, so it counts. */
class MacroEffect : public ReruEffect
{
public:
    class Voice : public Reru::MacroVoice<Reru::ReruPlugin::ReruVoice>
    {
    public:
        using MacroVoice::MacroVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
        Reru::LayerPlayState* getLayerState() override { return nullptr; }
        void updateModulations() override
        {
            ++updates;
            MacroVoice::updateModulations();
        }
        int updates = 0;
    };

    static inline const Reru::ReruPluginInfo info{"@MacroTick", "Macro", "", 1u << 4, 0, 1.0f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

// With nothing waiting, a plain voice's update would return at once, so its tick may be passed
// over; a macro voice's update also serves its children, so every tick still reaches it.
TEST_F(EffectControlTickTest, AMacroVoiceIsUpdatedAtEveryQuietTick)
{
    auto* effect = new MacroEffect(setup.instrument.get(), "");
    effect->start();
    effect->setProcessingLevel(1);
    effect->rebuildVoices(false, true);
    MacroEffect::Voice* voice = nullptr;
    {
        Reru::ReruPlugin::VoiceManagerUse use(*effect);
        ASSERT_NE(use.manager, nullptr);
        voice = static_cast<MacroEffect::Voice*>(use.manager->getLastActiveVoice());
    }
    ASSERT_NE(voice, nullptr);
    const int before = voice->updates;
    for (int tick = 0; tick < 5; ++tick)
        effect->controlTick();
    EXPECT_EQ(voice->updates, before + 5);
    effect->destroy();
}
} // namespace
