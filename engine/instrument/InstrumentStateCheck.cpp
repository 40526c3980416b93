#include "engine/instrument/InstrumentStateCheck.h"

#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/ModuleRegistration.h"

#include <picojson.h>

#include <algorithm>
#include <cstdint>

namespace Reru
{
namespace
{
enum class Kind
{
    record,
    rack,      // a list of module entries
    effectRack // an effect rack: an object whose "a" is a rack, or (older documents) a rack
};

struct Member
{
    const char* key;
    Kind kind;
};

// The members whose wrong kind would not be passed over but would lose the instrument's sound:
// a rack read as empty, a module's settings read as its defaults (a sampler without its kit).
// Members the reader already takes in any kind (texts read as empty, numbers as defaults) are
// left to it.
constexpr Member documentMembers[] = {
    {"layers", Kind::rack},    {"mods", Kind::rack},      {"midiPlayers", Kind::rack},
    {"utilities", Kind::rack}, {"fxs", Kind::effectRack},
};

constexpr Member entryMembers[] = {
    {"pluginSettings", Kind::record},
    {"oscs", Kind::rack},
    {"mods", Kind::rack},
    {"gmods", Kind::rack},
    {"midiPlayers", Kind::rack},
    {"filters", Kind::rack},
    {"fxs", Kind::effectRack},
};

const char* nameOf(Kind kind)
{
    switch (kind)
    {
    case Kind::rack:
        return "a list";
    case Kind::record:
        return "an object";
    case Kind::effectRack:
        return "an effect rack";
    }
    return "";
}

bool isRack(const picojson::value& value)
{
    return value.is<picojson::array>();
}

bool hasKind(const picojson::value& value, Kind kind)
{
    switch (kind)
    {
    case Kind::rack:
        return value.is<picojson::array>();
    case Kind::record:
        return value.is<picojson::object>();
    case Kind::effectRack:
        if (isRack(value)) return true;
        if (!value.is<picojson::object>()) return false;
        {
            const auto& object = value.get<picojson::object>();
            const auto a = object.find("a");
            return a == object.end() || isRack(a->second);
        }
    }
    return false;
}

/** The modules a rack entry stands for: itself and its clones. */
std::uint64_t copiesOf(const picojson::object& entry)
{
    std::int64_t clones = 0;
    return 1 + (Vuvazi::readRackEntryCloneCount(entry, clones) ? static_cast<std::uint64_t>(clones) : 0);
}

/** Walks the document, counting what it would make and checking the kinds of what is read. */
class Walk
{
public:
    std::string reason;
    std::uint64_t modules = 0;

    bool members(const picojson::object& object, const Member* begin, const Member* end,
                 const std::string& where)
    {
        for (const Member* m = begin; m != end; ++m)
        {
            const auto found = object.find(m->key);
            if (found == object.end()) continue;
            if (!hasKind(found->second, m->kind))
            {
                reason = where + "\"" + m->key + "\" is not " + nameOf(m->kind);
                return false;
            }
            if (m->kind == Kind::rack && !rack(found->second, where + "\"" + m->key + "\"", nullptr))
                return false;
            if (m->kind == Kind::effectRack)
            {
                const picojson::value* list = &found->second;
                if (list->is<picojson::object>())
                {
                    const auto& object = list->get<picojson::object>();
                    const auto a = object.find("a");
                    if (a == object.end()) continue;
                    list = &a->second;
                }
                if (!rack(*list, where + "\"" + m->key + "\"", nullptr)) return false;
            }
        }
        return true;
    }

    /** A rack's entries; made is how many modules they stand for, clones counted. */
    bool rack(const picojson::value& list, const std::string& where, std::uint64_t* made)
    {
        std::uint64_t count = 0;
        const auto& entries = list.get<picojson::array>();
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            const picojson::value& entry = entries[i];
            // The rack leaves out entries that are not objects or have no type.
            if (!entry.is<picojson::object>()) continue;
            const auto& object = entry.get<picojson::object>();
            const std::string here = where + " entry " + std::to_string(i + 1) + ": ";
            if (!members(object, std::begin(entryMembers), std::end(entryMembers), here)) return false;
            const std::uint64_t copies = copiesOf(object);
            count += copies;
            modules += copies;
            if (modules > InstrumentStateLimits::maxModules)
            {
                reason =
                    "it holds more than " + std::to_string(InstrumentStateLimits::maxModules) + " modules";
                return false;
            }
            const auto path = object.find("path");
            if (path == object.end() || !path->second.is<std::string>()) continue;
            if (ModuleEntryCheck check = findModuleEntryCheck(path->second.get<std::string>()))
            {
                std::string why;
                if (!check(entry, why))
                {
                    reason = here + why;
                    return false;
                }
            }
        }
        if (made != nullptr) *made = count;
        return true;
    }
};
} // namespace

bool checkFullInstrumentState(const picojson::value& value, std::string& reason)
{
    if (!value.is<picojson::object>())
    {
        reason = "it is not a JSON object";
        return false;
    }
    const auto& document = value.get<picojson::object>();
    // The layers are counted first: a document of too many is refused without a deeper look.
    if (const auto layers = document.find("layers");
        layers != document.end() && layers->second.is<picojson::array>())
    {
        std::uint64_t count = 0;
        for (const picojson::value& entry : layers->second.get<picojson::array>())
            if (entry.is<picojson::object>()) count += copiesOf(entry.get<picojson::object>());
        if (count > InstrumentStateLimits::maxLayers)
        {
            reason = "it holds " + std::to_string(count) + " layers, more than the " +
                     std::to_string(InstrumentStateLimits::maxLayers) + " an instrument may have";
            return false;
        }
    }
    Walk walk;
    if (!walk.members(document, std::begin(documentMembers), std::end(documentMembers), ""))
    {
        reason = walk.reason;
        return false;
    }
    return true;
}
} // namespace Reru
