#pragma once

#include <cstddef>
#include <string>

namespace picojson
{
class value;
}

namespace Reru
{
/** The most an instrument state may hold: far beyond any instrument made by hand, and well short
    of what would take a host's memory or keep it waiting for minutes. */
struct InstrumentStateLimits
{
    static constexpr std::size_t maxLayers = 1024;
    static constexpr std::size_t maxModules = 65536;
    static constexpr std::size_t maxTextBytes = std::size_t(64) << 20;
};

/** Whether a full instrument document can be read as it is, decided before anything is replaced:
    false, with the reason, when it holds more layers or modules than the limits (clones counted),
    or when a member that the instrument, its racks or a module type relies on has the wrong kind. */
bool checkFullInstrumentState(const picojson::value& document, std::string& reason);
} // namespace Reru
