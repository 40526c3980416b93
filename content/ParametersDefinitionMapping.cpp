/*
 * Maps host parameter values in 0..1 to module parameters and modulation-link properties, and
 * back. A write enters through applyParameter, which hands it to driven parameters or to the
 * record's targets, queues the follow-up links and stores the value; getValueFromTargets goes the
 * other way, and the text functions use the same mapping. Modules are looked up by uid, then
 * cached per target until clearCaches or forgetModule drops them. Changes, triggers and queued
 * links wait in atomic slots or bits beside a flag: the writer fills the slot before raising the
 * flag, and the reader lowers the flag before scanning, so nothing raised during a scan is lost.
 */
#include "content/ParametersDefinition.h"

#include "framework/modules/InternalPlugin.h"
#include "framework/modules/ModulationLinksModel.h"
#include "framework/modules/ValueFormatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace Reru
{
namespace
{
/** The whole part of x as an int; NaN gives 0 and huge values stop at the int range, where a
    plain conversion would be undefined. */
int wholePart(float x)
{
    // std::clamp passes NaN through unchanged, so NaN has to leave before it.
    if (std::isnan(x)) return 0;
    // 2147483520 is the largest float below 2^31; the next one up, 2147483648, no longer fits an
    // int.
    return static_cast<int>(std::clamp(x, -2147483520.0f, 2147483520.0f));
}

std::string percentText(float x)
{
    // Cuts off the fraction instead of rounding, so 0.999 shows as "99 %".
    return fmt::format("{} %", wholePart(x * 100.0f));
}

/** The text without the record's unit at its end, so that the module reads its own text. */
std::string withoutUnit(const std::string& text, const std::string& unit)
{
    std::string_view rest = Vuvazi::trimmedText(text);
    const std::string_view suffix = Vuvazi::trimmedText(unit);
    // The length is compared first because the subtraction in substr would wrap around for a text
    // shorter than the unit. The rest is not trimmed again: "12 dB" without "dB" leaves "12 " with
    // its space.
    if (!suffix.empty() && rest.size() >= suffix.size() &&
        Vuvazi::sameLetters(rest.substr(rest.size() - suffix.size()), suffix))
        rest.remove_suffix(suffix.size());
    return std::string(rest);
}

/** The host value of one of n entries shown over 0..1. */
float entryValue(std::size_t chosen, std::size_t n)
{
    // With n entries the steps are 1/(n-1) apart, so index 2 of 5 gives 0.5. A list of one entry
    // or none gives 0 and avoids dividing by zero.
    return n < 2 ? 0.0f : static_cast<float>(chosen) / static_cast<float>(n - 1);
}

/** The entry of the list the text names (without case), as the value that shows it. */
template <class NameOf>
std::optional<float> readEntryName(std::size_t n, NameOf nameOf, std::string_view text)
{
    text = Vuvazi::trimmedText(text);
    // The first match wins, so of two entries with the same name only the lower index can be read
    // back.
    for (std::size_t i = 0; i < n; ++i)
        if (Vuvazi::sameLetters(Vuvazi::trimmedText(nameOf(i)), text)) return entryValue(i, n);
    return std::nullopt;
}

std::optional<float> readMenuEntry(const std::vector<std::string>& entries, const std::string& text)
{
    // The return type is spelled out because a plain lambda would return a copy of the string, and
    // views into it would not outlive the call.
    return readEntryName(
        entries.size(), [&](std::size_t i) -> const std::string& { return entries[i]; }, text);
}

/** A text starting with a whole percentage, within 0..1. */
std::optional<float> readWholePercentage(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so "45.9 %" reads as 45 and gives
    // 0.45. "150" is held at 1 and "-5" at 0.
    const long percent = std::strtol(start, &end, 10);
    // No digits at all is "no reading", which callers can tell apart from a text that says 0.
    if (end == start) return std::nullopt;
    return std::clamp(static_cast<float>(percent) * 0.01f, 0.0f, 1.0f);
}

/** The inverse of the texts of a modulation-link property. */
std::optional<float> readLinkText(std::int32_t property, const std::string& text)
{
    // The property numbers and the entry counts, 6 modes and 15 curves, have to agree with
    // writeTargets, getValueFromTargets and getDisplayText, or a text would read back as another
    // value than the one shown.
    switch (property)
    {
    case 0:
        return Vuvazi::readOnOff(text);
    case 1:
    case 2:
    case 3:
    case 6:
    {
        const auto percent = Vuvazi::readPercent(text);
        if (!percent) return std::nullopt;
        // The text counts in hundredths, so 25 becomes 0.25, and anything outside 0..100 stops at
        // the nearer end.
        return static_cast<float>(std::clamp(*percent * 0.01, 0.0, 1.0));
    }
    case 4:
        // Mode i reads as i/5: index 3 gives 0.6, which writeTargets turns back into 3.
        return readEntryName(
            6,
            [](std::size_t i) -> const std::string&
            { return Vuvazi::getModulationModeName(static_cast<std::int32_t>(i)); },
            text);
    case 5:
        // Curve i reads as i/14, the step that writeTargets multiplies out again.
        return readEntryName(
            15,
            [](std::size_t i) -> const std::string&
            { return Vuvazi::getModulationCurveName(static_cast<std::int32_t>(i)); },
            text);
    default:
        return std::nullopt;
    }
}
} // namespace

float ParametersDefinition::Target::forward(float v) const
{
    // Written so that NaN takes the lower output like any value below the range.
    if (!(v >= x1)) return low;
    // Inputs above the range hold the upper output, so a target keeps its end value while the
    // parameter moves on through another target's range.
    if (v > x2) return high;
    // Linear between the two ends. With x1 = 0, x2 = 0.5, low = 10, high = 20 and inverseWidth =
    // 2, an input of 0.25 gives 0.25 * 10 * 2 + 10 = 15. A high below low simply reverses the
    // direction.
    return (v - x1) * (high - low) * inverseWidth + low;
}

float ParametersDefinition::Target::inverse(float m) const
{
    // A target whose outputs are all the same value cannot tell which input gave it.
    const float x = high == low ? x1 : (x2 - x1) * ((m - low) / (high - low)) + x1;
    // The negated test sends NaN to 0 together with the negative results. The limits are 0..1 and
    // not x1..x2: with x1 = 0, x2 = 0.5, low = 10 and high = 20, a module value of 25 gives 0.75,
    // which lies outside the target's own range.
    if (!(x >= 0.0f)) return 0.0f;
    return std::min(x, 1.0f);
}

Vuvazi::InternalPlugin* ParametersDefinition::resolveModule(ParameterTargetResolver& modules,
                                                            const Target& target, TargetCache& cache)
{
    if (auto* module = cache.module.get()) return module;
    if (target.uid.empty()) return nullptr;
    auto* module = modules.findModule(target.uid);
    // Only a successful lookup is cached, so a module that turns up later is still found by the
    // next call.
    if (module != nullptr) cache.module.set(module);
    return module;
}

Vuvazi::ModulationLinksModel* ParametersDefinition::resolveLinks(ParameterTargetResolver& modules,
                                                                 const Target& target, TargetCache& cache)
{
    if (auto* links = cache.links.get()) return links;
    // The links model is found through its module, so the module is resolved first; this also
    // fills the module half of the cache.
    auto* module = resolveModule(modules, target, cache);
    if (module == nullptr) return nullptr;
    auto* links = modules.findModulationLinks(*module);
    if (links != nullptr) cache.links.set(links);
    return links;
}

void ParametersDefinition::schedule(const Link& link)
{
    // A destination without a slot is ignored; the sign is tested before the cast, which would
    // turn a negative number into a huge one.
    if (link.destination < 0 || static_cast<std::size_t>(link.destination) >= pendingCount) return;
    // There is one slot per destination, so a second link to the same parameter replaces the delay
    // and mode still waiting there instead of queueing behind them.
    auto& slot = pending[static_cast<std::size_t>(link.destination)];
    slot.delay.store(link.delay, std::memory_order_relaxed);
    slot.mode.store(link.mode, std::memory_order_release);
    // Raised last, so that runScheduledLinks finds the slot filled once it sees the flag. It
    // lowers the flag before its scan, so a link scheduled meanwhile brings about another scan.
    linksPending.store(true, std::memory_order_release);
}

void ParametersDefinition::writeTargets(ParameterTargetResolver& modules, Record& record, float value)
{
    // Each target that resolves is written, even when value lies outside its input range; forward
    // then gives it one of its end outputs. Caches are indexed like targets, and a module that is
    // not found skips only its own target.
    for (std::size_t t = 0; t < record.targets.size(); ++t)
    {
        const Target& target = record.targets[t];
        auto* module = resolveModule(modules, target, record.caches[t]);
        if (module == nullptr) continue;
        const float out = target.forward(value);
        if (!target.isLinkTarget())
        {
            module->setParameter(target.parameter, out);
            continue;
        }
        auto* links = resolveLinks(modules, target, record.caches[t]);
        // A negative link number becomes a huge size_t in the cast, so this one comparison rejects
        // both ends.
        if (links == nullptr || static_cast<std::size_t>(target.link) >= links->size()) continue;
        const auto link = static_cast<std::size_t>(target.link);
        switch (target.parameter)
        {
        case 0:
            // A switch property takes exactly 0.5 as off, the same threshold as the "ON" text in
            // getDisplayText.
            links->enableLink(link, out > 0.5f);
            break;
        case 1:
            links->setLinkMin(link, out);
            break;
        case 2:
            links->setLinkMax(link, out);
            break;
        case 3:
            links->setLinkAmount(link, out);
            break;
        case 4:
            // wholePart cuts off, so adding 0.5 rounds to the nearest of modes 0..5: an output of
            // 0.6 gives 3.5 and so mode 3.
            links->setLinkMode(link, wholePart(out * 5.0f + 0.5f));
            break;
        case 5:
            // The same rounding over curves 0..14: an output of 0.5 gives 7.5 and so curve 7.
            links->setLinkCurve(link, wholePart(out * 14.0f + 0.5f));
            break;
        case 6:
            links->setLinkCurveAmount(link, out);
            break;
        default:
            break;
        }
    }
}

void ParametersDefinition::applyParameter(ParameterTargetResolver& modules, HostParameterValues& values,
                                          int index, float value)
{
    // An index that values does not hold is dropped whole, with no module write, no link and no
    // change mark.
    if (!values.contains(index)) return;
    if (static_cast<std::size_t>(index) < records.size())
    {
        Record& record = records[static_cast<std::size_t>(index)];
        // A trigger is only armed here. processTriggers moves it on to the fired set later, and
        // the flag goes up after the bit so that the scan finds it.
        if (record.isTrigger && value >= 0.5f)
        {
            armed.set(index);
            armedFlag.store(true, std::memory_order_release);
        }
        // A driving parameter passes the value on unchanged and leaves its own targets alone; each
        // driven parameter goes through this whole method, with its own links, change mark and
        // stored value.
        if (!record.driven.empty())
        {
            for (const int driven : record.driven)
                applyParameter(modules, values, driven, value);
        }
        else
        {
            writeTargets(modules, record, value);
        }
        // Links marked endEdit wait for endEdit; the others are queued again at each applied
        // value.
        for (const auto& link : record.links)
            if (!link.endEdit) schedule(link);
        // The guard stops a parameter that re-applies itself, directly or through others.
        if (!record.reapplyGuard->exchange(true, std::memory_order_acq_rel))
        {
            // These parameters are sent their own stored values again, after this one's targets
            // have been written. The new value of index is stored only at the end, so values still
            // gives its previous one while they run.
            for (const std::int32_t j : record.reapply)
                if (values.contains(j)) applyParameter(modules, values, j, values.get(j));
            record.reapplyGuard->store(false, std::memory_order_release);
        }
    }
    // Also reached by an index past the records: it has nothing to write, but its value is stored
    // and its change is reported.
    markChanged(index);
    values.set(index, value);
}

void ParametersDefinition::beginEdit(ParameterTargetResolver& modules, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return;
    Record& record = records[static_cast<std::size_t>(index)];
    if (!record.driven.empty())
    {
        // The edit opens on the driven parameters' modules, since those are the ones
        // applyParameter writes for a driving record.
        for (const int driven : record.driven)
            beginEdit(modules, driven);
        return;
    }
    for (std::size_t t = 0; t < record.targets.size(); ++t)
    {
        // Link properties have no edit to open. endEdit skips the same targets, so a module gets
        // its begin and end calls in pairs.
        if (record.targets[t].isLinkTarget()) continue;
        if (auto* module = resolveModule(modules, record.targets[t], record.caches[t]))
            module->beginParameterEdit(record.targets[t].parameter);
    }
}

void ParametersDefinition::endEdit(ParameterTargetResolver& modules, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return;
    Record& record = records[static_cast<std::size_t>(index)];
    if (!record.driven.empty())
    {
        for (const int driven : record.driven)
            endEdit(modules, driven);
    }
    else
    {
        for (std::size_t t = 0; t < record.targets.size(); ++t)
        {
            if (record.targets[t].isLinkTarget()) continue;
            if (auto* module = resolveModule(modules, record.targets[t], record.caches[t]))
                module->endParameterEdit(record.targets[t].parameter);
        }
    }
    // Reached by driving records too, which is why the branch above does not return early: their
    // own end-of-edit links are queued once the driven edits are closed.
    for (const auto& link : record.links)
        if (link.endEdit) schedule(link);
}

float ParametersDefinition::getValueFromTargets(ParameterTargetResolver& modules, HostParameterValues& values,
                                                int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return 0.0f;
    Record& record = records[static_cast<std::size_t>(index)];
    // Takes the stored value of the first driven parameter and does not look at its targets, so
    // the answer is as recent as that parameter's last store.
    if (!record.driven.empty()) return values.get(record.driven.front());
    // The first target that resolves gives the answer; later ones are tried only when a module or
    // links model cannot be found.
    for (std::size_t t = 0; t < record.targets.size(); ++t)
    {
        const Target& target = record.targets[t];
        auto* module = resolveModule(modules, target, record.caches[t]);
        if (module == nullptr) continue;
        if (!target.isLinkTarget()) return target.inverse(module->getParameter(target.parameter));
        auto* links = resolveLinks(modules, target, record.caches[t]);
        if (links == nullptr) continue;
        float m = 0.0f;
        const auto link = static_cast<std::size_t>(target.link);
        // A link number outside the model leaves m at 0, and inverse(0) is then the answer; the
        // next target is not tried.
        if (link < links->size())
        {
            switch (target.parameter)
            {
            case 0:
                m = links->isLinkEnabled(link) ? 1.0f : 0.0f;
                break;
            case 1:
                m = links->getLinkMin(link);
                break;
            case 2:
                m = links->getLinkMax(link);
                break;
            case 3:
                m = links->getLinkAmount(link);
                break;
            case 4:
                // Undoes the scaling in writeTargets: mode 3 reads as 0.6.
                m = static_cast<float>(links->getLinkMode(link)) / 5.0f;
                break;
            case 5:
                // Curve 7 reads as 0.5, the value that writes curve 7.
                m = static_cast<float>(links->getLinkCurve(link)) / 14.0f;
                break;
            case 6:
                m = links->getLinkCurveAmount(link);
                break;
            default:
                break;
            }
        }
        return target.inverse(m);
    }
    return 0.0f;
}

void ParametersDefinition::setValueAt(ParameterTargetResolver& modules, HostParameterValues& values,
                                      int index)
{
    if (index < 0 || index >= count()) return;
    // Touches the store only: no module is written and no change is marked, so a refresh cannot
    // set off applyParameter. An index that has no record is stored as 0.
    values.set(index, getValueFromTargets(modules, values, index));
}

void ParametersDefinition::refreshAllValues(ParameterTargetResolver& modules, HostParameterValues& values)
{
    const int n = count();
    for (int i = 0; i < n; ++i)
        setValueAt(modules, values, i);
}

void ParametersDefinition::markChanged(int index)
{
    if (!changed.contains(index)) return;
    // The bit goes in before the flag, because takeBits skips its scan altogether while the flag
    // is down.
    changed.set(index);
    changedFlag.store(true, std::memory_order_release);
}

Vuvazi::InternalPlugin* ParametersDefinition::findDisplayModule(ParameterTargetResolver& modules, int index,
                                                                float v)
{
    // The index is used unchecked here, so each caller has to test it against records first.
    Record& record = records[static_cast<std::size_t>(index)];
    if (auto* cached = record.displayModule.get()) return cached;
    Vuvazi::InternalPlugin* module = nullptr;
    if (!record.displayModuleUid.empty())
    {
        // A named display module takes precedence over the targets; if it cannot be found they are
        // not tried in its place.
        module = modules.findModule(record.displayModuleUid);
    }
    else if (!record.targets.empty())
    {
        for (std::size_t t = 0; t < record.targets.size(); ++t)
        {
            if (!record.targets[t].contains(v)) continue;
            module = resolveModule(modules, record.targets[t], record.caches[t]);
            break;
        }
        // Falls back to the first target when no range contains v, or when the module of the one
        // that does is not found.
        if (module == nullptr) module = resolveModule(modules, record.targets.front(), record.caches.front());
    }
    if (module != nullptr) record.displayModule.set(module);
    return module;
}

std::string ParametersDefinition::getDisplayText(ParameterTargetResolver& modules,
                                                 HostParameterValues& values, int index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return {};
    Record& record = records[static_cast<std::size_t>(index)];
    // A driving parameter shows the text of its first driven one; value goes along as it is, so -1
    // keeps its meaning.
    if (!record.driven.empty()) return getDisplayText(modules, values, record.driven.front(), value);

    // -1 lies outside 0..1 and stands for "the present value"; other values are shown as a preview
    // without being applied.
    const bool current = value == -1.0f;
    const float v = current ? values.get(index) : value;
    auto* module = findDisplayModule(modules, index, v);
    if (module == nullptr || record.targets.empty()) return {};
    const Target& first = record.targets.front();

    if (first.isLinkTarget())
    {
        // The present value of a link property is read from its model and not from the store, so
        // the text follows a link that was changed elsewhere.
        const float u = current ? getValueFromTargets(modules, values, index) : value;
        switch (first.parameter)
        {
        case 0:
            return u > 0.5f ? "ON" : "OFF";
        case 1:
        case 2:
        case 3:
        case 6:
            return percentText(u);
        case 4:
            // Rounds as writeTargets does, so the name shown is that of the mode the value would
            // set.
            return Vuvazi::getModulationModeName(wholePart(u * 5.0f + 0.5f));
        case 5:
            return Vuvazi::getModulationCurveName(wholePart(u * 14.0f + 0.5f));
        default:
            return "??";
        }
    }

    if (!record.displayTexts.empty())
    {
        const int n = static_cast<int>(record.displayTexts.size());
        // The n entries share 0..1 evenly: with 5 of them 0.6 gives 0.6 * 4 + 0.5 = 2.9, so index
        // 2. The clamp keeps values outside 0..1 within the list, which is known not to be empty
        // here.
        const int chosen = std::clamp(wholePart(v * static_cast<float>(n - 1) + 0.5f), 0, n - 1);
        return record.displayTexts[static_cast<std::size_t>(chosen)];
    }

    // Picks the parameter whose text is shown: the display parameter if a display module is named,
    // otherwise that of the first target containing v, and the first target's when none does.
    std::int32_t k = first.parameter;
    if (!record.displayModuleUid.empty())
    {
        k = record.displayParameter;
    }
    else
    {
        const auto containing = std::find_if(record.targets.begin(), record.targets.end(),
                                             [v](const Target& target) { return target.contains(v); });
        if (containing != record.targets.end()) k = containing->parameter;
    }
    const float u = current ? module->getParameter(k) : value;
    return module->getParameterDisplay(k, first.forward(u)) + record.unit;
}

float ParametersDefinition::parseDisplayText(ParameterTargetResolver& modules, int index,
                                             const std::string& text)
{
    // A text that cannot be read counts as 0 here; callers that need to tell the two apart use
    // readDisplayText.
    return readDisplayText(modules, index, text).value_or(0.0f);
}

std::optional<float> ParametersDefinition::readDisplayText(ParameterTargetResolver& modules, int index,
                                                           const std::string& text)
{
    // Goes down to the first driven record that drives nothing itself, the one whose text
    // getDisplayText shows.
    while (index >= 0 && static_cast<std::size_t>(index) < records.size() &&
           !records[static_cast<std::size_t>(index)].driven.empty())
        index = records[static_cast<std::size_t>(index)].driven.front();

    if (index >= 0 && static_cast<std::size_t>(index) < records.size())
    {
        Record& record = records[static_cast<std::size_t>(index)];
        if (!record.targets.empty())
        {
            const Target& first = record.targets.front();
            // A link property's or a menu's own words first; a number goes on to the readings
            // below, as it always did.
            if (first.isLinkTarget())
            {
                if (const auto named = readLinkText(first.parameter, text)) return named;
                // Lets a mode or curve be given as a position too: "60" matches no mode name,
                // reads as 0.6 and so means mode 3.
                return readWholePercentage(text);
            }
            if (!record.displayTexts.empty())
                if (const auto entry = readMenuEntry(record.displayTexts, text)) return entry;

            // The display law is the module's, on the text without the unit the record adds.
            const std::string bare = withoutUnit(text, record.unit);
            Vuvazi::InternalPlugin* module = nullptr;
            std::int32_t k = first.parameter;
            if (!record.displayModuleUid.empty())
            {
                module = findDisplayModule(modules, index, 0.0f);
                k = record.displayParameter;
            }
            else
            {
                // The result goes through first.inverse below, so the text has to be read by that
                // target's own module.
                module = resolveModule(modules, first, record.caches.front());
            }
            if (module != nullptr)
            {
                const auto m = module->readParameterText(k, bare);
                // A text the module refuses has no reading; it does not go on to the percentage
                // below.
                if (!m) return std::nullopt;
                return first.inverse(*m);
            }
        }
    }

    // Reached when there is no record, no target or no module to ask, so only a whole percentage
    // can be understood.
    return readWholePercentage(text);
}

float ParametersDefinition::getDefaultValue(ParameterTargetResolver& modules, int index)
{
    while (index >= 0 && static_cast<std::size_t>(index) < records.size())
    {
        Record& record = records[static_cast<std::size_t>(index)];
        // A negative default means that the record states none; 0 is a real default and ends the
        // search.
        if (record.defaultValue >= 0.0f) return record.defaultValue;
        if (!record.driven.empty())
        {
            // With no default of its own, a driving parameter takes that of its first driven one,
            // which may be a driving one in turn.
            index = record.driven.front();
            continue;
        }
        if (record.targets.empty()) return 0.0f;
        const Target& first = record.targets.front();
        auto* module = resolveModule(modules, first, record.caches.front());
        if (module == nullptr) return 0.0f;
        if (!first.isLinkTarget()) return module->getParameterDefault(first.parameter);
        // Indexed by link property: the minimum, property 1, starts at 0 and the other six at 1.
        static constexpr float linkDefaults[] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        return first.parameter >= 0 && first.parameter < 7 ? linkDefaults[first.parameter] : 0.0f;
    }
    return 0.0f;
}

int ParametersDefinition::getNumSteps(ParameterTargetResolver& modules, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return -1;
    Record& record = records[static_cast<std::size_t>(index)];
    if (record.isSwitch) return 2;
    // -1 stands for "not stated" and leads on to asking the module; it is also the answer when no
    // module is found.
    if (record.steps != -1) return record.steps;
    auto* module = findDisplayModule(modules, index, 0.0f);
    if (module == nullptr) return record.steps;
    std::int32_t k = 0;
    if (!record.displayModuleUid.empty())
    {
        k = record.displayParameter;
    }
    else if (!record.targets.empty())
    {
        // Chooses the target by the value 0, as the findDisplayModule call above does.
        const auto containing = std::find_if(record.targets.begin(), record.targets.end(),
                                             [](const Target& target) { return target.contains(0.0f); });
        k = containing != record.targets.end() ? containing->parameter : record.targets.front().parameter;
    }
    return modules.getParameterNumSteps(*module, k);
}

std::string ParametersDefinition::getDisplayName(ParameterTargetResolver& modules, int index)
{
    // The record's own name comes first, then that of the first driven parameter, then the
    // module's name for the first target. A link target without its own name gives an empty text.
    std::string own = name(index);
    if (!own.empty()) return own;
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return {};
    Record& record = records[static_cast<std::size_t>(index)];
    if (!record.driven.empty()) return getDisplayName(modules, record.driven.front());
    if (record.targets.empty() || record.targets.front().isLinkTarget()) return {};
    auto* module = resolveModule(modules, record.targets.front(), record.caches.front());
    return module == nullptr ? std::string() : module->getParameterName(record.targets.front().parameter);
}

bool ParametersDefinition::isAutomatable(int index)
{
    // The cache mirrors "cba" from loading on, so the host's threads never read the JSON.
    return automatable.test(index);
}

void ParametersDefinition::setAutomatable(int index, bool on)
{
    // Both copies change together; with only one written, isAutomatable and the description would
    // disagree until the next resetRuntimeState.
    JsonParametersDescription::setAutomatable(index, on);
    automatable.set(index, on);
}

void ParametersDefinition::processTriggers()
{
    // The flag is lowered before the scan, so a trigger armed during it raises the flag again for
    // the next call.
    if (!armedFlag.exchange(false, std::memory_order_acq_rel)) return;
    bool moved = false;
    const int n = static_cast<int>(armed.size());
    for (int i = 0; i < n; ++i)
    {
        // The bit is taken as it is tested, so a trigger armed several times between two calls
        // fires once.
        if (!armed.testAndClear(i)) continue;
        fired.set(i);
        moved = true;
    }
    // Raised after the bits are in place, and only if one moved, which spares takeFiredTriggers an
    // empty scan.
    if (moved) firedFlag.store(true, std::memory_order_release);
}

void ParametersDefinition::runScheduledLinks(ParameterTargetResolver& modules, HostParameterValues& values,
                                             ScheduledLinkActions& actions)
{
    if (!linksPending.exchange(false, std::memory_order_acq_rel)) return;
    for (std::size_t i = 0; i < pendingCount; ++i)
    {
        auto& slot = pending[i];
        const std::int32_t delay = slot.delay.load(std::memory_order_acquire);
        // The delay counts scans: 2 is lowered to 1 and then to 0 by two of them, and the third
        // acts. Raising the flag again keeps the scans coming while a slot still waits.
        if (delay > 0)
        {
            slot.delay.store(delay - 1, std::memory_order_release);
            linksPending.store(true, std::memory_order_release);
            continue;
        }
        // Taking the mode empties the slot, so a request runs once; 0 marks a slot with nothing in
        // it.
        const std::int32_t mode = slot.mode.exchange(0, std::memory_order_acq_rel);
        if (mode == 0) continue;
        const int index = static_cast<int>(i);
        // Bit 256 combines with an action in the low byte: 257 reads the value back from the
        // targets and then reports it. The refresh must come first, or the host would be sent the
        // older value.
        if ((mode & 256) != 0)
        {
            setValueAt(modules, values, index);
            markChanged(index);
            actions.parameterRefreshed(index, values.get(index));
        }
        switch (mode & 0xff)
        {
        case 1:
            actions.reportValueToHost(index, values.get(index));
            break;
        case 2:
            actions.reportValueToHost(index, values.get(index));
            actions.requestHostDisplayRefresh();
            break;
        case 3:
            actions.sendHostEditGesture(index);
            break;
        case 4:
            actions.requestHostDisplayRefresh();
            break;
        default:
            break;
        }
    }
}

void ParametersDefinition::clearPendingLinks()
{
    // A lowered flag means that nothing is waiting, so the slots need no scan.
    if (!linksPending.exchange(false, std::memory_order_acq_rel)) return;
    for (std::size_t i = 0; i < pendingCount; ++i)
    {
        pending[i].mode.store(0, std::memory_order_relaxed);
        pending[i].delay.store(0, std::memory_order_relaxed);
    }
}

void ParametersDefinition::resetRuntimeState(ParameterTargetResolver& modules)
{
    changedFlag = false;
    linksPending = false;
    armedFlag = false;
    firedFlag = false;
    const int n = count();
    // Refills the copy that isAutomatable reads from the description.
    for (int i = 0; i < n; ++i)
        automatable.set(i, JsonParametersDescription::isAutomatable(i));
    for (std::size_t r = 0; r < records.size(); ++r)
    {
        Record& record = records[r];
        // Driving records reach modules through their driven ones, which have their own turn in
        // this loop.
        if (!record.driven.empty()) continue;
        for (std::size_t t = 0; t < record.targets.size(); ++t)
            resolveLinks(modules, record.targets[t], record.caches[t]);
        findDisplayModule(modules, static_cast<int>(r), 0.0f);
    }
}

void ParametersDefinition::clearCaches()
{
    // Afterwards the next use of a target looks its module up by uid again.
    for (auto& record : records)
    {
        for (auto& cache : record.caches)
        {
            cache.module.set(nullptr);
            cache.links.set(nullptr);
        }
        record.displayModule.set(nullptr);
    }
}

void ParametersDefinition::forgetModule(const Vuvazi::InternalPlugin* module)
{
    // Unfilled caches hold null, so a null module would match those and no real one.
    if (module == nullptr) return;
    for (auto& record : records)
    {
        for (auto& cache : record.caches)
        {
            if (cache.module.get() != module) continue;
            cache.module.set(nullptr);
            // The links model was found through this module, so it is dropped together with it.
            cache.links.set(nullptr);
        }
        // Tested apart from the targets, because a display module can be one that no target uses.
        if (record.displayModule.get() == module) record.displayModule.set(nullptr);
    }
}

int ParametersDefinition::reportUnresolvedModules(ParameterTargetResolver& modules)
{
    std::vector<std::string> missing;
    for (const auto& record : records)
    {
        const std::string label = "Parameter \"" + (record.name.empty() ? record.id : record.name) + "\"";
        for (const auto& target : record.targets)
            if (target.uid.empty() || modules.findModule(target.uid) == nullptr)
                missing.push_back(label + ": no module \"" + target.uid + "\"");
        if (!record.displayModuleUid.empty() && modules.findModule(record.displayModuleUid) == nullptr)
            missing.push_back(label + ": no display module \"" + record.displayModuleUid + "\"");
    }
    if (!missing.empty())
    {
        std::string text;
        // Lists at most 12 entries and counts the rest: 15 missing give 12 lines and "(3 more)".
        // The return value counts them all.
        for (std::size_t i = 0; i < missing.size() && i < 12; ++i)
            text += (i == 0 ? "" : "\n") + missing[i];
        if (missing.size() > 12) text += "\n(" + std::to_string(missing.size() - 12) + " more)";
        reportLoadError(text);
    }
    return static_cast<int>(missing.size());
}

void ParametersDefinition::takeBits(AtomicBitSet& bits, std::atomic<bool>& flag,
                                    const std::function<void(int)>& callback)
{
    if (!flag.exchange(false, std::memory_order_acq_rel)) return;
    const int n = static_cast<int>(bits.size());
    // The bit is cleared before the callback runs, so a callback that marks the same index again
    // has it kept for the next call.
    for (int i = 0; i < n; ++i)
        if (bits.testAndClear(i)) callback(i);
}

void ParametersDefinition::takeChangedParameters(const std::function<void(int)>& callback)
{
    takeBits(changed, changedFlag, callback);
}

void ParametersDefinition::takeFiredTriggers(const std::function<void(int)>& callback)
{
    // Bits get here through processTriggers, so a trigger that was only armed is not reported yet.
    takeBits(fired, firedFlag, callback);
}
} // namespace Reru
