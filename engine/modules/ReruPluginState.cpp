/*
 * Stores a module as JSON and restores it, applies parameter presets, and renames uids inside a
 * copied state. The work is split in two layers: writeState and readState handle the outer state
 * object, while getProgramState and setProgramState handle the program with its settings, stash
 * and feedback module. Each calls its InternalSynth counterpart for the rest. A feedback module is
 * stored as a complete state of its own, so setProgramState re-enters readState for it. Two
 * thread-local values steer a load: the state origin, which decides whether script text is posted,
 * and the feedback nesting depth, which bounds that recursion.
 */
#include "content/ReruProject.h"
#include "content/TempoSyncDivisionsManager.h"
#include "engine/PluginEvents.h"
#include "engine/ScopedFlag.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruPlugin.h"
#include "framework/state/JsonText.h"
#include "framework/state/Serializable.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/ThreadCalls.h"

#include <fmt/format.h>
#include <picojson.h>

#include <map>
#include <mutex>

namespace Reru
{
namespace
{
// Starts as outside on every thread, so script text is posted only while a ScopedStateOrigin on
// the loading thread says otherwise.
thread_local StateOrigin stateOrigin = StateOrigin::outside;

/** How deep feedback modules may nest inside one stored module: real documents hold one level;
    a deeper chain only comes from damaged or hostile input. */
constexpr int maxFeedbackNesting = 8;
thread_local int feedbackNesting = 0;

// The pointer refers into value itself, which lets setProgramState hand the stored feedback object
// to readState, whose parameter is not const. Null covers both a missing key and a value that is
// no object.
picojson::value* findMember(picojson::value& value, const char* key)
{
    if (!value.is<picojson::object>()) return nullptr;
    auto& object = value.get<picojson::object>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

const picojson::value* findMember(const picojson::value& value, const char* key)
{
    if (!value.is<picojson::object>()) return nullptr;
    const auto& object = value.get<picojson::object>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

/** The integer member, or false when absent or of another kind (a float is not an integer). */
bool integerMember(const picojson::value& value, const char* key, std::int64_t& out)
{
    const picojson::value* member = findMember(value, key);
    if (member == nullptr || !member->is<std::int64_t>()) return false;
    out = member->get<std::int64_t>();
    return true;
}

// A missing member, a member of another kind and a stored empty text all give the same empty
// result.
std::string textMember(const picojson::value& value, const char* key)
{
    const picojson::value* member = findMember(value, key);
    return member != nullptr && member->is<std::string>() ? member->get<std::string>() : std::string();
}

// Counts one feedback load as open until the scope ends, however it ends. A copy would decrement
// twice for one increment, hence no copying.
class NestingScope
{
public:
    NestingScope() { ++feedbackNesting; }
    ~NestingScope() { --feedbackNesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

/** Splits "_<n>_<rest>" (n a decimal integer, as the C format "%d_" reads it: blanks and a
    sign allowed before the digits) into rest; false when the text does not start that way. The
    number itself is never converted, so any length of digits is fine. */
bool stripNumericPrefix(const std::string& text, std::string& rest)
{
    // "_12_osc" gives "osc" and "_3_" gives an empty rest, while "__osc" (no digits) and "_12osc"
    // (no closing underscore) are refused. On refusal rest keeps its old content.
    if (text.size() < 2 || text[0] != '_') return false;
    std::size_t at = 1;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    if (at == digits || at >= text.size() || text[at] != '_') return false;
    rest = text.substr(at + 1);
    return true;
}
} // namespace

// Advances the owner's count and returns the new value: a count of 4 gives 5. Without an owner
// there is nothing to count, and the number is 1.
std::int64_t nextDuplicateNumber(ModuleOwner* owner)
{
    if (owner == nullptr) return 1;
    return ++owner->duplicateCount;
}

StateOrigin currentStateOrigin()
{
    return stateOrigin;
}

// The initializer saves the origin in force before the body replaces it, so scopes can nest. They
// must end in reverse order on the thread that opened them.
ScopedStateOrigin::ScopedStateOrigin(StateOrigin origin) : previous(stateOrigin)
{
    stateOrigin = origin;
}

ScopedStateOrigin::~ScopedStateOrigin()
{
    stateOrigin = previous;
}

// Works on the caller's value rather than on a copy, so callers that still need the original pass
// a copy.
bool ReruPlugin::Settings::readStored(picojson::value& value)
{
    Vuvazi::holdNumbersToFloatRange(value);
    return readFromJson(value);
}

// Members at their neutral value are left out, and setProgramState reads their absence as that
// value: 0 for panelVersion, -1 for currentPresetParameters, empty for stash.
void ReruPlugin::getProgramState(picojson::object& program, bool asState)
{
    Vuvazi::InternalSynth::getProgramState(program, asState);
    const std::int32_t panelVersion = getPluginInfo().panelVersion;
    if (panelVersion != 0) program["panelVersion"] = picojson::value(static_cast<std::int64_t>(panelVersion));
    if (currentPresetParameters != -1)
        program["currentPresetParameters"] =
            picojson::value(static_cast<std::int64_t>(currentPresetParameters));
    if (settings != nullptr)
    {
        picojson::value written{picojson::object()};
        settings->writeToJson(written);
        program["pluginSettings"] = std::move(written);
    }
    if (customFeedbackPlugin != nullptr)
    {
        picojson::value feedback{picojson::object()};
        customFeedbackPlugin->writeState(feedback);
        program["customFeedbackPlugin"] = std::move(feedback);
    }
    if (!stash.empty()) program["stash"] = picojson::value(stash);
}

void ReruPlugin::writeState(picojson::value& state)
{
    Vuvazi::InternalSynth::writeState(state);
    // The base must have left state as an object, because its kind is not checked here.
    auto& object = state.get<picojson::object>();
    object["isSealed"] = picojson::value(isSealed);
    object["processingLevel"] = picojson::value(static_cast<std::int64_t>(processingLevel.load()));
    if (timeDivManager != nullptr)
    {
        picojson::value divisions{picojson::array()};
        timeDivManager->writeValues(divisions);
        object["timeDivManager"] = std::move(divisions);
    }
}

// The result is the base's answer alone: the divisions table, the seal and the processing level
// are applied even when the base refuses the state.
bool ReruPlugin::readState(picojson::value& state)
{
    ScopedFlag loading(loadingState);

    const picojson::value* divisions = findMember(state, "timeDivManager");
    if (divisions == nullptr || !divisions->is<picojson::array>())
    {
        // Without a stored array the module gives up its own table, which mirrors writeState
        // leaving the key out when there is none.
        delete timeDivManager;
        timeDivManager = nullptr;
    }
    else
    {
        // A copy of the project's table keeps the project's labels; its entries are replaced.
        auto* table =
            project != nullptr
                ? new TempoSyncDivisionsManager(project->getTempoSyncDivisions().getDefaultDivisions())
                : new TempoSyncDivisionsManager();
        table->readValues(*divisions);
        delete timeDivManager;
        timeDivManager = table;
    }

    const bool accepted = Vuvazi::InternalSynth::readState(state);

    const picojson::value* sealed = findMember(state, "isSealed");
    isSealed = sealed != nullptr && sealed->is<bool>() && sealed->get<bool>();
    std::int64_t level = 0;
    // Only the low eight bits of a stored level count: 257 becomes 1 and -1 becomes 255.
    setProcessingLevel(integerMember(state, "processingLevel", level)
                           ? static_cast<std::uint8_t>(level & 0xff)
                           : getDefaultProcessingLevel());
    return accepted;
}

// Anything but an object is refused before the module is touched. Otherwise feedback module and
// settings are restored before the base reads the program, and the voices are prepared again last.
bool ReruPlugin::setProgramState(picojson::value& program, bool asState)
{
    if (!program.is<picojson::object>()) return false;
    ScopedFlag loading(loadingState);

    stash = textMember(program, "stash");

    const ReruPluginInfo& info = getPluginInfo();
    std::int64_t storedPanelVersion = 0;
    // A missing or non-integer version leaves the 0 in place. A newer one, say 3 stored against 2
    // here, fires the event, and the load still goes on.
    integerMember(program, "panelVersion", storedPanelVersion);
    if (storedPanelVersion > info.panelVersion)
        if (PluginEvents* events = getEvents()) events->panelUpdateRequired.fire(info.displayName);

    // The earlier feedback module goes first, so a program that stores none ends up with none.
    setCustomFeedbackPlugin(nullptr);
    // Depths 0 to 7 may open a further level. At depth 8 the member is skipped, and the rest of
    // the program still loads.
    if (picojson::value* feedback = findMember(program, "customFeedbackPlugin");
        feedback != nullptr && feedback->is<picojson::object>() && feedbackNesting < maxFeedbackNesting)
    {
        NestingScope nesting;
        ReruEffect* module = getEffectFactory().createPlugin(textMember(*feedback, "path"), ownerInstrument,
                                                             textMember(*feedback, "uid"));
        if (module != nullptr)
        {
            setCustomFeedbackPlugin(module);
            module->readState(*feedback);
            relinkFeedbackVoices();
        }
    }

    // Must be read before the base applies the program. It is put back afterwards when asState is
    // false, so such a load keeps the current value of parameter 0.
    const float bypass = getParameter(0);

    std::int64_t presetParameters = 0;
    // Converts by keeping the low 32 bits: 4294967301 becomes 5.
    currentPresetParameters = integerMember(program, "currentPresetParameters", presetParameters)
                                  ? static_cast<std::int32_t>(static_cast<std::uint32_t>(presetParameters))
                                  : -1;

    if (settings != nullptr)
    {
        static const picojson::value none;
        // A null value stands in when there is no project, so the test below needs no separate
        // case for it.
        const picojson::value& overrides =
            project != nullptr ? project->getOverrideSetting(getPluginKey()) : none;
        const picojson::value* stored = findMember(program, "pluginSettings");
        if (stored != nullptr && !stored->is<picojson::object>()) stored = nullptr;
        if (!overrides.is<picojson::null>())
        {
            // Overrides win key by key, at the top level only: stored {"a":1,"b":2} with override
            // {"b":3} gives {"a":1,"b":3}, and a nested object is replaced whole. With nothing
            // stored, the overrides are read alone.
            picojson::value merged = stored != nullptr ? *stored : overrides;
            if (stored != nullptr && overrides.is<picojson::object>())
                for (const auto& [key, value] : overrides.get<picojson::object>())
                    merged.get<picojson::object>()[key] = value;
            settings->readStored(merged);
        }
        else if (stored != nullptr)
        {
            // readStored may change its argument, and the base still has to read program.
            picojson::value copy = *stored;
            settings->readStored(copy);
        }
        else
        {
            settings->resetToDefaults();
        }
    }

    const bool result = Vuvazi::InternalSynth::setProgramState(program, asState);

    if (!asState) setParameter(0, bypass);
    if (settings != nullptr) notifySettingsChanged();

    // Script text runs only for states read from installed content: a host chunk, a state file
    // or a user preset must never carry code into the engine.
    if (currentStateOrigin() == StateOrigin::installedContent)
    {
        std::string script = textMember(program, "js");
        PluginEvents* events = getEvents();
        if (!script.empty() && events != nullptr)
            if (Vuvazi::GlobalEventsQueue* queue = getGlobalEventsQueue())
                queue->getQueue().postEvent(&events->evaluateScript, std::move(script), true);
    }

    reprepareVoiceStates();
    return result;
}

// Parameters beyond the end of the array get their defaults instead of keeping earlier values: 10
// values for 12 parameters reset indices 10 and 11. The count is taken after the fix, which can
// lengthen the array.
void ReruPlugin::setParameterValues(const picojson::array& values, const picojson::value& state)
{
    std::size_t applied = values.size();
    if (needsParameterArrayFix(state))
    {
        picojson::array fixed = values;
        fixParameterArray(fixed, state);
        applied = fixed.size();
        Vuvazi::InternalSynth::setParameterValues(fixed, state);
    }
    else
    {
        Vuvazi::InternalSynth::setParameterValues(values, state);
    }
    const std::int32_t count = getNumParameters();
    for (std::int32_t i = applied > static_cast<std::size_t>(count) ? count
                                                                    : static_cast<std::int32_t>(applied);
         i < count; ++i)
        setParameter(i, getParameterDefault(i));
}

// A state without an integer "ncpp" is taken as it stands.
bool ReruPlugin::needsParameterArrayFix(const picojson::value& state)
{
    std::int64_t stored = 0;
    return integerMember(state, "ncpp", stored) && stored != numBaseParameters;
}

void ReruPlugin::fixParameterArray(picojson::array& values, const picojson::value& state)
{
    std::int64_t stored = 0;
    // Only a base that had fewer parameters than today (and at least none) is provided for.
    if (!integerMember(state, "ncpp", stored) || stored < 0 || stored >= numBaseParameters) return;
    // Placeholders go in where the stored base part ended, so later values move up to their
    // present indices. With "ncpp" 2 and a base of 5, [a, b, c] becomes [a, b, -, -, -, c]. The
    // minimum keeps the position inside a shorter array.
    const auto position = std::min(static_cast<std::size_t>(stored), values.size());
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(position),
                  static_cast<std::size_t>(numBaseParameters - stored), picojson::value(std::string("-")));
}

// Empty or unparsable text leaves index, values and name alone, but presetParametersApplied is
// called in every case.
void ReruPlugin::setPresetParameters(std::int32_t index)
{
    const std::string text = getPresetParameters(index);
    picojson::value parsed;
    std::string error;
    if (!text.empty() && Vuvazi::parseJson(text, parsed, error))
    {
        currentPresetParameters = index;
        if (const picojson::value* values = findMember(parsed, "parameters"))
        {
            // The whole document goes along as the state, so its own "ncpp" decides whether the
            // array needs fixing.
            if (values->is<picojson::array>()) setParameterValues(values->get<picojson::array>(), parsed);
            setName(getPresetParametersName(index));
        }
    }
    presetParametersApplied();
}

void ReruPlugin::updateUids(picojson::value& state, const std::string& prefix)
{
    // Makes a prefix such as "_5_" and calls itself once more; that prefix is never empty, so the
    // recursion ends there.
    if (prefix.empty())
    {
        const std::int64_t number = nextDuplicateNumber(moduleOwner);
        updateUids(state, fmt::format("_{}_", number));
        return;
    }
    // Maps old uids to new ones, so that repeated mentions of a uid stay in step. It starts with
    // the module's own entry, taken from "self" or else "uid", which leads to the uid the module
    // already has.
    std::map<std::string, std::string> renamed;
    if (const picojson::value* self = findMember(state, "self"); self != nullptr && self->is<std::string>())
        renamed[self->get<std::string>()] = getUid();
    else if (const picojson::value* uid = findMember(state, "uid"); uid != nullptr && uid->is<std::string>())
        renamed[uid->get<std::string>()] = getUid();

    Vuvazi::Serializable::updateValueForKeys(state, {"uid", "mainEnv"},
                                             [&](std::string& text)
                                             {
                                                 const auto known = renamed.find(text);
                                                 if (known != renamed.end())
                                                 {
                                                     text = known->second;
                                                     return;
                                                 }
                                                 std::string rest;
                                                 std::string next;
                                                 // An old number is replaced, not stacked, so names
                                                 // do not grow with repeated copying: with prefix
                                                 // "_5_", both "lfo" and "_2_lfo" become "_5_lfo".
                                                 // Other text starting with an underscore, such as
                                                 // "_main", stays unchanged.
                                                 if (stripNumericPrefix(text, rest))
                                                     next = prefix + rest;
                                                 else if (!text.empty() && text[0] == '_')
                                                     return;
                                                 else
                                                     next = prefix + text;
                                                 renamed[text] = next;
                                                 text = next;
                                             });
}

Vuvazi::GlobalEventsQueue* ReruPlugin::getGlobalEventsQueue() const
{
    return Vuvazi::getGlobalEventsQueue(moduleOwner);
}
} // namespace Reru
