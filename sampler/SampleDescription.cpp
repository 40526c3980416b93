/*
 * Converts between the JSON of a sample description and SampleMetaData. Reading parses the text,
 * then checks the audio path, root key, loops and slices in that order into locals, and calls the
 * setters once everything has passed, so the first problem ends it with meta untouched. Writing
 * goes the other way with the same member names and loop mode names. Frame positions are 64-bit
 * integers, though reading limits them to the positive 32-bit range.
 */
#include "sampler/SampleDescription.h"

#include "content/PathConfinement.h"
#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Reru
{
namespace
{
// Enough for any sample a person edits; a file with more is damaged or hostile.
constexpr std::size_t maxMarkers = 4096;

// Answers nullptr for an absent member, which lets callers tell it from one with a wrong value.
const picojson::value* memberOf(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

/** A whole number within [low, high], written with or without a fraction. */
bool readWhole(const picojson::value& value, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    double number = 0.0;
    if (!Vuvazi::readJsonNumber(value, number) || !std::isfinite(number) || number != std::trunc(number))
        return false;
    // The limits passed in here, 0, 127 and 2147483647, are exact as doubles, so the comparison
    // does not round and the cast below stays in range.
    if (number < static_cast<double>(low) || number > static_cast<double>(high)) return false;
    out = static_cast<std::int64_t>(number);
    return true;
}

bool readRange(const picojson::value& value, const char* what, std::int64_t& start, std::int64_t& end,
               std::string& error)
{
    if (!value.is<picojson::object>())
    {
        error = std::string("a ") + what + " is not an object";
        return false;
    }
    const auto& object = value.get<picojson::object>();
    const picojson::value* first = memberOf(object, "start");
    const picojson::value* last = memberOf(object, "end");
    constexpr std::int64_t maxFrame = std::numeric_limits<std::int32_t>::max();
    // start and end are written before they are compared, so after a failure they may hold new
    // values; both uses in read then return and discard the entry. Equal ends fail: 0 to 0 is
    // refused, 0 to 1 is the shortest range that passes. The length of the audio is not consulted.
    if (first == nullptr || last == nullptr || !readWhole(*first, 0, maxFrame, start) ||
        !readWhole(*last, 0, maxFrame, end) || end <= start)
    {
        error = std::string("a ") + what + " needs whole frames \"start\" < \"end\"";
        return false;
    }
    return true;
}

const char* loopModeName(LoopMode mode)
{
    switch (mode)
    {
    case LoopMode::alternating:
        return "alternating";
    case LoopMode::backward:
        return "backward";
    // forward lands here too, so the text written is a name that read accepts.
    default:
        return "forward";
    }
}
} // namespace

bool SampleDescription::isDescriptionName(std::string_view name)
{
    constexpr std::string_view suffix = ".vuduv";
    // The size must be strictly greater, so a bare ".vuduv" does not count, and the subtraction
    // cannot wrap on a shorter name. Case matters: "kick.vuduv" matches, "kick.VUDUV" does not.
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool SampleDescription::read(std::string_view text, SampleMetaData& meta, std::string& error)
{
    picojson::value root;
    if (!Vuvazi::parseJson(text, root, error))
    {
        error = "the sample description is not JSON: " + error;
        return false;
    }
    if (!root.is<picojson::object>())
    {
        error = "the sample description is not a JSON object";
        return false;
    }
    const auto& object = root.get<picojson::object>();

    const picojson::value* audio = memberOf(object, "audio");
    if (audio == nullptr || !audio->is<std::string>() || audio->get<std::string>().empty())
    {
        error = "the sample description names no \"audio\" file";
        return false;
    }
    // Content authored where '\' separates folders means the same as '/'.
    std::string audioPath = audio->get<std::string>();
    // Done before the confinement check, so the check sees the same separators as the stored path.
    std::replace(audioPath.begin(), audioPath.end(), '\\', '/');
    if (!PathConfinement::isConfined(audioPath))
    {
        error = "the audio path \"" + audioPath + "\" leaves the content";
        return false;
    }

    // Stays at the default when "k" is absent. It is 64 bits wide because readWhole writes that
    // type; a key from the file is 0 to 127, so narrowing it to int later loses nothing.
    std::int64_t rootKey = SampleMetaData::defaultRootKey;
    if (const picojson::value* key = memberOf(object, SampleMetaData::rootKeyKey))
        if (!readWhole(*key, 0, 127, rootKey))
        {
            error = "the root key \"k\" is not a key from 0 to 127";
            return false;
        }

    std::vector<SampleLoop> loops;
    if (const picojson::value* list = memberOf(object, "loops"))
    {
        // The limit holds for each list on its own: 4096 loops pass, 4097 fail, whatever the
        // number of slices.
        if (!list->is<picojson::array>() || list->get<picojson::array>().size() > maxMarkers)
        {
            error = "\"loops\" is not a list of loops";
            return false;
        }
        for (const picojson::value& entry : list->get<picojson::array>())
        {
            SampleLoop loop;
            if (!readRange(entry, "loop", loop.start, loop.end, error)) return false;
            // Taking entry as an object relies on readRange having refused anything else just
            // before.
            const picojson::value* mode = memberOf(entry.get<picojson::object>(), "mode");
            // A mode that is not a string becomes "", which the last branch refuses because mode
            // is not null. An absent mode also gives "" but passes, and like "forward" it keeps
            // the mode SampleLoop starts with.
            const std::string name =
                mode != nullptr && mode->is<std::string>() ? mode->get<std::string>() : "";
            if (name == "alternating")
                loop.mode = LoopMode::alternating;
            else if (name == "backward")
                loop.mode = LoopMode::backward;
            else if (mode != nullptr && name != "forward")
            {
                error = "unknown loop mode \"" + name + "\"";
                return false;
            }
            loops.push_back(loop);
        }
    }

    std::vector<SampleSlice> slices;
    if (const picojson::value* list = memberOf(object, "slices"))
    {
        if (!list->is<picojson::array>() || list->get<picojson::array>().size() > maxMarkers)
        {
            error = "\"slices\" is not a list of slices";
            return false;
        }
        for (const picojson::value& entry : list->get<picojson::array>())
        {
            SampleSlice slice;
            if (!readRange(entry, "slice", slice.start, slice.end, error)) return false;
            slices.push_back(slice);
        }
    }

    meta.setAudioPath(std::move(audioPath));
    meta.setRootKey(static_cast<int>(rootKey));
    meta.setLoops(std::move(loops));
    meta.setSlices(std::move(slices));
    return true;
}

std::string SampleDescription::write(SampleMetaData& meta)
{
    picojson::object object;
    object["audio"] = picojson::value(meta.getAudioPath());
    // Written even when it equals the default, so the file does not depend on what defaultRootKey
    // is when it is read.
    object[SampleMetaData::rootKeyKey] = picojson::value(static_cast<std::int64_t>(meta.getRootKey()));
    // An empty list is left out, here and for the slices; read takes a missing member as an empty
    // list, so the round trip agrees.
    if (!meta.getLoops().empty())
    {
        picojson::array loops;
        for (const SampleLoop& loop : meta.getLoops())
        {
            picojson::object entry;
            entry["start"] = picojson::value(loop.start);
            entry["end"] = picojson::value(loop.end);
            entry["mode"] = picojson::value(loopModeName(loop.mode));
            loops.emplace_back(std::move(entry));
        }
        object["loops"] = picojson::value(std::move(loops));
    }
    if (!meta.getSlices().empty())
    {
        picojson::array slices;
        for (const SampleSlice& slice : meta.getSlices())
        {
            picojson::object entry;
            entry["start"] = picojson::value(slice.start);
            entry["end"] = picojson::value(slice.end);
            slices.emplace_back(std::move(entry));
        }
        object["slices"] = picojson::value(std::move(slices));
    }
    meta.clearChanged();
    return Vuvazi::toJsonText(picojson::value(std::move(object)));
}
} // namespace Reru
