/*
 * Answers questions about a list of parameters from a JSON array held in entries. readFromJson
 * fills that array, and the queries look an entry up by index through entryAt, then a short key
 * inside it. An entry that is no object still counts towards the list and keeps its index. Only
 * setAutomatable changes an entry after loading.
 */
#include "framework/state/JsonParametersDescription.h"

#include <cstdint>

namespace Vuvazi
{
JsonParametersDescription::JsonParametersDescription() = default;
JsonParametersDescription::~JsonParametersDescription() = default;

int JsonParametersDescription::count()
{
    return entries.is<picojson::array>() ? static_cast<int>(entries.get<picojson::array>().size()) : 0;
}

// The negative test must precede the cast to size_t. The pointer leads into entries and is valid
// only until they are replaced.
const picojson::object* JsonParametersDescription::entryAt(int index) const
{
    if (!entries.is<picojson::array>() || index < 0) return nullptr;
    const auto& array = entries.get<picojson::array>();
    if (static_cast<std::size_t>(index) >= array.size() || !array[index].is<picojson::object>())
        return nullptr;
    return &array[index].get<picojson::object>();
}

std::string JsonParametersDescription::name(int index)
{
    const auto* entry = entryAt(index);
    if (entry == nullptr) return {};
    const auto found = entry->find("n");
    return found != entry->end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                    : std::string();
}

// Outside the list the answer is false, but an entry inside it that is no object, or has no
// boolean "cba", counts as automatable.
bool JsonParametersDescription::isAutomatable(int index)
{
    if (index < 0 || index >= count()) return false;
    const auto* entry = entryAt(index);
    if (entry == nullptr) return true;
    const auto found = entry->find("cba");
    return found == entry->end() || !found->second.is<bool>() || found->second.get<bool>();
}

bool JsonParametersDescription::hasKind(int index, int kind)
{
    if (kind < 0 || kind > 3) return false;
    const auto* entry = entryAt(index);
    if (entry == nullptr) return false;
    const auto found = entry->find("fl");
    if (found == entry->end() || !found->second.is<std::int64_t>()) return false;
    // The shift binds tighter than the mask, and bit 0 is never tested. With "fl" 6 (binary 110),
    // kinds 0 and 1 are true and kinds 2 and 3 false.
    return (found->second.get<std::int64_t>() >> (kind + 1) & 1) != 0;
}

bool JsonParametersDescription::readFromJson(picojson::value& value)
{
    if (value.is<picojson::array>())
    {
        entries = value;
        return true;
    }
    if (value.is<picojson::object>() && value.contains("p"))
    {
        const auto& members = value.get<picojson::object>();
        entries = members.at("p");
        const auto found = members.find("c");
        // A missing "c" resets the comment to null, so none survives from an earlier list.
        comment = found == members.end() ? picojson::value() : found->second;
        return true;
    }
    return false;
}

void JsonParametersDescription::setAutomatable(int index, bool on)
{
    // A passed range check also proves that entries is an array, as count gives 0 otherwise; the
    // get below relies on that.
    if (index < 0 || index >= count()) return;
    auto& entry = entries.get<picojson::array>()[index];
    if (!entry.is<picojson::object>()) entry = picojson::value(picojson::object());
    entry.get<picojson::object>()["cba"] = picojson::value(on);
}
} // namespace Vuvazi
