/*
 * Answers the engine's reads of a project: description lookups fall back to the caller's default
 * when no description is held, and the control period is at least 1 when read through its getter.
 */
#include "engine/ReruProject.h"

#include "framework/PluginDescription.h"

#include <algorithm>

namespace Reru
{
ReruProject::ReruProject(PluginEvents* events, const Vuvazi::PluginDescription* description)
    : events(events), description(description)
{
    // Without a description the period stays at the 128 that Settings gives it.
    if (description != nullptr) settings.controlPeriod = description->getModulatorsRate();
}

ReruProject::~ReruProject() = default;

int ReruProject::getDescriptionInt(const std::string& key, int defaultValue) const
{
    return description != nullptr ? description->getInt(key, defaultValue) : defaultValue;
}

bool ReruProject::getDescriptionBool(const std::string& key, bool defaultValue) const
{
    return description != nullptr ? description->getBool(key, defaultValue) : defaultValue;
}

std::int32_t ReruProject::getControlPeriod() const
{
    // A period of 0 or less would stall the control ticks and divide by zero in the reciprocal.
    return std::max<std::int32_t>(settings.controlPeriod, 1);
}

float ReruProject::getInverseControlPeriod() const
{
    // Goes through the clamped getter: a period of 128 gives 0.0078125.
    return 1.0f / static_cast<float>(getControlPeriod());
}
} // namespace Reru
