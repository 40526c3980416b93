/*
 * Turns tempo-sync tables between JSON rows and two lists of divisions, one with every row and one
 * with the default rows. A loaded text replaces both lists, and the built-in table steps in when
 * no default division is left. Labels and direction flags sit in one shared object that both lists
 * refer to. A change builds a new object and then hands it to both lists, so the two stay in step.
 */
#include "content/ProjectTempoSyncDivisionsManagers.h"

#include "framework/state/JsonText.h"

#include <picojson.h>

#include <array>
#include <string_view>

namespace Reru
{
namespace
{
struct BuiltInDivision
{
    const char* label;
    bool isDefault;
};

// Longest to shortest; the value of each is 1 / (the label read as a number of beats).
constexpr std::array<BuiltInDivision, 96> builtInDivisions{{
    {"8", true},     {"7 3/4", false}, {"7 2/3", false}, {"7 1/2", false}, {"7 1/3", false}, {"7 1/4", false},
    {"7", false},    {"6 3/4", false}, {"6 2/3", false}, {"6 1/2", false}, {"6 1/3", false}, {"6 1/4", false},
    {"6", true},     {"5 3/4", false}, {"5 2/3", false}, {"5 1/2", false}, {"5 1/3", false}, {"5 1/4", false},
    {"5", true},     {"4 3/4", false}, {"4 2/3", false}, {"4 1/2", false}, {"4 1/3", false}, {"4 1/4", false},
    {"4", true},     {"3 3/4", false}, {"3 2/3", false}, {"3 1/2", true},  {"3 1/3", false}, {"3 1/4", false},
    {"3", true},     {"2 3/4", false}, {"2 2/3", false}, {"2 1/2", true},  {"2 1/3", false}, {"2 1/4", false},
    {"2", true},     {"1 3/4", true},  {"1 2/3", true},  {"1 1/2", true},  {"1 1/3", true},  {"1 1/4", true},
    {"1", true},     {"31/32", false}, {"23/24", false}, {"15/16", false}, {"11/12", false}, {"29/32", false},
    {"7/8", false},  {"27/32", false}, {"10/12", false}, {"13/16", false}, {"19/24", false}, {"25/32", false},
    {"3/4", true},   {"23/32", false}, {"17/24", false}, {"11/16", false}, {"2/3", true},    {"21/32", false},
    {"5/8", false},  {"19/32", false}, {"7/12", false},  {"9/16", false},  {"13/24", false}, {"17/32", false},
    {"1/2", true},   {"15/32", false}, {"11/24", false}, {"7/16", false},  {"5/12", false},  {"13/32", false},
    {"3/8", false},  {"11/32", false}, {"1/3", true},    {"5/16", false},  {"7/24", false},  {"9/32", false},
    {"1/4", true},   {"7/32", false},  {"5/24", false},  {"1/5", true},    {"3/16", false},  {"1/6", true},
    {"5/32", false}, {"1/8", true},    {"3/32", false},  {"1/12", true},   {"1/16", true},   {"1/24", true},
    {"1/32", true},  {"1/48", false},  {"1/64", false},  {"1/96", false},  {"1/128", false}, {"OFF", false},
}};

/** Beats of a label written as a whole number, a fraction or both ("2 1/2"). */
double beatsOfLabel(std::string_view label)
{
    // "2 1/2" fills whole with 2, moves to the numerator at the space and to the denominator at
    // the slash, giving 2 + 1/2 = 2.5.
    double whole = 0.0;
    double numerator = 0.0;
    double denominator = 0.0;
    double* current = &whole;
    for (char c : label)
    {
        if (c >= '0' && c <= '9')
            *current = *current * 10.0 + (c - '0');
        else if (c == ' ')
            current = &numerator;
        else if (c == '/')
        {
            // In "3/4" the 3 was first read as the whole part. The swap makes it the numerator and
            // leaves whole at 0, so the result is 0.75 and not 3.
            if (current == &whole) std::swap(whole, numerator); // a plain fraction has no whole part
            current = &denominator;
        }
    }
    // A label such as "8" never sets a denominator; the test avoids dividing 0 by 0 and leaves the
    // whole part alone.
    return whole + (denominator > 0.0 ? numerator / denominator : 0.0);
}

picojson::value makeBuiltInTable()
{
    picojson::array table;
    for (const auto& division : builtInDivisions)
    {
        const std::string_view label = division.label;
        // "8" beats gives 0.125 and "1/4" gives 4. "OFF" has no digits and would count as 0 beats,
        // so it takes its own value before the division.
        const float value =
            label == "OFF" ? TempoSyncDivision::offValue : static_cast<float>(1.0 / beatsOfLabel(label));
        table.push_back(
            picojson::value(picojson::array{Vuvazi::makeJsonFloat(value), picojson::value(division.isDefault),
                                            picojson::value(std::string(label))}));
    }
    return picojson::value(std::move(table));
}
} // namespace

ProjectTempoSyncDivisionsManagers::ProjectTempoSyncDivisionsManagers()
    : shared(std::make_shared<TempoSyncLabels>())
{
    // Both lists need the labels object even before a table is loaded.
    share();
}

ProjectTempoSyncDivisionsManagers::~ProjectTempoSyncDivisionsManagers() = default;

const picojson::value& ProjectTempoSyncDivisionsManagers::builtInTable()
{
    // Built at the first call and then shared by every instance, so it must stay unchanged.
    static const picojson::value table = makeBuiltInTable();
    return table;
}

// Has to follow every replacement of shared; otherwise the lists go on using the previous labels
// and flags.
void ProjectTempoSyncDivisionsManagers::share()
{
    allDivisions.setLabels(shared);
    defaultDivisions.setLabels(shared);
}

void ProjectTempoSyncDivisionsManagers::setFlags(bool flipTimes, bool flipDelays)
{
    // Tables handed out before keep the settings they were made with.
    auto next = std::make_shared<TempoSyncLabels>(*shared);
    next->flipTimes = flipTimes;
    next->flipDelays = flipDelays;
    shared = std::move(next);
    share();
}

void ProjectTempoSyncDivisionsManagers::loadFromText(const std::string& text)
{
    if (!text.empty()) setState(text);
    // Modules index the default table without a test for emptiness: a table that gives them no
    // division is replaced by the built-in one.
    if (defaultDivisions.size() == 0)
    {
        // A copy, because readFromJson takes a reference it could modify and the built-in table is
        // shared.
        picojson::value table = builtInTable();
        readFromJson(table);
    }
}

bool ProjectTempoSyncDivisionsManagers::readFromJson(picojson::value& value)
{
    // Tested before anything is cleared, so a value of the wrong kind leaves the present tables
    // intact.
    if (!value.is<picojson::array>()) return false;
    // Starts with no labels, so those of the previous table disappear, while the direction flags
    // carry over: they belong to the project and not to the table.
    auto next = std::make_shared<TempoSyncLabels>();
    next->flipTimes = shared->flipTimes;
    next->flipDelays = shared->flipDelays;
    allDivisions.clear();
    defaultDivisions.clear();
    for (const auto& element : value.get<picojson::array>())
    {
        // Only [number, boolean, text] describes a division; other shapes are skipped.
        if (!element.is<picojson::array>()) continue;
        const auto& parts = element.get<picojson::array>();
        double number = 0.0;
        // The size test comes first because the later tests index the row. Elements after the
        // third are ignored.
        if (parts.size() < 3 || !Vuvazi::readJsonNumber(parts[0], number) || !parts[1].is<bool>() ||
            !parts[2].is<std::string>())
            continue;
        const auto entry = TempoSyncDivision::fromValue(static_cast<float>(number));
        allDivisions.addEntry(entry);
        if (parts[1].get<bool>()) defaultDivisions.addEntry(entry);
        // The key is the entry's own value, the same one writeToJson looks up. When two rows share
        // a value, the later label wins.
        next->labels[entry.value] = parts[2].get<std::string>();
    }
    shared = std::move(next);
    share();
    return true;
}

// The default mark is not stored with an entry; it is worked out from membership in
// defaultDivisions. The direction flags are not part of the written table.
void ProjectTempoSyncDivisionsManagers::writeToJson(picojson::value& value)
{
    picojson::array table;
    for (const auto& entry : allDivisions.getEntries())
        table.push_back(picojson::value(picojson::array{
            Vuvazi::makeJsonFloat(entry.value), picojson::value(defaultDivisions.contains(entry.value)),
            picojson::value(allDivisions.labelFor(entry.value))}));
    value = picojson::value(std::move(table));
}
} // namespace Reru
