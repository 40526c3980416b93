#pragma once

#include "AudioPathFixture.h"
#include "EngineFixture.h"
#include "ModuleControl.h"

#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/NamedInputEffect.h"
#include "engine/effects/NamedInputMixerEffect.h"
#include "engine/effects/NamedOutputEffect.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/effects/RoutingModules.h"
#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RoutingTest
{
/** An effect whose voice writes input × factor + add into its outputs. */
class ScaleEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            auto* effect = static_cast<ScaleEffect*>(module);
            ++effect->renders;
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < frames; ++i)
                    outputs[c][offset + i] = inputs[c][offset + i] * effect->factor + effect->add;
            return true;
        }
    };

    static inline const Reru::ReruPluginInfo info{"@TestScale", "Scale", "", EngineTest::bothLevels, 0, 0.1f};

    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }

    float factor = 1.0f;
    float add = 0.0f;
    std::int64_t renders = 0;
};

/** The same voice under a type record that says the effect produces no output of its own. */
class MeterEffect : public ScaleEffect
{
public:
    static inline const Reru::ReruPluginInfo info{"@TestMeter", "Meter", "", EngineTest::bothLevels | 512u, 0,
                                                  0.1f};
    using ScaleEffect::ScaleEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
};

/** A master-rack source: adds a value that rises by step per sample of the block. */
class RampSource : public EngineTest::TestEffect
{
public:
    RampSource(Reru::ReruInstrument* owner, const std::string& uid, float base, float slope)
        : TestModule(owner, uid, {"@Ramp", "Ramp", "", EngineTest::bothLevels, 0, 0.1f}, 3), base(base),
          slope(slope)
    {
    }
    void processReplacing(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float x = base + slope * static_cast<float>(offset + i);
            outputs[0][offset + i] += x;
            outputs[1][offset + i] += x;
        }
    }
    float base;
    float slope;
};

inline void registerRoutingTestModules()
{
    EngineTest::registerTestModules();
    // The routing types come with the registry's records and the engine's routing registration;
    // the test types after them.
    Reru::registerRoutingModules();
    auto& effects = ::getEffectFactory().getRegistry();
    effects.registerCreator("@TestScale", &Reru::makeModule<ScaleEffect, Reru::ReruEffect>,
                            &ScaleEffect::info);
    effects.registerCreator("@TestMeter", &Reru::makeModule<MeterEffect, Reru::ReruEffect>,
                            &MeterEffect::info);
}

using EngineTest::applySettings;
using EngineTest::setAndApply;

inline picojson::object parseObject(const std::string& text)
{
    picojson::value value;
    picojson::parse(value, text);
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object();
}

/** The voice at index i of the module's manager, cast to the module's voice type. */
template <class V> V* activeVoice(Reru::ReruPlugin* module, std::int32_t i = 0)
{
    Vuvazi::IVoiceManager* manager = module->voiceManager.load();
    return manager != nullptr ? dynamic_cast<V*>(manager->getActiveVoice(i)) : nullptr;
}

/** Renders effects in list order in place, as a rack does (bypassed ones skipped). */
inline void renderInPlace(const std::vector<Reru::ReruEffect*>& rack, AudioPathTest::Stereo& audio)
{
    float** channels = audio.channels();
    const auto frames = static_cast<std::int32_t>(audio.left.size());
    for (Reru::ReruEffect* effect : rack)
        if (!effect->isBypassed()) effect->processReplacing(channels, channels, 0, frames);
}

/** An instrument (primary unless asked) whose master effects the tests build. */
struct Routing
{
    explicit Routing(const std::string& description = "{}", bool primary = true) : setup(description, primary)
    {
        registerRoutingTestModules();
    }

    template <class T = Reru::ReruPlugin> T* addEffect(const std::string& key, const std::string& uid = "")
    {
        return dynamic_cast<T*>(setup.instrument->addEffect(key, uid));
    }
    /** Removes the module through the engine's request, as the editor does. */
    void requestRemoval(const std::string& uid)
    {
        setup.instrument->getEvents()->moduleRemovalRequested.fire(uid);
    }

    EngineTest::EngineSetup setup;
};
} // namespace RoutingTest
