#include "content/ParametersDefinition.h"

#include "content/FileSystem.h"
#include "content/ParameterEntryLimit.h"
#include "content/ReservedScriptGlobals.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "platform/os/MessageBox.h"

#include <algorithm>
#include <limits>
#include <set>

namespace Reru
{
namespace
{
/** A number key holding another JSON kind: ends the reading of that parameter. */
struct NotANumber
{
};

void showAlert(const std::string& title, const std::string& text)
{
    // Each title names one kind of fault: its alerts merge within a load.
    Vuvazi::showContentAlert(title, title, text, 0);
}

void showLookupError(const std::string& id)
{
    showAlert("Error looking up parameter", id);
}

const picojson::value* member(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

bool readInt32(const picojson::object& object, const char* key, std::int32_t& out)
{
    const auto* value = member(object, key);
    if (value == nullptr || !value->is<std::int64_t>()) return false;
    const std::int64_t x = value->get<std::int64_t>();
    if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(x);
    return true;
}

void readBool(const picojson::object& object, const char* key, bool& out)
{
    const auto* value = member(object, key);
    if (value != nullptr && value->is<bool>()) out = value->get<bool>();
}

void readString(const picojson::object& object, const char* key, std::string& out)
{
    const auto* value = member(object, key);
    if (value != nullptr && value->is<std::string>()) out = value->get<std::string>();
}

/** Numbers accept integers and reals; any other kind throws NotANumber. */
void readNumber(const picojson::object& object, const char* key, float& out)
{
    const auto* value = member(object, key);
    if (value == nullptr) return;
    double x = 0.0;
    if (!Vuvazi::readJsonNumber(*value, x)) throw NotANumber{};
    out = static_cast<float>(x);
}

const std::set<std::string>& knownEntryKeys()
{
    static const std::set<std::string> keys = {"n",      "sn",
                                               "id",     "cba",
                                               "fl",     "mi1",
                                               "mi2",    "sf1",
                                               "sf2",    "sf3",
                                               "si1",    "si2",
                                               "di",     "m",
                                               "M",      "canModifyOtherParams",
                                               "hidden", "submenuDelimiter",
                                               "tr",     "u",
                                               "r",      "pg",
                                               "d",      "du",
                                               "dp",     "st",
                                               "pa",     "cd",
                                               "sd0",    "sd1"};
    return keys;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

/** One alert for all the problems of a load, so a broken file does not raise a flood of them. */
std::string joinProblems(const std::vector<std::string>& problems)
{
    constexpr std::size_t shown = 12;
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < shown; ++i)
        text += (i == 0 ? "" : "\n") + problems[i];
    if (problems.size() > shown) text += "\n(" + std::to_string(problems.size() - shown) + " more)";
    return text;
}
} // namespace

ParametersDefinition::ParametersDefinition() = default;
ParametersDefinition::~ParametersDefinition() = default;

void ParametersDefinition::reportLoadError(const std::string& text)
{
    showAlert("Error loading parameters.json", text);
}

void ParametersDefinition::loadFromContent(FileSystem* mainContent)
{
    if (mainContent == nullptr) return;
    const std::string text = mainContent->readWholeFile("parameters.json", true);
    if (text.empty())
    {
        showAlert(Platform::MessageBoxTitle::engine, "Parameters definition not found");
        return;
    }
    init(text);
}

void ParametersDefinition::defineScriptGlobals(
    const std::function<void(const std::string& name, int index)>& define)
{
    const int n = count();
    for (int i = 0; i < n; ++i)
        define(getParameterId(i), i);
}

void ParametersDefinition::init(const std::string& text)
{
    // Entries past the limit are never built: a list of a hundred thousand would take seconds.
    std::size_t defined = 0;
    const std::string limited = limitParameterEntries(text, maxParameters, defined);
    setStateWithErrorHandler(
        limited,
        [this](picojson::value& root)
        {
            groupNames = picojson::value(picojson::array());
            linkEntries = picojson::value(picojson::array());
            if (!root.is<picojson::object>()) return;
            const auto& members = root.get<picojson::object>();
            if (const auto* groups = member(members, "pg"); groups && groups->is<picojson::array>())
                groupNames = *groups;
            if (const auto* links = member(members, "pr"); links && links->is<picojson::array>())
                linkEntries = *links;
        });
    if (!entries.is<picojson::array>()) entries = picojson::value(picojson::array());

    std::vector<std::string> problems;
    auto& all = entries.get<picojson::array>();
    defined = std::max(defined, all.size());
    if (defined > maxParameters)
    {
        // Each host parameter costs the host's wrapper time and memory: past this many an
        // instance would take minutes to make.
        problems.push_back(std::to_string(defined) + " parameters are defined; only the first " +
                           std::to_string(maxParameters) + " are used");
        if (all.size() > maxParameters) all.resize(maxParameters);
    }
    const auto& array = entries.get<picojson::array>();
    records.clear();
    records.resize(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        readRecord(array[i], records[i], problems);

    ids.clear();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records[i].id.empty()) ids[records[i].id] = static_cast<int>(i);

    for (auto& record : records)
    {
        record.driven.clear();
        for (const auto& id : record.drivenIds)
        {
            const int index = lookUpId(id);
            if (index < 0)
                showLookupError(id);
            else
                record.driven.push_back(index);
        }
    }
    rejectReferenceCycles(problems);

    for (const auto& value : linkEntries.get<picojson::array>())
    {
        static const picojson::object none;
        const auto& object = value.is<picojson::object>() ? value.get<picojson::object>() : none;
        std::string source, destination;
        readString(object, "src", source);
        readString(object, "dst", destination);
        Link link;
        if (!readInt32(object, "mode", link.mode))
        {
            const auto* full = member(object, "full");
            link.mode = full != nullptr && full->is<bool>() ? (full->get<bool>() ? 1 : 2) : 0;
        }
        readInt32(object, "delay", link.delay);
        if (link.delay < 0)
        {
            // A negative delay is never counted down nor carried out: the link would stay stuck.
            problems.push_back("Link " + quoted(source) + " to " + quoted(destination) +
                               ": a negative delay counts as 0");
            link.delay = 0;
        }
        readBool(object, "endEdit", link.endEdit);
        const int from = lookUpId(source);
        if (from < 0) showLookupError(source);
        const int to = lookUpId(destination);
        if (to < 0) showLookupError(destination);
        if (from < 0 || to < 0) continue;
        link.destination = to;
        records[static_cast<std::size_t>(from)].links.push_back(link);
    }

    const std::size_t n = records.size();
    changed.assign(n);
    armed.assign(n);
    fired.assign(n);
    changedFlag = false;
    armedFlag = false;
    firedFlag = false;
    linksPending = false;
    pending = n == 0 ? nullptr : std::make_unique<PendingLink[]>(n);
    pendingCount = n;

    clearCaches();
    automatable.assign(n);
    for (std::size_t i = 0; i < n; ++i)
        automatable.set(static_cast<int>(i), JsonParametersDescription::isAutomatable(static_cast<int>(i)));

    if (!problems.empty()) reportLoadError(joinProblems(problems));
}

void ParametersDefinition::readRecord(const picojson::value& entry, Record& record,
                                      std::vector<std::string>& problems)
{
    if (!entry.is<picojson::object>()) return;
    const auto& object = entry.get<picojson::object>();

    readString(object, "n", record.name);
    readString(object, "id", record.id);
    const std::string label = record.name.empty() ? quoted(record.id) : quoted(record.name);
    if (!record.id.empty() && isReservedScriptGlobal(record.id))
    {
        problems.push_back("Parameter " + label + ": the id " + quoted(record.id) +
                           " is a name of the script interface and is not used");
        record.id.clear();
    }
    for (const auto& [key, value] : object)
        if (knownEntryKeys().count(key) == 0)
            problems.push_back("Parameter " + label + ": unknown key " + quoted(key));

    try
    {
        if (const auto* mapping = member(object, "m"))
        {
            const auto readTarget = [](const picojson::object& source, Target& target)
            {
                readString(source, "t", target.uid);
                readInt32(source, "p", target.parameter);
                readNumber(source, "l", target.low);
                readNumber(source, "h", target.high);
                readNumber(source, "x1", target.x1);
                readNumber(source, "x2", target.x2);
                if (!readInt32(source, "ml", target.link)) target.link = -1;
                target.inverseWidth = target.x1 == target.x2 ? 1.0f : 1.0f / (target.x2 - target.x1);
            };
            if (mapping->is<picojson::array>())
            {
                for (const auto& element : mapping->get<picojson::array>())
                {
                    if (!element.is<picojson::object>()) continue;
                    Target target;
                    readTarget(element.get<picojson::object>(), target);
                    record.targets.push_back(target);
                }
            }
            else if (mapping->is<picojson::object>())
            {
                const auto& source = mapping->get<picojson::object>();
                const auto* uids = member(source, "t");
                if (uids != nullptr && uids->is<std::string>())
                {
                    Target target;
                    readTarget(source, target);
                    record.targets.push_back(target);
                }
                else if (uids != nullptr && uids->is<picojson::array>())
                {
                    Target shared;
                    readTarget(source, shared);
                    for (const auto& uid : uids->get<picojson::array>())
                    {
                        if (!uid.is<std::string>()) continue;
                        shared.uid = uid.get<std::string>();
                        record.targets.push_back(shared);
                    }
                }
            }
        }
        else if (const auto* drives = member(object, "M"); drives != nullptr && drives->is<picojson::array>())
        {
            for (const auto& id : drives->get<picojson::array>())
                if (id.is<std::string>()) record.drivenIds.push_back(id.get<std::string>());
        }
        record.caches.resize(record.targets.size());

        record.canModifyOtherParams = !record.drivenIds.empty();
        readBool(object, "canModifyOtherParams", record.canModifyOtherParams);
        readBool(object, "hidden", record.hidden);
        std::string delimiter;
        readString(object, "submenuDelimiter", delimiter);
        record.submenuDelimiter = delimiter.empty() ? 0 : delimiter[0];

        std::int32_t flags = 0;
        readInt32(object, "fl", flags);
        record.isSwitch = (flags & 1) != 0;
        if (record.isSwitch) readBool(object, "tr", record.isTrigger);
        record.steps = record.isSwitch ? 2 : -1;

        readString(object, "u", record.unit);
        readString(object, "r", record.role);
        if (const auto* group = member(object, "pg"); group != nullptr && group->is<std::int64_t>())
            record.group = group->get<std::int64_t>();
        readNumber(object, "d", record.defaultValue);
        readString(object, "du", record.displayModuleUid);
        readInt32(object, "dp", record.displayParameter);
        std::int32_t steps = 0;
        if (readInt32(object, "st", steps))
        {
            // -1 asks the module; any other negative count is no count at all.
            if (steps < -1)
                problems.push_back("Parameter " + label + ": the step count " + std::to_string(steps) +
                                   " is negative and is not used");
            else
                record.steps = steps;
        }

        if (const auto* reapply = member(object, "pa"); reapply != nullptr && reapply->is<picojson::array>())
        {
            for (const auto& element : reapply->get<picojson::array>())
            {
                if (!element.is<std::int64_t>()) continue;
                const std::int64_t j = element.get<std::int64_t>();
                if (j >= 0 && j <= std::numeric_limits<std::int32_t>::max())
                    record.reapply.push_back(static_cast<std::int32_t>(j));
            }
        }

        if (const auto* texts = member(object, "cd"))
        {
            if (texts->is<picojson::array>())
            {
                const auto& list = texts->get<picojson::array>();
                if (std::all_of(list.begin(), list.end(),
                                [](const picojson::value& v) { return v.is<std::string>(); }))
                    for (const auto& text : list)
                        record.displayTexts.push_back(text.get<std::string>());
            }
        }
        else
        {
            const auto* off = member(object, "sd0");
            const auto* on = member(object, "sd1");
            if (off != nullptr && on != nullptr && off->is<std::string>() && on->is<std::string>())
                record.displayTexts = {off->get<std::string>(), on->get<std::string>()};
        }
    }
    catch (const NotANumber&)
    {
        record.caches.resize(record.targets.size());
        showAlert(Platform::MessageBoxTitle::error, "Error parsing parameter:" + record.name);
    }
}

void ParametersDefinition::rejectReferenceCycles(std::vector<std::string>& problems)
{
    // Depth-first over the "drives" graph; a reference back to a parameter still on the path
    // closes a cycle and is dropped, so every walk along driven parameters ends.
    enum : std::uint8_t
    {
        unvisited,
        onPath,
        done
    };
    std::vector<std::uint8_t> state(records.size(), unvisited);
    std::vector<std::pair<int, std::size_t>> path;
    for (std::size_t start = 0; start < records.size(); ++start)
    {
        if (state[start] != unvisited) continue;
        path.emplace_back(static_cast<int>(start), 0);
        state[start] = onPath;
        while (!path.empty())
        {
            auto& [node, next] = path.back();
            auto& driven = records[static_cast<std::size_t>(node)].driven;
            if (next >= driven.size())
            {
                state[static_cast<std::size_t>(node)] = done;
                path.pop_back();
                continue;
            }
            const int child = driven[next];
            if (state[static_cast<std::size_t>(child)] == onPath)
            {
                const auto& from = records[static_cast<std::size_t>(node)];
                const auto& to = records[static_cast<std::size_t>(child)];
                problems.push_back("Parameter " + quoted(from.id) + " drives " + quoted(to.id) +
                                   " which leads back to it: the reference is not used");
                driven.erase(driven.begin() + static_cast<std::ptrdiff_t>(next));
                continue;
            }
            ++next;
            if (state[static_cast<std::size_t>(child)] == unvisited)
            {
                state[static_cast<std::size_t>(child)] = onPath;
                path.emplace_back(child, 0);
            }
        }
    }
}

int ParametersDefinition::lookUpId(const std::string& id) const
{
    const auto found = ids.find(id);
    return found == ids.end() ? -1 : found->second;
}

const ParametersDefinition::Record* ParametersDefinition::recordAt(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < records.size()
               ? &records[static_cast<std::size_t>(index)]
               : nullptr;
}

const std::string& ParametersDefinition::getParameterId(int index) const
{
    static const std::string empty;
    const Record* record = recordAt(index);
    return record == nullptr ? empty : record->id;
}

int ParametersDefinition::findParameterIndex(const std::string& id) const
{
    const int index = lookUpId(id);
    if (index < 0) showLookupError(id);
    return index;
}

std::int64_t ParametersDefinition::getGroupIndex(int index) const
{
    const Record* record = recordAt(index);
    return record == nullptr ? -1 : record->group;
}

char ParametersDefinition::getSubmenuDelimiter(int index) const
{
    const Record* record = recordAt(index);
    return record == nullptr ? 0 : record->submenuDelimiter;
}

bool ParametersDefinition::isHidden(int index) const
{
    const Record* record = recordAt(index);
    return record != nullptr && record->hidden;
}

bool ParametersDefinition::canModifyOtherParams(int index) const
{
    const Record* record = recordAt(index);
    return record != nullptr && record->canModifyOtherParams;
}

bool ParametersDefinition::isSwitch(int index) const
{
    const Record* record = recordAt(index);
    return record != nullptr && record->isSwitch;
}

bool ParametersDefinition::isTrigger(int index) const
{
    const Record* record = recordAt(index);
    return record != nullptr && record->isTrigger;
}

bool ParametersDefinition::isReference(int index) const
{
    const Record* record = recordAt(index);
    return record != nullptr && !record->driven.empty();
}

int ParametersDefinition::getNumGroups() const
{
    return static_cast<int>(groupNames.get<picojson::array>().size());
}

std::string ParametersDefinition::getGroupName(int index) const
{
    const auto& names = groupNames.get<picojson::array>();
    if (index < 0 || static_cast<std::size_t>(index) >= names.size() || !names[index].is<std::string>())
        return {};
    return names[index].get<std::string>();
}

bool ParametersDefinition::matchesRole(int index, const std::string& role) const
{
    const Record* record = recordAt(index);
    if (record == nullptr || record->role.empty()) return false;
    return role == "*" || record->role == role;
}

const std::vector<ParametersDefinition::Target>& ParametersDefinition::getTargets(int index) const
{
    static const std::vector<Target> none;
    const Record* record = recordAt(index);
    return record == nullptr ? none : record->targets;
}

const std::vector<int>& ParametersDefinition::getDrivenIndices(int index) const
{
    static const std::vector<int> none;
    const Record* record = recordAt(index);
    return record == nullptr ? none : record->driven;
}

const std::vector<ParametersDefinition::Link>& ParametersDefinition::getLinks(int index) const
{
    static const std::vector<Link> none;
    const Record* record = recordAt(index);
    return record == nullptr ? none : record->links;
}

int ParametersDefinition::getRecordSteps(int index) const
{
    const Record* record = recordAt(index);
    return record == nullptr ? -1 : record->steps;
}

float ParametersDefinition::getRecordDefault(int index) const
{
    const Record* record = recordAt(index);
    return record == nullptr ? -1.0f : record->defaultValue;
}

const std::vector<std::string>& ParametersDefinition::getDisplayTexts(int index) const
{
    static const std::vector<std::string> none;
    const Record* record = recordAt(index);
    return record == nullptr ? none : record->displayTexts;
}
} // namespace Reru
