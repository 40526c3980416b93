/*
 * Keeps a table of tempo-sync divisions and turns a position from 0 to 1 into an entry's rate,
 * time, beats or label. The lookups share indexAt for the rounding and, except for times,
 * directedForRates for the direction. Labels live in a separate shared object keyed by value,
 * which also carries the two flip flags. The lookups answer 0 or an empty string for an empty
 * table.
 */
#include "content/TempoSyncDivisionsManager.h"

#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
TempoSyncDivision TempoSyncDivision::fromValue(float value)
{
    // The off value gets the inverse 0 instead of a division, so times and beats computed from it
    // are 0. A value of 4 gets 0.25.
    return {value, value == offValue ? 0.0f : 1.0f / value};
}

TempoSyncDivisionsManager::TempoSyncDivisionsManager() : labels(std::make_shared<TempoSyncLabels>()) {}
TempoSyncDivisionsManager::~TempoSyncDivisionsManager() = default;
// A copy gets its own entries but shares the labels object, which is const and so cannot change
// under either.
TempoSyncDivisionsManager::TempoSyncDivisionsManager(const TempoSyncDivisionsManager&) = default;
TempoSyncDivisionsManager& TempoSyncDivisionsManager::operator=(const TempoSyncDivisionsManager&) = default;

void TempoSyncDivisionsManager::setLabels(std::shared_ptr<const TempoSyncLabels> shared)
{
    // Null is replaced by a default object, which lets the other methods use labels without a
    // check.
    labels = shared ? std::move(shared) : std::make_shared<TempoSyncLabels>();
}

void TempoSyncDivisionsManager::sortEntries()
{
    // Stable, so entries with equal values stay in the order they were added.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TempoSyncDivision& a, const TempoSyncDivision& b)
                     { return a.value < b.value; });
}

void TempoSyncDivisionsManager::addDivision(float value)
{
    addEntry(TempoSyncDivision::fromValue(value));
}

void TempoSyncDivisionsManager::addEntry(const TempoSyncDivision& entry)
{
    // Duplicates are kept; removeValue later drops all entries of that value at once.
    entries.push_back(entry);
    sortEntries();
}

void TempoSyncDivisionsManager::clear()
{
    entries.clear();
}

void TempoSyncDivisionsManager::eraseAt(std::size_t index)
{
    if (index < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

void TempoSyncDivisionsManager::removeValue(float value)
{
    std::erase_if(entries, [value](const TempoSyncDivision& entry) { return entry.value == value; });
}

bool TempoSyncDivisionsManager::find(float value, TempoSyncDivision& entry) const
{
    // The off value is found even when the table does not list it, unlike in contains. On failure
    // entry is left untouched.
    if (value == TempoSyncDivision::offValue)
    {
        entry = TempoSyncDivision::fromValue(value);
        return true;
    }
    for (const auto& candidate : entries)
        if (candidate.value == value)
        {
            entry = candidate;
            return true;
        }
    return false;
}

bool TempoSyncDivisionsManager::contains(float value) const
{
    return std::any_of(entries.begin(), entries.end(),
                       [value](const TempoSyncDivision& entry) { return entry.value == value; });
}

std::size_t TempoSyncDivisionsManager::indexAt(float f) const
{
    // The table must not be empty, or size() - 1 wraps around; callers check that first. With 5
    // entries, f = 0.6 gives 4 * 0.6 = 2.4 and so index 2.
    const auto last = static_cast<float>(entries.size() - 1);
    // Values outside 0..1 (or NaN) from a host or a script must not leave the table.
    const float position = std::nearbyint(last * f);
    // Written as a negation so that NaN, for which every comparison is false, also ends at index
    // 0.
    if (!(position > 0.0f)) return 0;
    if (position >= last) return entries.size() - 1;
    return static_cast<std::size_t>(position);
}

float TempoSyncDivisionsManager::directedForRates(float x) const
{
    // Without flipTimes the position is mirrored, so in a table sorted upwards x = 0 picks the
    // largest value.
    return labels->flipTimes ? x : 1.0f - x;
}

float TempoSyncDivisionsManager::rateAt(float tempo, float x) const
{
    if (entries.empty()) return 0.0f;
    // Tempo 120 and value 4 give 120 / 60 * 4 = 8 per second.
    return tempo / 60.0f * entries[indexAt(directedForRates(x))].value;
}

float TempoSyncDivisionsManager::divisionToSeconds(float inverseTempo, float x) const
{
    if (entries.empty()) return 0.0f;
    // flipDelays mirrors the position once more on top of the direction used for rates, so with
    // both flags set the result is 1 - x again.
    float f = labels->flipDelays ? 1.0f - x : x;
    if (!labels->flipTimes) f = 1.0f - f;
    // Takes the reciprocal of the tempo: value 4 at tempo 120 gives 0.25 * 60 / 120 = 0.125
    // seconds.
    return entries[indexAt(f)].inverse * 60.0f * inverseTempo;
}

float TempoSyncDivisionsManager::beatsAt(float x) const
{
    if (entries.empty()) return 0.0f;
    return entries[indexAt(directedForRates(x))].inverse;
}

std::string TempoSyncDivisionsManager::labelAt(float x) const
{
    if (entries.empty()) return {};
    return labelFor(entries[indexAt(directedForRates(x))].value);
}

// The reverse of labelAt; the first entry with the label wins. An unknown label gives 0, which is
// also a valid position, so callers cannot tell the two apart.
float TempoSyncDivisionsManager::positionOfLabel(const std::string& label) const
{
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto found = labels->labels.find(entries[i].value);
        if (found == labels->labels.end() || found->second != label) continue;
        // A single entry would divide 0 by 0. Otherwise index 1 of 5 gives 0.25, returned as 0.75
        // without flipTimes, which directedForRates turns back into 0.25.
        const float p =
            entries.size() == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(entries.size() - 1);
        return labels->flipTimes ? p : 1.0f - p;
    }
    return 0.0f;
}

std::string TempoSyncDivisionsManager::labelFor(float value) const
{
    const auto found = labels->labels.find(value);
    return found == labels->labels.end() ? std::string() : found->second;
}

void TempoSyncDivisionsManager::writeValues(picojson::value& array) const
{
    // Anything but an array is replaced, while an existing array keeps its elements and the values
    // are appended.
    if (!array.is<picojson::array>()) array = picojson::value(picojson::array());
    auto& elements = array.get<picojson::array>();
    for (const auto& entry : entries)
        elements.push_back(Vuvazi::makeJsonFloat(entry.value));
}

bool TempoSyncDivisionsManager::readValues(const picojson::value& array)
{
    // Anything but an array leaves the current entries in place, and the result is true here as
    // well.
    if (!array.is<picojson::array>()) return true;
    entries.clear();
    for (const auto& element : array.get<picojson::array>())
    {
        double number = 0.0;
        // An element that is not a number becomes an off entry instead of being skipped, so the
        // later ones keep their index. Entries stay in the array's order.
        entries.push_back(Vuvazi::readJsonNumber(element, number)
                              ? TempoSyncDivision::fromValue(static_cast<float>(number))
                              : TempoSyncDivision::fromValue(TempoSyncDivision::offValue));
    }
    return true;
}
} // namespace Reru
