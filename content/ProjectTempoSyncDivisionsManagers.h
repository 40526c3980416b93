#pragma once

#include "content/TempoSyncDivisionsManager.h"
#include "framework/state/Serializable.h"

namespace Reru
{
/** The project's tempo-sync tables: every division of the loaded table, the default ones that
    modules use, and their labels. The table is a JSON array of [value, isDefault, label]. */
class ProjectTempoSyncDivisionsManagers : public Vuvazi::Serializable
{
public:
    ProjectTempoSyncDivisionsManagers();
    ~ProjectTempoSyncDivisionsManagers() override;

    /** Reads a table text. The built-in table stands in for an empty text, a text that does not
        parse or a table that leaves no default division. */
    void loadFromText(const std::string& text);

    /** Replaces both tables and the labels from an array; false (nothing changed) otherwise. */
    bool readFromJson(picojson::value& value) override;
    void writeToJson(picojson::value& value) override;

    /** The project's direction flags ("flipTempoSyncTimes", "flipTempoSyncDelays"). */
    void setFlags(bool flipTimes, bool flipDelays);

    const TempoSyncDivisionsManager& getAllDivisions() const { return allDivisions; }
    const TempoSyncDivisionsManager& getDefaultDivisions() const { return defaultDivisions; }
    const std::map<float, std::string>& getLabels() const { return shared->labels; }

    /** The built-in table, 96 divisions from "8" beats to "1/128" and "OFF". */
    static const picojson::value& builtInTable();

private:
    void share();

    TempoSyncDivisionsManager allDivisions;
    TempoSyncDivisionsManager defaultDivisions;
    std::shared_ptr<TempoSyncLabels> shared;
};
} // namespace Reru
