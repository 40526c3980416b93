#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace picojson
{
class value;
}

namespace Reru
{
/** One musical division: cycles per beat and its inverse, the length in beats. */
struct TempoSyncDivision
{
    float value = 0.0f;
    float inverse = 0.0f;

    /** The division that stands for "no division". */
    static constexpr float offValue = 99999999999999.0f;

    /** The entry of a value: inverse 1 / value, or 0 for the "OFF" value. */
    static TempoSyncDivision fromValue(float value);
};

/** What every table of one project shares: the labels of its divisions and the two direction
    flags of the project settings. Held by value, so a module's table stays valid on its own. */
struct TempoSyncLabels
{
    std::map<float, std::string> labels;
    bool flipTimes = false;
    bool flipDelays = false;
};

/** A table of tempo-sync divisions sorted by ascending value (longest division first, "OFF"
    last), mapping normalised values 0..1 onto divisions. Conversions allocate nothing except a
    returned label; an empty table answers 0 and the empty label. */
class TempoSyncDivisionsManager
{
public:
    TempoSyncDivisionsManager();
    virtual ~TempoSyncDivisionsManager();
    TempoSyncDivisionsManager(const TempoSyncDivisionsManager&);
    TempoSyncDivisionsManager& operator=(const TempoSyncDivisionsManager&);

    void addDivision(float value);
    void addEntry(const TempoSyncDivision& entry);
    void clear();
    void eraseAt(std::size_t index);
    /** Removes every entry with exactly that value. */
    void removeValue(float value);
    /** The first entry with exactly that value; the "OFF" value always answers the "OFF" entry. */
    bool find(float value, TempoSyncDivision& entry) const;
    bool contains(float value) const;

    /** Hz of the division x selects at tempo beats per minute. */
    float rateAt(float tempo, float x) const;
    /** Seconds of the division x selects, given 1 / tempo. */
    float divisionToSeconds(float inverseTempo, float x) const;
    /** Length in beats of the division x selects. */
    float beatsAt(float x) const;
    std::string labelAt(float x) const;
    /** The normalised value that selects the first entry with that label; 0 when none has it. */
    float positionOfLabel(const std::string& label) const;
    std::string labelFor(float value) const;

    /** Appends every entry's value, in table order, to a JSON array. */
    void writeValues(picojson::value& array) const;
    /** Replaces the entries with the array's elements in their order (no sorting); an element
        that is not a number becomes "OFF". */
    bool readValues(const picojson::value& array);

    std::size_t size() const { return entries.size(); }
    const std::vector<TempoSyncDivision>& getEntries() const { return entries; }

    /** Shares the project's labels and direction flags. */
    void setLabels(std::shared_ptr<const TempoSyncLabels> shared);

private:
    /** round((n - 1) * f), ties to even, held inside the table. */
    std::size_t indexAt(float f) const;
    float directedForRates(float x) const;
    void sortEntries();

    std::vector<TempoSyncDivision> entries;
    std::shared_ptr<const TempoSyncLabels> labels;
};
} // namespace Reru
