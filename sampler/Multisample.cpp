/*
 * Turns multisample JSON into a list of regions and back, and finds the region for a note. Reading
 * fills a local result and moves it to the caller at the end; each list entry starts from the
 * defaults of MultisampleRegion, which the optional members overwrite. A malformed entry fails the
 * whole read, while a path outside the content costs just its own region, whose reason goes to
 * problems. Writing uses the same member names that reading looks up.
 */
#include "sampler/Multisample.h"

#include "content/PathConfinement.h"
#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
// The pointer refers into object, so it is valid only while the object lives and keeps that
// member.
const picojson::value* memberOf(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

/** Reads an optional whole number within [low, high]; false when present and not such a number. */
bool readOptional(const picojson::object& object, const char* key, int low, int high, int& out)
{
    const picojson::value* value = memberOf(object, key);
    // An absent member leaves out at the value it had, here the region's default.
    if (value == nullptr) return true;
    double number = 0.0;
    // The range test has to pass before the cast below, because converting a double that int
    // cannot hold is undefined. 36.0 passes as 36; 36.5 fails the trunc test.
    if (!Vuvazi::readJsonNumber(*value, number) || !std::isfinite(number) || number != std::trunc(number) ||
        number < low || number > high)
        return false;
    out = static_cast<int>(number);
    return true;
}

/** Reads one region. False with the reason in error when the file is malformed; true with
    `dropped` set (and the reason in error) for a region that names a sample outside the content,
    which is left out alone. */
bool readRegion(const picojson::value& value, std::size_t index, MultisampleRegion& region,
                std::string& error, bool& dropped)
{
    dropped = false;
    const std::string where = "region " + std::to_string(index + 1);
    if (!value.is<picojson::object>())
    {
        error = where + " is not an object";
        return false;
    }
    const auto& object = value.get<picojson::object>();
    struct Field
    {
        const char* key;
        int low;
        int high;
        int& target;
    };
    const Field fields[] = {
        {"keyLow", 0, 127, region.keyLow},
        {"keyHigh", 0, 127, region.keyHigh},
        {"velocityLow", 0, 127, region.velocityLow},
        {"velocityHigh", 0, 127, region.velocityHigh},
        {"k", 0, 127, region.rootKey},
    };
    for (const Field& field : fields)
        if (!readOptional(object, field.key, field.low, field.high, field.target))
        {
            error = where + ": \"" + field.key + "\" is not a whole number from " +
                    std::to_string(field.low) + " to " + std::to_string(field.high);
            return false;
        }
    // Compared after all fields are in, since one side may come from the file and the other from a
    // default: "velocityHigh": 0 on its own fails against the default velocityLow of 1.
    if (region.keyLow > region.keyHigh || region.velocityLow > region.velocityHigh)
    {
        error = where + " has an empty key or velocity range";
        return false;
    }

    const picojson::value* list = memberOf(object, "roundRobin");
    // The type test must stay ahead of get<>, which picojson refuses for a value of another type.
    if (list == nullptr || !list->is<picojson::array>() || list->get<picojson::array>().empty() ||
        list->get<picojson::array>().size() > Multisample::maxRoundRobin)
    {
        error = where + " needs a \"roundRobin\" list of 1 to " + std::to_string(Multisample::maxRoundRobin) +
                " samples";
        return false;
    }
    for (const picojson::value& entry : list->get<picojson::array>())
    {
        if (!entry.is<std::string>() || entry.get<std::string>().empty())
        {
            error = where + " lists a sample that is not a path";
            return false;
        }
        // Content authored where '\' separates folders means the same as '/'.
        std::string path = entry.get<std::string>();
        // The separators change before the check, so the text that is checked is also the text
        // that is stored.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!PathConfinement::isConfined(path))
        {
            error = where + ": the sample path \"" + path + "\" leaves the content; the region is left out";
            dropped = true;
            return true;
        }
        region.roundRobin.push_back(std::move(path));
    }
    return true;
}
} // namespace

bool Multisample::read(std::string_view text, Multisample& out, std::string& error)
{
    picojson::value root;
    if (!Vuvazi::parseJson(text, root, error))
    {
        // The right side is built before the assignment, so parseJson's reason is still there to
        // append.
        error = "the multisample is not JSON: " + error;
        return false;
    }
    if (!root.is<picojson::object>())
    {
        error = "the multisample is not a JSON object";
        return false;
    }
    const auto& object = root.get<picojson::object>();
    Multisample result;
    // A missing name, or one that is not a string, leaves the name empty and is no error.
    if (const picojson::value* name = memberOf(object, "name"); name != nullptr && name->is<std::string>())
        result.name = name->get<std::string>();
    const picojson::value* regions = memberOf(object, "regions");
    if (regions == nullptr || !regions->is<picojson::array>())
    {
        error = "the multisample has no \"regions\" list";
        return false;
    }
    const auto& list = regions->get<picojson::array>();
    if (list.size() > maxRegions)
    {
        error = "the multisample has more than " + std::to_string(maxRegions) + " regions";
        return false;
    }
    result.regions.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        MultisampleRegion region;
        bool dropped = false;
        std::string why;
        if (!readRegion(list[i], i, region, why, dropped))
        {
            error = std::move(why);
            return false;
        }
        // Later regions move up when one is dropped: without the first of three, the second gets
        // index 0 in regions, while messages keep counting file positions from 1.
        if (dropped)
            result.problems.push_back(std::move(why));
        else
            result.regions.push_back(std::move(region));
    }
    out = std::move(result);
    return true;
}

std::string Multisample::write() const
{
    picojson::object object;
    object["name"] = picojson::value(name);
    picojson::array list;
    for (const MultisampleRegion& region : regions)
    {
        picojson::object entry;
        entry["keyLow"] = picojson::value(static_cast<std::int64_t>(region.keyLow));
        entry["keyHigh"] = picojson::value(static_cast<std::int64_t>(region.keyHigh));
        entry["velocityLow"] = picojson::value(static_cast<std::int64_t>(region.velocityLow));
        entry["velocityHigh"] = picojson::value(static_cast<std::int64_t>(region.velocityHigh));
        // read accepts "k" only from 0 to 127, so a written -1 would make the file unreadable;
        // leaving it out brings -1 back through the default.
        if (region.rootKey >= 0) entry["k"] = picojson::value(static_cast<std::int64_t>(region.rootKey));
        picojson::array samples;
        for (const std::string& path : region.roundRobin)
            samples.emplace_back(path);
        entry["roundRobin"] = picojson::value(std::move(samples));
        list.emplace_back(std::move(entry));
    }
    object["regions"] = picojson::value(std::move(list));
    return Vuvazi::toJsonText(picojson::value(std::move(object)));
}

// Regions are scanned in list order, so an overlap goes to the earlier one: with keys 36 to 48 and
// then 40 to 50, key 44 answers 0 if both take the velocity.
int Multisample::findRegion(int key, int velocity) const
{
    for (std::size_t i = 0; i < regions.size(); ++i)
        if (regions[i].contains(key, velocity)) return static_cast<int>(i);
    return -1;
}
} // namespace Reru
