// plume-sanitize: thread
#include "tests/engine/EngineFixture.h"

#include "engine/modules/RackState.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using Reru::ReruEffect;

/** An effect whose wet signal is silence, so the output is dry × (1 − dry/wet). */
class MuteEffect : public ReruEffect
{
public:
    class Voice : public ReruEffect::VoiceWithDryWetDezipper<Reru::ReruPlugin::ReruVoice>
    {
    public:
        using VoiceWithDryWetDezipper::VoiceWithDryWetDezipper;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* effect = static_cast<MuteEffect*>(module);
            // Taken before the loop because the block's samples advance the smoother. A block that
            // begins with a ramp in progress must be closed with endBlock, which is where the
            // smoother may snap to its target.
            const bool wasSettled = dryWet.settled;
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const float fade = effect->bypassFade.next();
                // The fade gain is squared, so half the fade leaves a quarter of the wet share.
                const float g = dryWet.next() * fade * fade;
                // With g at 1 the output is silent and with g at 0 it equals the input. Each
                // sample is read before the same index is written, so input and output may be the
                // same buffers.
                for (int c = 0; c < 2; ++c)
                    outputs[c][offset + i] = inputs[c][offset + i] * (1.0f - g);
            }
            if (!wasSettled) dryWet.endBlock();
            // The voice itself completes the bypass once the fade has reached zero. The call
            // arrives while the effect is still fading out, and such a second request takes effect
            // at once.
            if (effect->bypassFade.remaining == 0 && effect->bypassFade.target == 0.0f)
                effect->setBypassed(true);
            return true;
        }
    };

    static inline const Reru::ReruPluginInfo info{"@Mute", "Mute", "", 1u << 4, 0, 1.0f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    bool supportsBypassFade() override { return fades; }
    // Cleared by a test to get the path where bypassing happens without a fade.
    bool fades = true;
};

/** A block voice that passes its input on: the output is the input one block later. */
class DelayBlockVoice : public ReruEffect::EffectVoiceWithLatency
{
public:
    using EffectVoiceWithLatency::EffectVoiceWithLatency;
    // Copies without any delay of its own, so the lag seen at the output comes entirely from the
    // block buffering in the base class.
    bool processBlock(float** inputs, float** outputs, std::int32_t frames) override
    {
        for (int c = 0; c < 2; ++c)
            std::copy(inputs[c], inputs[c] + frames, outputs[c]);
        return true;
    }
};

class ReruEffectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::getEffectFactory().getRegistry().registerCreator("@Mute", &Reru::makeModule<MuteEffect, ReruEffect>,
                                                           &MuteEffect::info);
    }
    // Returns an effect ready to render, with its voices built for level 1. It is not put in a
    // rack, so the caller must end it with destroy().
    MuteEffect* makeEffect()
    {
        auto* effect = new MuteEffect(setup.instrument.get(), "");
        effect->start();
        effect->setProcessingLevel(1);
        effect->rebuildVoices(false, true);
        return effect;
    }

    EngineTest::EngineSetup setup{"{}", false};
};

TEST_F(ReruEffectTest, HasTheFiveBaseParameters)
{
    MuteEffect* effect = makeEffect();
    EXPECT_EQ(effect->getNumParameters(), 5);
    EXPECT_EQ(effect->getParameterName(3), "Dry/Wet");
    EXPECT_EQ(effect->getParameterName(4), "unused");
    // The default of 1 is fully wet, so a new effect is heard without further settings.
    EXPECT_FLOAT_EQ(effect->getParameterDefault(3), 1.0f);
    EXPECT_FLOAT_EQ(effect->getParameterDefault(4), 0.0f);
    EXPECT_EQ(effect->getParameterDisplay(3, 0.25f), "25 %");
    EXPECT_EQ(effect->getNumInputs(), 2);
    effect->destroy();
}

TEST_F(ReruEffectTest, DryWetSettlesWithinTheThresholdThenSnaps)
{
    ReruEffect::DryWetSmoother smoother;
    // With 0.5 the remaining distance halves on each sample, which keeps the expected block count
    // easy to work out.
    smoother.coefficient = 0.5f;
    smoother.jumpTo(0.0f);
    smoother.setTarget(1.0f);
    EXPECT_FLOAT_EQ(smoother.threshold, 0.002f);
    EXPECT_FALSE(smoother.settled);
    int blocks = 0;
    // The upper bound ends the loop if the smoother never settles, so that the test fails instead
    // of hanging.
    while (!smoother.settled && blocks < 100)
    {
        float last = 0.0f;
        for (int i = 0; i < 4; ++i)
            last = smoother.next();
        // Even the last sample of a block stays short of the target: the snap belongs to endBlock
        // and not to next.
        EXPECT_LT(last, 1.0f);
        smoother.endBlock();
        ++blocks;
    }
    // 0.5^n falls below 0.002 after 9 samples: the third block of 4 ends settled.
    EXPECT_EQ(blocks, 3);
    // An exact comparison is right here, because settling sets the value to the target instead of
    // merely approaching it.
    EXPECT_EQ(smoother.current, 1.0f);
}

TEST_F(ReruEffectTest, ANewNoteStartsAtTheDryWetValueWithoutARamp)
{
    MuteEffect* effect = makeEffect();
    {
        // The inner scope ends this use of the voice manager before the effect is destroyed.
        Vuvazi::InternalSynth::VoiceManagerUse use(*effect);
        auto* voice = static_cast<MuteEffect::Voice*>(use.manager->getActiveVoice(0));
        ASSERT_NE(voice, nullptr);
        // Makes a ramp visible: after a single smoothed sample the value could not yet be 0.25.
        voice->dryWet.coefficient = 0.9f;
        voice->setParameter(3, 0.25f);
        EXPECT_FALSE(voice->dryWet.settled);
        // The note start drops the ramp that the parameter change began and goes straight to the
        // target, so the first sample already has the new mix.
        voice->noteOn(0, 60, 100);
        EXPECT_TRUE(voice->dryWet.settled);
        EXPECT_FLOAT_EQ(voice->dryWet.next(), 0.25f);
    }
    effect->destroy();
}

TEST_F(ReruEffectTest, AFadingEffectFadesItsWetShareOverAFifthOfASecond)
{
    MuteEffect* effect = makeEffect();
    // A fifth of a second at 44100 Hz is 0.2 × 44100 = 8820 samples.
    ASSERT_EQ(effect->bypassFade.length, 8820);
    effect->setBypassed(true);
    // While the fade runs the effect must not count as bypassed, since its voice still has to
    // render the fade.
    EXPECT_FALSE(effect->isBypassed());
    std::vector<float> left(8820, 1.0f);
    std::vector<float> right(8820, 1.0f);
    // The same buffers serve as input and output. The second call starts at 4410, where the
    // samples are still the original 1.0.
    float* io[2] = {left.data(), right.data()};
    effect->processReplacing(io, io, 0, 4410);
    // Halfway the fade gain is 0.5: the wet share is 0.5² = 0.25 of the muted signal.
    EXPECT_NEAR(left[4409], 0.75f, 1e-3f);
    EXPECT_FALSE(effect->isBypassed());
    effect->processReplacing(io, io, 4410, 4410);
    EXPECT_NEAR(left[8819], 1.0f, 1e-6f);
    // The voice completed the bypass at the end of the block in which the fade reached zero.
    EXPECT_TRUE(effect->isBypassed());
    effect->destroy();
}

TEST_F(ReruEffectTest, ASecondBypassUnBypassAndStateLoadsAreImmediate)
{
    struct Case
    {
        const char* name;
        bool fades;
        bool loading;
        bool twice;
        bool bypassedAfter;
    };
    // Only the first case is still fading afterwards. A second request cuts the fade short, and a
    // state load or an effect without fade support skips it.
    const Case cases[] = {
        {"fading, once", true, false, false, false},
        {"fading, twice", true, false, true, true},
        {"fading, during a state load", true, true, false, true},
        {"no fade support", false, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MuteEffect* effect = makeEffect();
        effect->fades = c.fades;
        // This flag stands for a state load in progress.
        setup.instrument->inPlaceListEdits = c.loading;
        effect->setBypassed(true);
        if (c.twice) effect->setBypassed(true);
        EXPECT_EQ(effect->isBypassed(), c.bypassedAfter);
        // The instrument is shared by all cases, so the flag must not carry over into the next
        // one.
        setup.instrument->inPlaceListEdits = false;
        effect->destroy();
    }
    MuteEffect* effect = makeEffect();
    effect->setBypassed(true);
    // Takes one step down, so the gain lies just below 1 when the bypass is withdrawn.
    effect->bypassFade.next();
    const float reached = effect->bypassFade.gain;
    effect->setBypassed(false);
    EXPECT_FALSE(effect->isBypassed());
    // Switching back on starts a fade of full length from the gain reached so far, not from zero
    // or one, which avoids a jump in level.
    EXPECT_EQ(effect->bypassFade.remaining, effect->bypassFade.length);
    // The way back is linear: each sample adds one 8820th of the distance that was left.
    EXPECT_FLOAT_EQ(effect->bypassFade.next(), reached + (1.0f - reached) / 8820.0f);
    effect->destroy();
}

TEST_F(ReruEffectTest, ABlockVoiceUsesTheLargestPowerOfTwoAndLagsByOneBlock)
{
    MuteEffect* effect = makeEffect();
    DelayBlockVoice voice(effect);
    // 512 is the largest power of two that fits into 1000, as 1024 would exceed it.
    voice.setBlockSize(1000);
    EXPECT_EQ(voice.getBlockSize(), 512);
    // The voice is built by hand, so its dry/wet value is set here. At 1 only the processed signal
    // is heard.
    voice.modulations[3] = 1.0f;
    std::vector<float> in(1024);
    // Each sample holds its position plus one, so an output value tells which input it came from,
    // and 0 can only be the initial silence.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i + 1);
    // Filled with -1 so that a sample the voice never wrote would stand out.
    std::vector<float> out(1024, -1.0f);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out.data()};
    // Calls of 100 frames do not divide 512, so the call at 500 crosses a block boundary. The last
    // call, at 1000, has just 24 frames.
    for (int offset = 0; offset < 1024; offset += 100)
        voice.render(inputs, outputs, offset, std::min(100, 1024 - offset));
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(out[512], 1.0f);
    // Output 1023 lies 512 samples behind, at input 511, whose value is 512.
    EXPECT_EQ(out[1023], 512.0f);
    effect->destroy();
}

// ---------------------------------------------------------------------------------------------
// The effect rack

TEST_F(ReruEffectTest, RackCreatesByKeyWithTheLevelItsTypeAllows)
{
    Reru::EffectsStack rack(setup.instrument->getOwner(), setup.instrument.get(), nullptr);
    ReruEffect* single = rack.makePlugin("@Mute", "");
    ReruEffect* perNote = rack.makePlugin("@PerNote", "");
    ASSERT_NE(single, nullptr);
    ASSERT_NE(perNote, nullptr);
    EXPECT_EQ(single->getCurrentProcessingLevel(), 1);
    EXPECT_EQ(perNote->getCurrentProcessingLevel(), 0);
    EXPECT_EQ(rack.makePlugin("@NoSuchEffect", ""), nullptr);
    // makePlugin only creates the module and does not insert it, so the test has to destroy both
    // itself.
    EXPECT_EQ(rack.size(), 0u);
    single->destroy();
    perNote->destroy();
}

TEST_F(ReruEffectTest, RackStateIsWrittenAsAnObjectAndReadInBothForms)
{
    Reru::EffectsStack rack(setup.instrument->getOwner(), setup.instrument.get(), nullptr);
    rack.addPlugin("@Mute", "fx1");
    rack.addPlugin("@Gain", "fx2");
    picojson::value state;
    Reru::writeEffectsRackState(rack, state);
    ASSERT_TRUE(state.is<picojson::object>());
    // A copy, so the bare form stays usable apart from the object it came from.
    const picojson::value modules = state.get("a");
    ASSERT_TRUE(modules.is<picojson::array>());
    EXPECT_EQ(modules.get<picojson::array>().size(), 2u);

    for (bool bare : {false, true})
    {
        SCOPED_TRACE(bare);
        Reru::EffectsStack copy(setup.instrument->getOwner(), setup.instrument.get(), nullptr);
        picojson::value input = bare ? modules : state;
        // The first rack still holds the uids: read into a rack whose modules take new ones.
        rack.removeAllPlugins();
        ASSERT_TRUE(Reru::readEffectsRackState(copy, input));
        ASSERT_EQ(copy.size(), 2u);
        // Finding the modules under their old uids also shows that none was renamed.
        EXPECT_NE(copy.findPlugin("fx1"), nullptr);
        EXPECT_EQ(copy.findPlugin("fx2")->getPluginKey(), "@Gain");
        // Releases the uids for the second pass.
        copy.removeAllPlugins();
    }
    Reru::EffectsStack untouched(setup.instrument->getOwner(), setup.instrument.get(), nullptr);
    untouched.addPlugin("@Mute", "keep");
    picojson::value wrong(std::string("text"));
    EXPECT_FALSE(Reru::readEffectsRackState(untouched, wrong));
    EXPECT_EQ(untouched.size(), 1u);
    untouched.removeAllPlugins();
}

TEST_F(ReruEffectTest, DestroyingARackWaitsForItsWalker)
{
    // Allocated by hand so that another thread can run the destructor at a chosen moment.
    auto* rack = new Reru::EffectsStack(setup.instrument->getOwner(), setup.instrument.get(), nullptr);
    std::atomic<bool> walking{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    std::thread walker(
        [&]
        {
            // The rack counts as being walked for as long as this reader exists, which is until
            // the thread function returns.
            Reru::EffectsStack::Reader reader(*rack);
            walking = true;
            while (!release.load())
                Vuvazi::spinPause();
        });
    // The deletion may start only once the reader exists. Otherwise the walker could open it on a
    // rack already destroyed.
    while (!walking.load())
        Vuvazi::spinPause();
    std::thread destroyer(
        [&]
        {
            delete rack;
            destroyed = true;
        });
    // Gives the destructor plenty of time to return too early. It must still be waiting at each
    // look.
    for (int i = 0; i < 100000; ++i)
    {
        ASSERT_FALSE(destroyed.load());
        Vuvazi::spinPause();
    }
    // Lets the walker leave and drop its reader, which is what the waiting destructor needs to
    // finish.
    release = true;
    walker.join();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}
} // namespace
