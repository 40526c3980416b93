#pragma once

#include "tests/engine/EngineFixture.h"

#include "engine/effects/ReruEffect.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/EffectModules.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace EffectTest
{
/** Registers the engine's own effects before the engine fixture registers its test types (the
    fixture's stand-in "@Gain" must not take the key first). */
struct Registered
{
    Registered() { Reru::registerEffectModules(); }
};

/** Two channels of frames samples. */
struct Stereo
{
    explicit Stereo(std::int32_t frames, float value = 0.0f)
        : left(static_cast<std::size_t>(frames), value), right(static_cast<std::size_t>(frames), value)
    {
    }
    float** channels()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
    std::int32_t frames() const { return static_cast<std::int32_t>(left.size()); }
    std::vector<float> left, right;
    float* pointers[2] = {nullptr, nullptr};
};

/** An instrument whose global effect rack the tests fill by type key. */
struct EffectRig
{
    template <class T = Reru::ReruEffect> T* add(const std::string& key)
    {
        return dynamic_cast<T*>(setup.instrument->addEffect(key, ""));
    }

    Registered registered;
    EngineTest::EngineSetup setup;
};

/** Sets a module parameter and lets a control tick hand it to the voices. */
inline void setAndApply(Reru::ReruPlugin* module, std::int32_t index, float value)
{
    module->setParameter(index, value);
    module->controlTick();
}

/** Reads a settings object from JSON text and tells the module's voices. */
inline void applySettings(Reru::ReruPlugin* module, const std::string& text)
{
    picojson::value value;
    picojson::parse(value, text);
    module->settings->readFromJson(value);
    module->notifySettingsChanged();
}

/** Runs the effect in place, as a rack does. */
inline void process(Reru::ReruEffect* effect, Stereo& audio)
{
    effect->processReplacing(audio.channels(), audio.channels(), 0, audio.frames());
}

/** The first active voice of the module, cast to its voice type. */
template <class V> V* activeVoice(Reru::ReruPlugin* module)
{
    Vuvazi::IVoiceManager* manager = module->voiceManager.load();
    return manager != nullptr ? dynamic_cast<V*>(manager->getActiveVoice(0)) : nullptr;
}
} // namespace EffectTest
