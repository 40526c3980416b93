#pragma once

#include "framework/state/ParametersDescription.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Vuvazi
{
/** A host parameter list held as entries by host index, with the host properties of each. */
class VelmorParametersDescription : public ParametersDescription
{
public:
    struct Entry
    {
        std::string name;
        std::string shortName;
        bool automatable = true;
        std::set<int> kinds;
        std::int32_t minInteger = 0;
        std::int32_t maxInteger = 100;
        float stepFloat = 0.01f;
        float smallStepFloat = 0.001f;
        float largeStepFloat = 0.1f;
        std::int32_t stepInteger = 1;
        std::int32_t largeStepInteger = 2;
        std::int16_t displayIndex = 0;
        bool hasDisplayIndex = false;
    };

    int count() override { return static_cast<int>(entries.size()); }
    std::string name(int index) override;
    bool isAutomatable(int index) override;
    bool hasKind(int index, int kind) override;

    /** The entry at index, or null. */
    const Entry* entry(int index) const;

protected:
    std::map<std::int32_t, Entry> entries;
};
} // namespace Vuvazi

namespace Reru
{
/** The host-facing keys of "parameters.json" in a content file or folder, read once when the
    engine is created. Failures show a "Velmor Engine" alert and leave the list empty. */
class EngineParameters : public Vuvazi::VelmorParametersDescription
{
public:
    explicit EngineParameters(const std::string& path);
};
} // namespace Reru
