/*
 * Serves a plug-in's properties from a single JSON object, with a built-in default for what that
 * object lacks. The named getters mostly pass a key and a default to getBool, getString, getInt or
 * getFloat, which all reach the member through getValue. Nothing is cached, so a description
 * replaced through setJson shows in the next call. Text given to the constructor goes through the
 * inherited setState, and readFromJson and writeToJson forward to setJson and getJson.
 */
#include "framework/state/JsonPluginDescription.h"

#include <cstdint>

namespace Vuvazi
{
namespace
{
// picojson's is<double> is true for integers as well, so they are ruled out separately.
bool isReal(const picojson::value& value)
{
    return value.is<double>() && !value.is<std::int64_t>();
}
} // namespace

JsonPluginDescription::JsonPluginDescription() : description(picojson::object()) {}

// Delegating first makes description an empty object before setState runs. During construction,
// virtual calls reach this class's overrides, not those of a derived class.
JsonPluginDescription::JsonPluginDescription(const std::string& text) : JsonPluginDescription()
{
    setState(text);
}

JsonPluginDescription::~JsonPluginDescription() = default;

// getValue returns a reference, so an absent member needs an object that outlives the call. The
// local static is built once, on first use.
const picojson::value& JsonPluginDescription::nullValue()
{
    static const picojson::value null;
    return null;
}

// The reference leads into description, or to the shared null. Replacing the description
// invalidates the former, so copy what must last longer.
const picojson::value& JsonPluginDescription::getValue(const std::string& key) const
{
    if (!description.is<picojson::object>()) return nullValue();
    const auto& members = description.get<picojson::object>();
    const auto found = members.find(key);
    return found == members.end() ? nullValue() : found->second;
}

// Leaves out untouched on false. getInt and the getters with a fallback key rely on this: they put
// the default in out beforehand.
bool JsonPluginDescription::findInt(const std::string& key, int& out) const
{
    const auto& value = getValue(key);
    if (!value.is<std::int64_t>()) return false;
    // Keeps the low 32 bits without a range check: 4294967297 gives 1 and 4294967295 gives -1.
    out = static_cast<int>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
    return true;
}

bool JsonPluginDescription::getBool(const std::string& key, bool defaultValue) const
{
    const auto& value = getValue(key);
    return value.is<bool>() ? value.get<bool>() : defaultValue;
}

std::string JsonPluginDescription::getString(const std::string& key, const std::string& defaultValue) const
{
    const auto& value = getValue(key);
    return value.is<std::string>() ? value.get<std::string>() : defaultValue;
}

int JsonPluginDescription::getInt(const std::string& key, int defaultValue) const
{
    int result = defaultValue;
    findInt(key, result);
    return result;
}

// Integers are not converted: with "vuMeterDbMin" held as the integer -60, getVuMeterDbMin returns
// its default of -96, while a real -60.0 is used.
float JsonPluginDescription::getFloat(const std::string& key, float defaultValue) const
{
    const auto& value = getValue(key);
    return isReal(value) ? static_cast<float>(value.get<double>()) : defaultValue;
}

std::vector<std::string> JsonPluginDescription::getCanDo() const
{
    const auto& value = getValue("canDo");
    // The built-in list applies only when "canDo" is no array. An empty array yields an empty
    // list, and elements that are not strings are skipped.
    if (!value.is<picojson::array>())
        return {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                "sendVstMidiEvent", "receiveVstTimeInfo",  "conformsToWindowRules"};
    std::vector<std::string> texts;
    for (const auto& element : value.get<picojson::array>())
        if (element.is<std::string>()) texts.push_back(element.get<std::string>());
    return texts;
}

std::string JsonPluginDescription::getVstId() const
{
    return getString("vstid", "");
}
bool JsonPluginDescription::isSynth() const
{
    return getBool("isSynth", true);
}
std::string JsonPluginDescription::getName() const
{
    return getString("name", "");
}
std::string JsonPluginDescription::getProductName() const
{
    return getString("productName", "");
}
std::string JsonPluginDescription::getVendorName() const
{
    return getString("vendorName", "");
}
int JsonPluginDescription::getVendorVersion() const
{
    return getInt("vendorVersion", 1);
}
int JsonPluginDescription::getPatchFormatVersion() const
{
    return getInt("patchFormatVersion", 1);
}
int JsonPluginDescription::getNumInputs() const
{
    return getInt("numInputs", 0);
}
int JsonPluginDescription::getNumOutputs() const
{
    return getInt("numOutputs", 2);
}

// Names count from 1, so index 0 gives "Out1". Widening to long long before adding keeps the
// largest int from overflowing.
std::string JsonPluginDescription::getOutputName(int index) const
{
    return "Out" + std::to_string(static_cast<long long>(index) + 1);
}

// Numbered from 1 in the same way as the outputs: index 0 gives "In1".
std::string JsonPluginDescription::getInputName(int index) const
{
    return "In" + std::to_string(static_cast<long long>(index) + 1);
}

int JsonPluginDescription::getNumPrograms() const
{
    return getInt("numPrograms", 1);
}
bool JsonPluginDescription::hasMidiOut() const
{
    return getBool("hasMidiOut", true);
}
int JsonPluginDescription::getPluginCategory() const
{
    return getInt("pluginCategory", 2);
}
int JsonPluginDescription::getTailSize() const
{
    return getInt("tailSize", 0);
}
int JsonPluginDescription::getInitialDelay() const
{
    return getInt("initialDelay", 0);
}
bool JsonPluginDescription::hasInputVu() const
{
    return getBool("hasInputVu", false);
}
bool JsonPluginDescription::hasOutputVu() const
{
    return getBool("hasOutputVu", false);
}
int JsonPluginDescription::getVuMeterRefreshMs() const
{
    return getInt("vuMeterRefreshMs", 50);
}
int JsonPluginDescription::getVuMeterPeakHoldMs() const
{
    return getInt("vuMeterPeakHoldMs", 1000);
}
bool JsonPluginDescription::getVuMeterDbMode() const
{
    return getBool("vuMeterDbMode", false);
}
float JsonPluginDescription::getVuMeterDbMin() const
{
    return getFloat("vuMeterDbMin", -96.0f);
}
float JsonPluginDescription::getVuMeterDbMax() const
{
    return getFloat("vuMeterDbMax", 0.0f);
}

// Meters keep the order of the array, but skipped elements leave no gap, so a position in the
// result may differ from the one in the JSON.
std::vector<PluginDescription::VuMeterEntry> JsonPluginDescription::getVuMeters() const
{
    std::vector<VuMeterEntry> entries;
    const auto& value = getValue("vuMeters");
    if (!value.is<picojson::array>()) return entries;
    for (const auto& element : value.get<picojson::array>())
    {
        // An element without its two texts names no meter: it is left out.
        if (!element.is<picojson::object>()) continue;
        const auto& members = element.get<picojson::object>();
        const auto target = members.find("target");
        const auto name = members.find("name");
        if (target == members.end() || !target->second.is<std::string>() || name == members.end() ||
            !name->second.is<std::string>())
            continue;
        VuMeterEntry entry;
        entry.target = target->second.get<std::string>();
        entry.name = name->second.get<std::string>();
        const auto channel = members.find("channel");
        // Without an integer "channel" the entry keeps the channel that VuMeterEntry starts with.
        // An integer is cut to its low 32 bits, as in findInt.
        if (channel != members.end() && channel->second.is<std::int64_t>())
            entry.channel = static_cast<int>(static_cast<std::uint32_t>(channel->second.get<std::int64_t>()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Another name for the modulators rate; "controlRate" is therefore read only when "modulatorsRate"
// gives no integer.
int JsonPluginDescription::getControlRate() const
{
    return getModulatorsRate();
}
int JsonPluginDescription::getNumDecimators() const
{
    return getInt("numDecimators", 0);
}
int JsonPluginDescription::getEditorWidth() const
{
    return getInt("editorWidth", 100);
}
int JsonPluginDescription::getEditorHeight() const
{
    return getInt("editorHeight", 100);
}
// Falls back to the editor width, not to a fixed number: with "editorWidth" 640 and no minimum the
// result is 640, and with neither member it is 100.
int JsonPluginDescription::getEditorMinWidth() const
{
    return getInt("editorMinWidth", getEditorWidth());
}
// Falls back to the editor height in the same way as the minimum width does to the width.
int JsonPluginDescription::getEditorMinHeight() const
{
    return getInt("editorMinHeight", getEditorHeight());
}
std::string JsonPluginDescription::getInitialPreset() const
{
    return getString("initialPreset", "");
}
bool JsonPluginDescription::hasJavascriptSupport() const
{
    return getBool("hasJavascriptSupport", false);
}
bool JsonPluginDescription::useCompression() const
{
    return getBool("useCompression", false);
}

bool JsonPluginDescription::wantsPanelPresetNotifications() const
{
    return getBool("wantsPanelPresetNotifications", false);
}

int JsonPluginDescription::getModulatorsRate() const
{
    int rate = 128;
    // The second lookup runs only if the first finds no integer; if both fail, rate is still 128.
    // A "modulatorsRate" of another kind, such as a string, also leads to "controlRate".
    if (!findInt("modulatorsRate", rate)) findInt("controlRate", rate);
    return rate;
}

int JsonPluginDescription::getMidiNoteDisplayOffset() const
{
    return getInt("midiNoteDisplayOffset", 0);
}

// The direction's own key wins over the shared "pitchBendRange", and 12 is the last resort. With
// "pitchBendRange" 2 and "pitchBendRangeUp" 7, up gives 7 and down gives 2.
int JsonPluginDescription::getPitchBendRangeUp() const
{
    int range = 12;
    if (!findInt("pitchBendRangeUp", range)) findInt("pitchBendRange", range);
    return range;
}

int JsonPluginDescription::getPitchBendRangeDown() const
{
    int range = 12;
    if (!findInt("pitchBendRangeDown", range)) findInt("pitchBendRange", range);
    return range;
}

int JsonPluginDescription::getMaxCrossInstancesNotesCount() const
{
    return getInt("maxCrossInstancesNotesCount", 128);
}

float JsonPluginDescription::getInputLevelScaling() const
{
    return getFloat("inputLevelScaling", 1.0f);
}
float JsonPluginDescription::getOutputLevelScaling() const
{
    return getFloat("outputLevelScaling", 1.0f);
}

// Hands out a copy, so later changes to value do not reach the description.
void JsonPluginDescription::getJson(picojson::value& value) const
{
    value = description;
}

// Replaces the whole description without merging: members missing from the new object return to
// their defaults. Anything but an object is refused and the old description stays.
bool JsonPluginDescription::setJson(const picojson::value& value)
{
    if (!value.is<picojson::object>()) return false;
    description = value;
    return true;
}

void JsonPluginDescription::writeToJson(picojson::value& value)
{
    getJson(value);
}

// Passes on setJson's result, so a value that is no object is reported as false.
bool JsonPluginDescription::readFromJson(picojson::value& value)
{
    return setJson(value);
}
} // namespace Vuvazi
