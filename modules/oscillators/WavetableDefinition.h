#pragma once

#include "framework/ISampleDataProviderInterface.h"
#include "framework/Registry.h"
#include "modules/oscillators/Wavetable.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace picojson
{
class value;
}

namespace Reru::Osc
{
/** One waveform of a wavetable held as a spectrum of harmonic levels and phases, and the
    band-limited single-cycle tables built from it, each serving a range of MIDI notes. Built on
    the message thread; voices only read the tables and the note map once the set is published. */
class WavetableDefinition : public Vuvazi::ISampleDataProviderInterface
{
public:
    using Table = Vuvazi::Dsp::Wavetable<float>;
    using NoteMap = std::array<std::uint64_t, 128>;

    /** Names for the member operations on a table that an editor may apply. */
    class WaveformProcessors : public Vuvazi::Registry<void (WavetableDefinition::*)(Table&, float, float)>
    {
    public:
        WaveformProcessors();
    };

    /** Names for the member operations on a harmonic range first <= k < end. */
    class SpectralProcessors
        : public Vuvazi::Registry<void (WavetableDefinition::*)(std::uint64_t, std::uint64_t)>
    {
    public:
        SpectralProcessors();
    };

    /** tableLength is rounded down to a power of two (at least 2): readers mask with it. */
    WavetableDefinition(std::uint64_t tableLength, std::uint64_t harmonicCount);
    ~WavetableDefinition() override;

    WavetableDefinition(const WavetableDefinition&) = delete;
    WavetableDefinition& operator=(const WavetableDefinition&) = delete;

    int getNumWaveforms() override { return 1; }
    /** The first table fitted to numPoints display points. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return {}; }

    static std::unique_ptr<Vuvazi::SampleProvider>
    getWaveformIndirectProvider(const WavetableDefinition* definition, int numPoints, int flag);
    /** One given table fitted to numPoints display points; the table must outlive the provider. */
    static std::unique_ptr<Vuvazi::SampleProvider> getWavetableWaveformProvider(const Table* table,
                                                                                int numPoints, int flag);

    void setSingleTable(bool single, bool rebuild);
    /** tablesPerOctave is one of 1, 2, 3, 4, 6, 12; no rebuild. */
    void setOptions(int tablesPerOctave, bool fixedTableSize, bool removeRipples, bool removeDC);

    /** Levels and phases from one cycle. Only the largest power of two of samples not above
        their count is analysed; harmonics beyond that many bins are cleared. A sample that is
        not finite counts as 0. */
    void analyseWaveform(const float* samples, std::uint64_t count);
    void analyseWaveform(std::span<const float> cycle) { analyseWaveform(cycle.data(), cycle.size()); }

    /** Tables and note map from the levels, phases and options. */
    void rebuildTables();

    /** Clears the harmonics, then reads a WAV file's first channel resampled to the table length,
        analyses it and rebuilds. A file that does not open or holds no frames leaves the harmonics
        cleared and the tables as they were. */
    void loadWaveFile(const std::filesystem::path& path);

    /** All levels 0, all phases 0.5; no rebuild. */
    void clearHarmonics();
    void setHarmonicLevel(std::uint64_t index, float value);
    void setHarmonicPhase(std::uint64_t index, float value);

    /** Takes the other definition's options, spectrum and table mode, then rebuilds. The other
        must have the same table length and harmonic count. */
    void copyFrom(const WavetableDefinition& other);

    /** "levels" and "phases" as arrays of numbers in harmonic order. */
    void writeToJson(picojson::value& object) const;
    /** Array entries replace the levels and phases they reach; a missing member, or an entry
        that is not a finite number, leaves its values as they are. */
    void readFromJson(const picojson::value& object, bool rebuild);

    // Spectral processors; they do not rebuild.
    void clearAll(std::uint64_t first, std::uint64_t end);
    void clearOdds(std::uint64_t first, std::uint64_t end);
    /** The DC term, k = 0, counts as even. */
    void clearEvens(std::uint64_t first, std::uint64_t end);
    /** Tapers the levels of the range with cos^2, from 1 at first towards 0 at end. */
    void removeRipples(std::uint64_t first, std::uint64_t end);

    // Waveform processors: named for editors, without effect so far.
    void warpX(Table& table, float amount, float shape) {}
    void warpY(Table& table, float amount, float shape) {}

    std::uint64_t getTableLength() const { return tableLength; }
    std::uint64_t getHarmonicCount() const { return harmonicCount; }
    int getTablesPerOctave() const { return tablesPerOctave; }
    bool hasFixedTableSize() const { return fixedTableSize; }
    bool removesRipples() const { return removeRipplesOption; }
    bool removesDC() const { return removeDCOption; }
    bool isSingleTable() const { return singleTable; }
    const std::vector<float>& getLevels() const { return levels; }
    const std::vector<float>& getPhases() const { return phases; }
    const std::vector<std::unique_ptr<Table>>& getTables() const { return tables; }
    const NoteMap& getNoteToTable() const { return noteToTable; }

    /** The table that serves a MIDI note, or none. */
    const Table* tableForNote(std::uint64_t note) const;

private:
    void buildTable(Table& table, std::uint64_t count);
    void synthesizeTable(Table& table, std::uint64_t count, const std::vector<float>& tableLevels,
                         const std::vector<float>& tablePhases);
    void clearRange(std::uint64_t first, std::uint64_t end, int parity);

    int tablesPerOctave = 12;
    bool fixedTableSize = true;
    bool removeRipplesOption = false;
    bool removeDCOption = false;
    std::uint64_t tableLength;
    std::uint64_t harmonicCount;
    std::vector<std::unique_ptr<Table>> tables;
    std::vector<float> levels;
    std::vector<float> phases;
    NoteMap noteToTable{};
    bool singleTable = true;
};

/** Told when a definition's spectrum changed; by default rebuilds its tables. */
class WavetableObserver
{
public:
    virtual ~WavetableObserver() = default;
    virtual void wavetableChanged(WavetableDefinition& definition) { definition.rebuildTables(); }
};
} // namespace Reru::Osc
