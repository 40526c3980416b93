#pragma once

#include "engine/modules/ReruPlugin.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace EngineTest
{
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
} // namespace EngineTest
