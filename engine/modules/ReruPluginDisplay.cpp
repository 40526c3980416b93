/*
 * Turns normalised parameter values, note numbers and preset paths into the numbers and text a
 * module works with or shows. Rates come from a fixed nine-step table whose multiplier and label
 * are picked by one shared index, so the two agree. Tempo-synced times and labels come from the
 * module's own division table once it exists, and from the project's defaults until then.
 */
#include "content/ReruProject.h"
#include "content/TempoSyncDivisionsManager.h"
#include "engine/modules/ReruPlugin.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <filesystem>

namespace Reru
{
namespace
{
constexpr std::array<float, 9> rateMultipliers = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f,
                                                  2.0f,    4.0f,   8.0f,  16.0f};

/** The rate table's entry for a normalised value; values outside 0..1 (a script's or a host's)
    are held to the table's ends. */
std::size_t rateIndex(float x)
{
    // Adding 0.5 before the cast rounds to the nearest step: 0.3 gives 2.9, so index 2, the
    // multiplier 0.25 and the label "/4".
    const float position = x * 8.0f + 0.5f;
    // The negated test also catches NaN, which fails every comparison; casting NaN or a negative
    // value below to an unsigned index would be undefined.
    if (!(position >= 0.0f)) return 0;
    return position >= 8.0f ? 8 : static_cast<std::size_t>(position);
}

/** Drops a leading numbering "<digits>?-" of one path element (the character just before the
    "-" may be anything). */
std::string withoutNumbering(const std::string& element)
{
    const std::size_t dash = element.find('-');
    if (dash == std::string::npos || dash == 0) return element;
    // The loop stops one short of the character before the dash: "12.-Lead" checks only "1" and
    // "2" and becomes "Lead". With a single character before the dash nothing is checked, so
    // "A-Pad" becomes "Pad".
    for (std::size_t i = 0; i + 1 < dash; ++i)
        if (element[i] < '0' || element[i] > '9') return element;
    return element.substr(dash + 1);
}
} // namespace

float ReruPlugin::getRateMultiplier(float x)
{
    return rateMultipliers[rateIndex(x)];
}

std::string ReruPlugin::getRateMultiplierLabel(float x)
{
    // The order must match rateMultipliers entry for entry, as both are read with the same index.
    static const std::array<std::string, 9> labels = {"/16", "/8", "/4", "/2", "x1", "x2", "x4", "x8", "x16"};
    return labels[rateIndex(x)];
}

TempoSyncDivisionsManager*
ReruPlugin::getTempoSyncDivisions(bool create, const std::function<void(TempoSyncDivisionsManager*)>& made)
{
    if (create && timeDivManager == nullptr)
    {
        timeDivManager =
            project != nullptr
                ? new TempoSyncDivisionsManager(project->getTempoSyncDivisions().getDefaultDivisions())
                : new TempoSyncDivisionsManager();
        // Runs only on the call that creates the table, after the member is set; later calls
        // return the existing table without it.
        if (made) made(timeDivManager);
    }
    return timeDivManager;
}

const TempoSyncDivisionsManager* ReruPlugin::getActiveTempoSyncDivisions() const
{
    if (timeDivManager != nullptr) return timeDivManager;
    return project != nullptr ? &project->getTempoSyncDivisions().getDefaultDivisions() : nullptr;
}

float ReruPlugin::getTempoSyncTime(float x) const
{
    const TempoSyncDivisionsManager* table = getActiveTempoSyncDivisions();
    return table != nullptr ? table->rateAt(getTempo(), x) : 0.0f;
}

std::string ReruPlugin::getTempoSyncDisplay(float x) const
{
    const TempoSyncDivisionsManager* table = getActiveTempoSyncDivisions();
    return table != nullptr ? table->labelAt(x) : std::string();
}

std::string ReruPlugin::getNoteName(std::uint8_t note) const
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The engine plug-in has no octave offset of its own: its answer is 0.
    constexpr int octaveOffset = 0;
    // Note 60 gives 60 % 12 = 0 and 60 / 12 = 5, so "C5"; note 61 is "C#5".
    return fmt::format("{}{}", names[note % 12], note / 12 + octaveOffset);
}

std::string ReruPlugin::makeDisplayName(const std::string& path)
{
    std::filesystem::path source(path);
    // The extension goes first, and only from the last element: "01-Bass/02-Deep.json" becomes
    // "01-Bass/02-Deep", then "Bass/Deep" once the loop has stripped each element.
    source.replace_extension();
    std::filesystem::path result;
    bool first = true;
    for (const std::filesystem::path& element : source)
    {
        const std::filesystem::path part(withoutNumbering(element.string()));
        if (first)
            result = part;
        else
            result /= part;
        first = false;
    }
    return result.string();
}
} // namespace Reru
