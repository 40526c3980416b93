/*
 * Reads a content's host parameters from its parameters.json, and keeps them by host index for the
 * host to query. The constructor limits and parses the text, and readEntries fills the map and
 * keeps the same entries as JSON text. saveLayoutRecord writes that text with the bus layout to a
 * record file. When the content gave nothing, loadLayoutRecord can restore the list from such a
 * record, and declareStandIns can fill it with numbered names. Both act only on an empty list, so
 * whichever source fills it first wins.
 */
#include "content/EngineParameters.h"

#include "content/FileSystem.h"
#include "content/ParameterEntryLimit.h"
#include "content/ParametersDefinition.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "platform/os/MessageBox.h"

#include <picojson.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace Vuvazi
{
std::string VelmorParametersDescription::name(int index)
{
    const Entry* found = entry(index);
    return found == nullptr ? std::string() : found->name;
}

// An index without an entry is not automatable, although a new Entry is by default.
bool VelmorParametersDescription::isAutomatable(int index)
{
    const Entry* found = entry(index);
    return found != nullptr && found->automatable;
}

bool VelmorParametersDescription::hasKind(int index, int kind)
{
    const Entry* found = entry(index);
    return found != nullptr && found->kinds.count(kind) != 0;
}

// Returns a pointer into the map, good for as long as the entry stays there. The lookups above
// turn null into an empty name or false.
const VelmorParametersDescription::Entry* VelmorParametersDescription::entry(int index) const
{
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    const auto found = entries.find(index);
    return found == entries.end() ? nullptr : &found->second;
}
} // namespace Vuvazi

namespace Reru
{
namespace
{
void showEngineAlert(const std::string& text)
{
    Vuvazi::showContentAlert("engine parameters", Platform::MessageBoxTitle::engine, text, 0);
}

const picojson::value* member(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// Leaves out untouched when the key is absent, is no integer or does not fit 32 bits, as with
// 3000000000. Callers therefore put the default in out beforehand.
void readInt(const picojson::object& object, const char* key, std::int32_t& out)
{
    const auto* value = member(object, key);
    if (value == nullptr || !value->is<std::int64_t>()) return;
    const std::int64_t x = value->get<std::int64_t>();
    if (x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max())
        out = static_cast<std::int32_t>(x);
}

// Takes only numbers held as reals: 2.5 is read, while the integer 2 is passed over and the
// default in out stays.
void readReal(const picojson::object& object, const char* key, float& out)
{
    double x = 0.0;
    const auto* value = member(object, key);
    if (value != nullptr && value->is<double>() && !value->is<std::int64_t>() &&
        Vuvazi::readJsonNumber(*value, x))
        out = static_cast<float>(x);
}

// A value that is no object still gives a default entry, so the entries after it keep their host
// index.
Vuvazi::VelmorParametersDescription::Entry readEntry(const picojson::value& value)
{
    Vuvazi::VelmorParametersDescription::Entry entry;
    if (!value.is<picojson::object>()) return entry;
    const auto& object = value.get<picojson::object>();

    std::int32_t flags = 0;
    // Each bit of "fl" adds one kind, and the fields of a kind are read only when its bit is set.
    // The kind numbers do not follow the bit order: 2 gives kind 0, 4 gives 1, 8 gives 2, 16 gives
    // 3 and 1 gives 4. A value of 18 thus means kinds 0 and 3.
    readInt(object, "fl", flags);
    if (flags & 2)
    {
        entry.kinds.insert(0);
        readInt(object, "mi1", entry.minInteger);
        readInt(object, "mi2", entry.maxInteger);
    }
    if (flags & 4)
    {
        entry.kinds.insert(1);
        readReal(object, "sf1", entry.stepFloat);
        readReal(object, "sf2", entry.smallStepFloat);
        readReal(object, "sf3", entry.largeStepFloat);
    }
    if (flags & 8)
    {
        entry.kinds.insert(2);
        readInt(object, "si1", entry.stepInteger);
        readInt(object, "si2", entry.largeStepInteger);
    }
    if (flags & 16)
    {
        entry.kinds.insert(3);
        const auto* display = member(object, "di");
        if (display != nullptr && display->is<std::int64_t>())
        {
            // Keeps the low 16 bits and reads them as signed, so 65535 becomes -1. hasDisplayIndex
            // tells a stored 0 from no index at all.
            entry.displayIndex =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(display->get<std::int64_t>()));
            entry.hasDisplayIndex = true;
        }
    }
    if (flags & 1) entry.kinds.insert(4);

    if (const auto* automatable = member(object, "cba"); automatable != nullptr && automatable->is<bool>())
        entry.automatable = automatable->get<bool>();
    if (const auto* name = member(object, "n"); name != nullptr && name->is<std::string>())
        entry.name = name->get<std::string>();
    if (const auto* shortName = member(object, "sn"); shortName != nullptr && shortName->is<std::string>())
        entry.shortName = shortName->get<std::string>();
    return entry;
}
} // namespace

EngineParameters::EngineParameters(const std::string& path)
{
    // A content file that is missing or cannot be opened is reported once, by the plug-in
    // description that loads from the same path first; a second window for the same fault would
    // only make the user close two.
    std::error_code error;
    // The overload with an error code reports a bad path through error instead of throwing out of
    // the constructor.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return;

    auto files = FileSystem::create(path, true);
    if (!files)
    {
        // The second attempt names the path as a folder. It is made only when the path does not
        // end in a slash already, as filename() of "a/b/" is empty.
        const std::string last = std::filesystem::path(path).filename().string();
        if (!last.empty()) files = FileSystem::create(path + "/", true);
    }
    if (!files) return;

    const std::string text = files->readWholeFile("parameters.json", true);
    // A file that is no content at all is reported by the description loading from it first.
    const bool isContent = !text.empty() || !files->readWholeFile("pluginDescription.json", true).empty();
    files.reset();
    if (text.empty() && !isContent) return;
    if (text.empty())
    {
        showEngineAlert("The content file " + path +
                        " declares no host parameters: parameters.json is empty or missing from it. "
                        "Install the content again and load the plug-in again.");
        return;
    }

    // The list is cut while still text, before it is parsed, and defined receives the number of
    // entries the content holds. A surplus is thus reported, but the first entries are loaded all
    // the same.
    std::size_t defined = 0;
    const std::string limited = limitParameterEntries(text, ParametersDefinition::maxParameters, defined);
    if (defined > ParametersDefinition::maxParameters)
        showEngineAlert("The content file " + path + " defines " + std::to_string(defined) +
                        " host parameters in parameters.json; the host is given the first " +
                        std::to_string(ParametersDefinition::maxParameters) + " of them only.");
    picojson::value root;
    std::string parseError;
    if (!Vuvazi::parseJson(limited, root, parseError)) return;
    readEntries(root);
}

void EngineParameters::readEntries(const picojson::value& root)
{
    // Accepts a bare array or an object holding it under "p", the form layoutRecordText writes.
    // Anything else leaves the list and its text as they were.
    const picojson::array* array = nullptr;
    if (root.is<picojson::array>())
        array = &root.get<picojson::array>();
    else if (root.is<picojson::object>() && root.contains("p") && root.get("p").is<picojson::array>())
        array = &root.get("p").get<picojson::array>();
    if (array == nullptr) return;

    // However the list came (a record written by another version included), the host is never
    // given more parameters than the engine defines.
    const std::size_t kept = std::min(array->size(), ParametersDefinition::maxParameters);
    for (std::size_t i = 0; i < kept; ++i)
        entries[static_cast<std::int32_t>(i)] = readEntry((*array)[i]);
    // Made from the JSON values rather than from the entries, so keys that readEntry does not know
    // survive into the record. An empty array gives "[]", which is not empty text, so a content
    // without parameters can still have its layout recorded.
    entriesText =
        picojson::value(picojson::array(array->begin(), array->begin() + static_cast<std::ptrdiff_t>(kept)))
            .serialize();
}

namespace
{
// entriesText is JSON already and goes in as it is, and the other values are numbers and booleans
// that need no escaping. The keys must match those loadLayoutRecord reads, and their fixed order
// lets saveLayoutRecord compare whole texts.
std::string layoutRecordText(const std::string& entriesText, const EngineParameters::Layout& layout)
{
    return "{\"numInputs\":" + std::to_string(layout.numInputs) +
           ",\"numOutputs\":" + std::to_string(layout.numOutputs) +
           ",\"synth\":" + (layout.synth ? "true" : "false") +
           ",\"vendorVersion\":" + std::to_string(layout.vendorVersion) +
           ",\"uniqueId\":" + std::to_string(layout.uniqueId) + ",\"p\":" + entriesText + "}";
}

// A file that cannot be opened reads as empty text, which loadLayoutRecord takes as no record and
// saveLayoutRecord as one that differs.
std::string readDiskFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

void EngineParameters::saveLayoutRecord(const std::string& recordPath, const Layout& layout) const
{
    // Only readEntries sets this text, so the numbered names of declareStandIns never reach a
    // record.
    if (entriesText.empty()) return;
    const std::string text = layoutRecordText(entriesText, layout);
    if (readDiskFile(recordPath) == text) return;
    // Written beside and renamed over, so that a reader never sees half a record; the name of the
    // partial file is this writer's own, as two instances may be made at the same time.
    const std::string partial = recordPath + "." + std::to_string(::getpid()) + "." +
                                std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << text;
        if (!out.flush()) return;
    }
    // The stream's block has ended, so the file is closed before it is renamed. If the renaming
    // fails, the partial file is removed and the old record stays.
    std::error_code error;
    std::filesystem::rename(partial, recordPath, error);
    if (error) std::filesystem::remove(partial, error);
}

// Every check comes before the first change, so a false result leaves both the list and layout
// alone.
bool EngineParameters::loadLayoutRecord(const std::string& recordPath, Layout& layout)
{
    if (!entries.empty()) return false;
    const std::string text = readDiskFile(recordPath);
    picojson::value root;
    std::string parseError;
    if (text.empty() || !Vuvazi::parseJson(text, root, parseError) || !root.is<picojson::object>())
        return false;
    const auto& object = root.get<picojson::object>();
    // Starting at -1 makes a count that is absent or of the wrong type fail the range check below,
    // while a stored 0 passes.
    std::int32_t numInputs = -1;
    std::int32_t numOutputs = -1;
    readInt(object, "numInputs", numInputs);
    readInt(object, "numOutputs", numOutputs);
    // The shell never declares more than 64 channels a side.
    if (numInputs < 0 || numInputs > 64 || numOutputs < 0 || numOutputs > 64) return false;
    readEntries(root);
    layout.numInputs = numInputs;
    layout.numOutputs = numOutputs;
    const auto* synth = member(object, "synth");
    layout.synth = synth != nullptr && synth->is<bool>() && synth->get<bool>();
    // Zeroed first because readInt writes nothing for an absent key; otherwise the caller's
    // earlier value would pass for the record's. The same goes for uniqueId.
    layout.vendorVersion = 0;
    readInt(object, "vendorVersion", layout.vendorVersion);
    layout.uniqueId = 0;
    readInt(object, "uniqueId", layout.uniqueId);
    return true;
}

// Indexing creates each entry with its defaults, automatable and without kinds, so only the name
// is set: index 0 becomes "Parameter 1". A count of zero or less leaves the list empty.
void EngineParameters::declareStandIns(int count)
{
    if (!entries.empty()) return;
    for (std::int32_t index = 0; index < count; ++index)
        entries[index].name = "Parameter " + std::to_string(index + 1);
}
} // namespace Reru
