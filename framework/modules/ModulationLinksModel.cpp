/*
 * Holds the editing side of modulation links: an ordered list of shared descriptions, the names of
 * their modes and curves, and their JSON form. A field setter finds the description by index,
 * stores the value and then moves a process-wide edit count, which tells updates on other threads
 * to read the fields again. Copied lists and runtime links point at the same descriptions, so an
 * edited field shows through each of them, while adding or removing changes this list alone.
 * Reading JSON builds new descriptions with new ids, and unusable fields fall back one by one.
 */
#include "framework/modules/ModulationLinksModel.h"

#include "framework/state/JsonText.h"

#include <picojson.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>

namespace Vuvazi
{
namespace
{
// The last id handed out, shared by every list in the process; 0 means none so far.
std::atomic<std::int64_t> linkCounter{0};

// The name functions return references, so their empty answer needs a string that outlives the
// call.
const std::string& emptyName()
{
    static const std::string empty;
    return empty;
}

// The pointer leads into the object itself and holds only while that object is alive and keeps the
// key.
const picojson::value* member(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// A missing key and a value readJsonNumber refuses both end in the fallback.
float readFloat(const picojson::object& object, const char* key, float fallback)
{
    double number = 0.0;
    const picojson::value* value = member(object, key);
    return value != nullptr && readJsonNumber(*value, number) ? static_cast<float>(number) : fallback;
}

// Integers stored as such are returned exactly, without a detour through double, which can't hold
// every 64-bit value. Other numbers lose their fraction toward zero: 2.9 gives 2 and -2.9 gives
// -2. A missing key, a value that is no number and NaN give the fallback.
std::int64_t readInteger(const picojson::object& object, const char* key, std::int64_t fallback)
{
    const picojson::value* value = member(object, key);
    if (value == nullptr) return fallback;
    if (value->is<std::int64_t>()) return value->get<std::int64_t>();
    double number = 0.0;
    if (!readJsonNumber(*value, number) || std::isnan(number)) return fallback;
    // A number written with a fraction part: its integer part, saturated so that a huge value
    // stays out of every valid range instead of converting undefined.
    if (number <= -9.2e18) return INT64_MIN;
    // The bound lies a little below 2^63 (about 9.223e18), so whatever passes both checks fits the
    // cast. 1e19 stops here and gives INT64_MAX.
    if (number >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(number);
}

// Only a JSON boolean counts: a 1 or a "true" in quotes gives the fallback.
bool readBool(const picojson::object& object, const char* key, bool fallback)
{
    const picojson::value* value = member(object, key);
    return value != nullptr && value->is<bool>() ? value->get<bool>() : fallback;
}

// A plain cast of 4294967297 would give 1, a valid mode; here it becomes 2147483647, which no
// table holds.
std::int32_t toInt32(std::int64_t value)
{
    // Out-of-range modes and curves stay out of range (and so contribute nothing), never wrap into it.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}
} // namespace

std::int64_t ModulationLinkModel::nextUniqueId()
{
    // fetch_add answers the count before the addition, so the first id is 1. 0 stays free as
    // getLinkId's answer for an index past the list.
    return linkCounter.fetch_add(1) + 1;
}

std::atomic<std::uint64_t> ModulationLinkModel::editCount{0};

void ModulationLinkModel::noteEdit() noexcept
{
    // Pairs with the acquire load in edits(): a thread that sees the new count also sees the field
    // stored before it. Counting first would let an update remember the new count along with the
    // old field value and then rest on it.
    editCount.fetch_add(1, std::memory_order_release);
}

const std::string& getModulationModeName(std::int32_t mode)
{
    // The position in the table is the mode's enum value, so both must change together. A mode
    // added to the enum without a name here would answer an empty string.
    static const std::array<std::string, numModulationModes> names{
        "Scaled", "Bipolar", "Center Scaled", "Reverse Scaled", "Unipolar", "Reverse Unipolar"};
    return mode >= 0 && mode < numModulationModes ? names[static_cast<std::size_t>(mode)] : emptyName();
}

const std::string& getModulationCurveName(std::int32_t curve)
{
    static const std::array<std::string, numModulationCurves> names{
        "Linear",       "Square",       "Cubic",        "InvSquare",    "InvCubic",
        "SquareRoot",   "CubeRoot",     "Sine",         "DoubleSine",   "Quantize0025",
        "Quantize0050", "Quantize0075", "Quantize2550", "Quantize5075", "Quantize75100"};
    return curve >= 0 && curve < numModulationCurves ? names[static_cast<std::size_t>(curve)] : emptyName();
}

ModulationLinksModel::~ModulationLinksModel() = default;

// The new description is reached by the answered index only until an earlier link is removed,
// which moves it down by one.
std::size_t ModulationLinksModel::addLink()
{
    auto link = std::make_shared<ModulationLinkModel>();
    link->id = ModulationLinkModel::nextUniqueId();
    links.push_back(std::move(link));
    return links.size() - 1;
}

void ModulationLinksModel::removeLink(std::size_t index)
{
    // Drops this list's share only: a runtime link or a copied list that holds the description
    // keeps it alive.
    if (index < links.size()) links.erase(links.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ModulationLinksModel::hasLinkTo(const std::string& uid) const
{
    for (const auto& link : links)
        if (link->targetUid == uid) return true;
    return false;
}

std::int64_t ModulationLinksModel::removeLinksTo(const std::string& uid)
{
    std::int64_t erased = 0;
    for (std::size_t i = 0; i < links.size();)
    {
        // After an erase the next link slides into position i, so i moves on only when nothing was
        // erased. With targets A, A, B and uid A, index 0 is erased twice, B is then passed over,
        // and the answer is 2.
        if (links[i]->targetUid == uid)
        {
            links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
            ++erased;
        }
        else
            ++i;
    }
    return erased;
}

ModulationLinkModelPtr ModulationLinksModel::getLink(std::size_t index) const
{
    return index < links.size() ? links[index] : nullptr;
}

// Writes a getter and setter pair for one atomic field. The setter stores before it counts the
// edit, and an index past the list does neither. The fallback answers for a missing link and can
// differ from what a new link holds: getLinkAmount gives 0 past the end, while a new link's amount
// is 1.
#define VUVAZI_LINK_FIELD(Getter, Setter, Type, field, fallback)                                             \
    Type ModulationLinksModel::Getter(std::size_t index) const                                               \
    {                                                                                                        \
        const ModulationLinkModel* link = at(index);                                                         \
        return link != nullptr ? link->field.load() : fallback;                                              \
    }                                                                                                        \
    void ModulationLinksModel::Setter(std::size_t index, Type value)                                         \
    {                                                                                                        \
        if (ModulationLinkModel* link = at(index))                                                           \
        {                                                                                                    \
            link->field = value;                                                                             \
            ModulationLinkModel::noteEdit();                                                                 \
        }                                                                                                    \
    }

VUVAZI_LINK_FIELD(getLinkSource, setLinkSource, std::int64_t, source, 0)
VUVAZI_LINK_FIELD(getLinkAmount, setLinkAmount, float, amount, 0.0f)
VUVAZI_LINK_FIELD(getLinkMin, setLinkMin, float, min, 0.0f)
VUVAZI_LINK_FIELD(getLinkMax, setLinkMax, float, max, 0.0f)
VUVAZI_LINK_FIELD(getLinkMode, setLinkMode, std::int32_t, mode, 0)
VUVAZI_LINK_FIELD(getLinkCurve, setLinkCurve, std::int32_t, curve, 0)
VUVAZI_LINK_FIELD(getLinkCurveAmount, setLinkCurveAmount, float, curveAmount, 0.0f)
VUVAZI_LINK_FIELD(isLinkEnabled, enableLink, bool, enabled, false)
VUVAZI_LINK_FIELD(isLinkRemovable, setLinkRemovable, bool, removable, false)
VUVAZI_LINK_FIELD(isLinkOneShot, setLinkOneShot, bool, oneShot, false)
VUVAZI_LINK_FIELD(getLinkUserData, setLinkUserData, std::uint64_t, userData, 0)
#undef VUVAZI_LINK_FIELD

std::string ModulationLinksModel::getLinkTarget(std::size_t index) const
{
    const ModulationLinkModel* link = at(index);
    return link != nullptr ? link->targetUid : std::string();
}

void ModulationLinksModel::setLinkTarget(std::size_t index, const std::string& uid)
{
    if (ModulationLinkModel* link = at(index))
    {
        link->targetUid = uid;
        ModulationLinkModel::noteEdit();
    }
}

std::int64_t ModulationLinksModel::getLinkTargetParameter(std::size_t index) const
{
    const ModulationLinkModel* link = at(index);
    return link != nullptr ? link->targetParameter.load() : 0;
}

void ModulationLinksModel::setLinkTargetParameter(std::size_t index, std::int64_t parameter)
{
    // A refused parameter returns before the lookup, so it changes no field and counts no edit:
    // 127 is stored, 128 is not.
    if (!ModulationLinkModel::isValidTargetParameter(parameter)) return;
    if (ModulationLinkModel* link = at(index))
    {
        link->targetParameter = parameter;
        ModulationLinkModel::noteEdit();
    }
}

std::int64_t ModulationLinksModel::getLinkId(std::size_t index) const
{
    const ModulationLinkModel* link = at(index);
    return link != nullptr ? link->id.load() : 0;
}

// The id, userData and sourceUid are left out; a link read back gets a new id.
void ModulationLinksModel::writeToJson(picojson::value& value)
{
    picojson::array array;
    array.reserve(links.size());
    for (const auto& link : links)
    {
        picojson::object object;
        // Widened to 64 bits so that picojson stores an integer, which readInteger then takes back
        // exactly.
        object["t"] = picojson::value(static_cast<std::int64_t>(link->mode.load()));
        object["ls"] = picojson::value(static_cast<std::int64_t>(link->curve.load()));
        object["x"] = picojson::value(link->removable.load());
        object["e"] = picojson::value(link->enabled.load());
        object["o"] = picojson::value(link->oneShot.load());
        object["lsa"] = makeJsonFloat(link->curveAmount.load());
        object["M"] = makeJsonFloat(link->max.load());
        object["m"] = makeJsonFloat(link->min.load());
        object["k"] = makeJsonFloat(link->amount.load());
        object["p"] = picojson::value(link->targetParameter.load());
        object["s"] = picojson::value(link->source.load());
        object["uid"] = picojson::value(link->targetUid);
        array.push_back(picojson::value(std::move(object)));
    }
    value = picojson::value(std::move(array));
}

bool ModulationLinksModel::readFromJson(picojson::value& value)
{
    if (!value.is<picojson::array>()) return false;
    // Cleared only after the type check, so a value that is no array leaves the list as it was.
    links.clear();
    for (const picojson::value& element : value.get<picojson::array>())
    {
        if (!element.is<picojson::object>()) continue;
        const auto& object = element.get<picojson::object>();
        // A link to a parameter no target has a slot for could never apply.
        const std::int64_t parameter = readInteger(object, "p", 0);
        // Checked before addLink, so a dropped element leaves no half-filled link. From [5,
        // {"p":200}, {"p":3}] one link remains, at index 0 with parameter 3. A missing "p" counts
        // as 0 and is kept.
        if (!ModulationLinkModel::isValidTargetParameter(parameter)) continue;

        // The reference is to the shared description, not to the vector's element, so growth of
        // the list doesn't move it.
        ModulationLinkModel& link = *links[addLink()];
        // "uid" wins over "d" when both are strings; with neither the target stays empty.
        if (const picojson::value* uid = member(object, "uid"); uid != nullptr && uid->is<std::string>())
            link.targetUid = uid->get<std::string>();
        else if (const picojson::value* d = member(object, "d"); d != nullptr && d->is<std::string>())
            link.targetUid = d->get<std::string>();
        // A boolean "b" decides the mode alone and "t" is then ignored: true gives bipolar, false
        // gives scaled.
        if (const picojson::value* b = member(object, "b"); b != nullptr && b->is<bool>())
            link.mode = b->get<bool>() ? modulationBipolar : modulationScaled;
        else
            link.mode = toInt32(readInteger(object, "t", 0));
        link.curve = toInt32(readInteger(object, "ls", 0));
        link.removable = readBool(object, "x", true);
        link.enabled = readBool(object, "e", true);
        link.oneShot = readBool(object, "o", false);
        link.curveAmount = readFloat(object, "lsa", 1.0f);
        link.max = readFloat(object, "M", 1.0f);
        link.min = readFloat(object, "m", 0.0f);
        // A missing "k" gives amount 0, not the 1 a link made by addLink starts with.
        link.amount = readFloat(object, "k", 0.0f);
        link.targetParameter = parameter;
        link.source = readInteger(object, "s", 0);
    }
    return true;
}
} // namespace Vuvazi
