// The delay-line effects in the engine: created by key in the instrument's rack and a layer's,
// from a state and from a script; rendering without allocation, also across a sample-rate change
// between blocks; and a voice pool or a rate change that the memory cannot hold, which leaves the
// module passing audio and saying so instead of ending the process.
#include "tests/modules/effects/EffectRig.h"

#include "tests/engine/ScriptFixture.h"
#include "tests/support/AlertRecorder.h"

#include "modules/effects/GranularShifterEffect.h"
#include "modules/effects/ReruRotarySpeaker.h"
#include "modules/effects/SlowdownEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

// This program's own allocator: it counts the allocations of the calling thread and can refuse
// those above a size, as a machine without the memory for a voice pool would.
namespace
{
thread_local long threadAllocations = 0;
thread_local std::size_t threadBytes = 0;
thread_local std::size_t refuseAbove = static_cast<std::size_t>(-1);

void* allocate(std::size_t size)
{
    ++threadAllocations;
    threadBytes += size;
    if (size > refuseAbove) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

/** Refuses allocations above a size on this thread while it lives. */
struct RefusedAbove
{
    explicit RefusedAbove(std::size_t bytes) { refuseAbove = bytes; }
    ~RefusedAbove() { refuseAbove = static_cast<std::size_t>(-1); }
};
} // namespace

// The replaced operators pair malloc with free, which g++'s mismatch warning cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;

const char* const keys[] = {"@RotarySpeaker", "@GranularShifter", "@Slowdown"};

EffectTest::Stereo tone(std::int32_t frames, std::int64_t start = 0)
{
    EffectTest::Stereo audio(frames);
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(start + i);
        audio.left[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(0.031 * t));
        audio.right[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(0.017 * t));
    }
    return audio;
}

TEST(DelayLineEffects, CreatableByKeyInTheInstrumentAndALayerAndRenderingThere)
{
    EffectTest::EffectRig rig;
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        for (Reru::ReruPlugin* module : {rig.setup.instrument->addEffect(key, ""), layer->addEffect(key, "")})
        {
            auto* effect = dynamic_cast<Reru::DelayLineEffect*>(module);
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(effect->getPluginKey(), key);
            EXPECT_EQ(effect->getNumActiveVoices(), 1);
            EXPECT_EQ(effect->voiceManager.load()->getCapacity(), 1);
        }
    }
    // The instrument's rack runs the three in a row on a block.
    EffectTest::Stereo audio = tone(512);
    {
        Reru::EffectsStack::Reader list(rig.setup.instrument->effects);
        ASSERT_EQ(list.size(), 3u);
        for (Reru::ReruEffect* effect : list)
            EffectTest::process(effect, audio);
    }
    for (float x : audio.left)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(DelayLineEffects, AStateRecreatesThemWithTheirSettingsAndParameters)
{
    EffectTest::EffectRig rig;
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    auto* rotary = rig.add<Reru::ReruRotarySpeaker>("@RotarySpeaker");
    applySettings(rotary, R"({"maxLowSpeedRpm": 500.0})");
    rotary->setParameter(Reru::ReruRotarySpeaker::bottomSpeedParameter, 0.5f);
    auto* shifter = rig.add<Reru::GranularShifterEffect>("@GranularShifter");
    shifter->setParameter(Reru::GranularShifterEffect::delaySizeParameter, 0.25f);
    auto* slowdown = rig.add<Reru::SlowdownEffect>("@Slowdown");
    applySettings(slowdown, R"({"maxLengthSeconds": 2.0, "minPlaybackpeed": 0.1})");
    for (Reru::ReruPlugin* module :
         {static_cast<Reru::ReruPlugin*>(rotary), static_cast<Reru::ReruPlugin*>(shifter)})
        module->controlTick();
    const std::string written = rig.setup.instrument->getState(false);

    EffectTest::EffectRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    Reru::EffectsStack::Reader list(other.setup.instrument->effects);
    ASSERT_EQ(list.size(), 3u);
    auto* rotaryCopy = dynamic_cast<Reru::ReruRotarySpeaker*>(list[0]);
    auto* shifterCopy = dynamic_cast<Reru::GranularShifterEffect*>(list[1]);
    auto* slowdownCopy = dynamic_cast<Reru::SlowdownEffect*>(list[2]);
    ASSERT_TRUE(rotaryCopy != nullptr && shifterCopy != nullptr && slowdownCopy != nullptr);
    EXPECT_EQ(rotaryCopy->rotarySettings.maxLowSpeedRpm, 500.0f);
    EXPECT_EQ(rotaryCopy->getParameter(Reru::ReruRotarySpeaker::bottomSpeedParameter), 0.5f);
    EXPECT_EQ(shifterCopy->getParameter(Reru::GranularShifterEffect::delaySizeParameter), 0.25f);
    EXPECT_EQ(slowdownCopy->slowdownSettings.maxLengthSeconds, 2.0f);
    EXPECT_FLOAT_EQ(slowdownCopy->slowdownSettings.minPlaybackpeed, 0.1f);
    // The voices were built with the settings the state brought.
    auto* voice = EffectTest::activeVoice<Reru::SlowdownEffect::Voice>(slowdownCopy);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->left.size(), 88201u);
}

TEST(DelayLineEffects, ScriptsCreateThemAndSetTheirSettings)
{
    EffectTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var r = instrument.addEffect('@RotarySpeaker', 'leslie', ''); r.pluginName"),
              "RotarySpeaker");
    EXPECT_EQ(script.run("r.settings = '{\"maxUpSpeedRpm\": 420.0}'; JSON.parse(r.settings).maxUpSpeedRpm"),
              "420");
    EXPECT_EQ(script.run("r.getParameterName(9)"), "Horn Frequency");
    EXPECT_EQ(script.run("instrument.addEffect('@GranularShifter', 'octave', '').getParameterName(7)"),
              "4 Taps");
    EXPECT_EQ(script.run("var s = instrument.addEffect('@Slowdown', 'stop', ''); s.getParameterName(6)"),
              "Engaged");
    EXPECT_EQ(script.run("s.settings = '{\"minPlaybackpeed\": 0.5}'; JSON.parse(s.settings).minPlaybackpeed"),
              "0.5");
}

TEST(DelayLineEffects, SteadyRenderingAllocatesNothingAlsoAcrossARateChange)
{
    EffectTest::EffectRig rig;
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    std::vector<Reru::ReruEffect*> effects;
    for (const char* key : keys)
    {
        effects.push_back(dynamic_cast<Reru::ReruEffect*>(rig.setup.instrument->addEffect(key, "")));
        effects.push_back(dynamic_cast<Reru::ReruEffect*>(layer->addEffect(key, "")));
    }
    for (Reru::ReruEffect* effect : effects)
    {
        setAndApply(effect, 5, 0.7f);
        setAndApply(effect, 6, 1.0f); // the slowdown engaged
    }
    EffectTest::Stereo audio = tone(256);
    std::int64_t t = 0;
    const auto render = [&](int blocks)
    {
        for (int block = 0; block < blocks; ++block, t += 256)
        {
            for (std::size_t i = 0; i < 256; ++i)
            {
                const double x = static_cast<double>(t) + static_cast<double>(i);
                audio.left[i] = static_cast<float>(0.4 * std::sin(0.031 * x));
                audio.right[i] = static_cast<float>(0.4 * std::sin(0.017 * x));
            }
            for (Reru::ReruEffect* effect : effects)
                EffectTest::process(effect, audio);
        }
    };
    for (float rate : {44100.0f, 96000.0f, 22050.0f})
    {
        SCOPED_TRACE(rate);
        // The buffers are sized at prepare time, between blocks.
        rig.setup.hub.sampleRate = rate;
        rig.setup.instrument->setSampleRate(rate);
        render(2);
        const long before = threadAllocations;
        render(64);
        EXPECT_EQ(threadAllocations - before, 0);
        EXPECT_TRUE(std::isfinite(audio.left[255]));
    }
}

TEST(DelayLineEffects, AVoicePoolThatCannotBeAllocatedLeavesTheModulePassingAudio)
{
    EffectTest::EffectRig rig;
    TestSupport::AlertRecorder alerts;
    const char* const names[] = {"RotarySpeaker", "GranularShifter", "Slowdown"};
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(keys[k]);
        alerts.clear();
        auto* effect = dynamic_cast<Reru::ReruEffect*>(rig.setup.instrument->addEffect(keys[k], ""));
        ASSERT_NE(effect, nullptr);
        {
            // One voice per pooled note, on a machine that refuses every buffer above 4000
            // bytes (the rotary speaker's fixed lines take 7 KB at 44.1 kHz).
            RefusedAbove refused(4000);
            effect->changeProcessingLevel(0);
        }
        EXPECT_EQ(effect->voiceManager.load(), nullptr);
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_EQ(alerts.alerts()[0].title, "Error");
        EXPECT_EQ(alerts.alerts()[0].text.rfind(std::string(names[k]) + ": there is not enough memory", 0),
                  0u)
            << alerts.alerts()[0].text;
        EffectTest::Stereo audio = tone(512);
        const EffectTest::Stereo input = audio;
        EffectTest::process(effect, audio);
        EXPECT_EQ(audio.left, input.left);
        // Back to one voice, memory permitting, the effect works again.
        effect->changeProcessingLevel(1);
        EXPECT_EQ(effect->getNumActiveVoices(), 1);
    }
}

TEST(DelayLineEffects, ARateChangeThatCannotBeAllocatedKeepsTheOldBuffers)
{
    EffectTest::EffectRig rig;
    TestSupport::AlertRecorder alerts;
    auto* slowdown = rig.add<Reru::SlowdownEffect>("@Slowdown");
    auto* rotary = rig.add<Reru::ReruRotarySpeaker>("@RotarySpeaker");
    auto* shifter = rig.add<Reru::GranularShifterEffect>("@GranularShifter");
    {
        RefusedAbove refused(4000);
        rig.setup.hub.sampleRate = 96000.0f;
        rig.setup.instrument->setSampleRate(96000.0f);
    }
    EXPECT_EQ(alerts.count(), 3u);
    EXPECT_EQ(EffectTest::activeVoice<Reru::SlowdownEffect::Voice>(slowdown)->left.size(), 882001u);
    EXPECT_EQ(EffectTest::activeVoice<Reru::SlowdownEffect::Voice>(slowdown)->right.size(), 882001u);
    EXPECT_EQ(EffectTest::activeVoice<Reru::ReruRotarySpeaker::Voice>(rotary)->lowSecond.length(), 1148);
    // Its delays stay those of the rate its lines were sized for, which the lines reach.
    EXPECT_EQ(EffectTest::activeVoice<Reru::ReruRotarySpeaker::Voice>(rotary)->sampleRate, 44100.0f);
    EXPECT_EQ(EffectTest::activeVoice<Reru::GranularShifterEffect::Voice>(shifter)->ring.size(), 44100u);
    EffectTest::Stereo audio = tone(4096);
    setAndApply(slowdown, Reru::SlowdownEffect::engagedParameter, 1.0f);
    for (Reru::ReruEffect* effect :
         {static_cast<Reru::ReruEffect*>(slowdown), static_cast<Reru::ReruEffect*>(rotary),
          static_cast<Reru::ReruEffect*>(shifter)})
        EffectTest::process(effect, audio);
    for (float x : audio.left)
        ASSERT_TRUE(std::isfinite(x));
}
} // namespace

namespace
{
// What each voice of the three holds, from their stated buffers at the rate fs: the slowdown
// records both channels for "maxLengthSeconds" (20 s by default), the rotary speaker has two
// short lines (40 and 35 ms) and four Doppler lines as long as their longest delays (4, 4.6, 21
// and 26 ms), the granular shifter one second of stereo frames. A quarter more covers rounding
// of line lengths and the voice objects themselves.
double statedVoiceBytes(const std::string& key, double fs)
{
    if (key == "@Slowdown") return 2.0 * (fs * 20.0 + 1.0) * sizeof(float);
    if (key == "@RotarySpeaker") return (0.075 + 0.0556) * fs * sizeof(float);
    return fs * 2.0 * sizeof(float);
}
} // namespace

TEST(DelayLineEffects, ALayerEffectHoldsBuffersForTheLayersPolyphonyNotTheWholePool)
{
    EffectTest::EffectRig rig;
    const double fs = rig.setup.instrument->getSampleRate();
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
        layer->layerSettings.polyphony = 64;
        auto* effect = dynamic_cast<Reru::DelayLineEffect*>(layer->addEffect(key, ""));
        ASSERT_NE(effect, nullptr);
        const std::size_t before = threadBytes;
        effect->changeProcessingLevel(0);
        const double taken = static_cast<double>(threadBytes - before);
        ASSERT_NE(effect->voiceManager.load(), nullptr);
        EXPECT_EQ(effect->voiceManager.load()->getCapacity(), 64);
        EXPECT_LE(taken, 64.0 * statedVoiceBytes(key, fs) * 1.25) << taken / 1e6 << " MB";
        EXPECT_GE(taken, 64.0 * statedVoiceBytes(key, fs) * 0.9) << taken / 1e6 << " MB";

        // The layer going to 4 voices takes the effect's pool with it, on the message thread.
        layer->layerSettings.polyphony = 4;
        layer->applyPolyphony(4);
        ASSERT_NE(effect->voiceManager.load(), nullptr);
        EXPECT_EQ(effect->voiceManager.load()->getCapacity(), 4);
    }
}
