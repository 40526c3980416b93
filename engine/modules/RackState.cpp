/*
 * Reads how many clones a rack entry asks for, and turns a copy of an entry's state into one
 * numbered clone.
 */
#include "engine/modules/RackState.h"

#include "framework/state/Serializable.h"

#include <fmt/format.h>

#include <algorithm>

namespace Vuvazi
{
bool readRackEntryCloneCount(const picojson::object& entry, std::int64_t& count)
{
    const auto found = entry.find("numClones");
    // Only whole numbers count: a number with a fraction or any other kind comes from outside
    // this system and is read as "no clones".
    if (found == entry.end() || !found->second.is<std::int64_t>()) return false;
    // A negative number becomes 0 and still returns true; on false, count is left as it was.
    count = std::clamp<std::int64_t>(found->second.get<std::int64_t>(), 0, maxRackEntryClones);
    return true;
}

void makeRackCloneEntry(picojson::value& copy, const std::string& origin, std::int64_t k,
                        std::string& previous)
{
    const std::string suffix = fmt::format("[{}]", k + 1);
    Serializable::updateValueForKeys(copy, {"uid", "mainEnv", "self", "instanceName"},
                                     [&](std::string& text)
                                     {
                                         // With k = 1 and previous "[1]", "osc[1]" becomes
                                         // "osc[2]", and so does plain "osc". An empty previous
                                         // matches at 0, which puts the suffix in front.
                                         const std::size_t at = text.find(previous);
                                         if (at != std::string::npos)
                                             text.replace(at, previous.size(), suffix);
                                         else
                                             text += suffix;
                                     });
    if (!copy.is<picojson::object>()) return;
    auto& fields = copy.get<picojson::object>();
    fields["clonedFrom_"] = picojson::value(origin);
    fields["cloneIndex_"] = picojson::value(k);
    fields["editorCollapsed"] = picojson::value(true);
    // Lets the same copy be passed again for the next k; with a stale previous, "osc[2]" would
    // grow to "osc[2][3]".
    previous = suffix;
}
} // namespace Vuvazi
