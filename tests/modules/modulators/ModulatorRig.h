#pragma once

#include "tests/engine/EngineFixture.h"
#include "tests/engine/ModuleControl.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ReruModulator.h"
#include "framework/modules/VoiceManager.h"
#include "modules/modulators/ModulatorModules.h"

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

using EngineTest::applySettings;
using EngineTest::setAndApply;

/** The active voice i of the module, cast to its voice type. */
template <class V> V* activeVoice(Reru::ReruPlugin* module, std::int32_t i = 0)
{
    Vuvazi::IVoiceManager* manager = module->voiceManager.load();
    return manager != nullptr && i < manager->getNumActiveVoices()
               ? dynamic_cast<V*>(manager->getActiveVoice(i))
               : nullptr;
}
} // namespace ModulatorTest
