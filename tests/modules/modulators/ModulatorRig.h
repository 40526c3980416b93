#pragma once

#include "tests/engine/EngineFixture.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ReruModulator.h"
#include "framework/modules/VoiceManager.h"
#include "modules/modulators/ModulatorModules.h"

#include <picojson.h>

#include <string>

namespace ModulatorTest
{
/** Registers the modulator folder before the engine fixture registers its test types. */
struct Registered
{
    Registered() { Reru::registerModulatorModules(); }
};

/** An instrument with one layer whose modulator rack the tests fill by type key. */
struct ModulatorRig
{
    template <class T> T* add(const std::string& key)
    {
        return dynamic_cast<T*>(layer->addModulator(key, ""));
    }

    Registered registered;
    EngineTest::EngineSetup setup;
    Reru::ReruLayer* layer = setup.instrument->addLayer();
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

/** The active voice i of the module, cast to its voice type. */
template <class V> V* activeVoice(Reru::ReruPlugin* module, std::int32_t i = 0)
{
    Vuvazi::IVoiceManager* manager = module->voiceManager.load();
    return manager != nullptr && i < manager->getNumActiveVoices()
               ? dynamic_cast<V*>(manager->getActiveVoice(i))
               : nullptr;
}
} // namespace ModulatorTest
