#include "modules/oscillators/WavetableDefinition.h"

#include "engine/dsp/FftTransform.h"
#include "framework/SampleDisplayAdapter.h"
#include "framework/midi/TuningScale.h"
#include "sampler/WavReader.h"

#include <picojson.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace Reru::Osc
{
namespace
{
// 2 pi as the nearest float, as the transform takes it: stored phases must round-trip through
// analysis and synthesis alike.
constexpr double twoPi = 6.2831854820251465;
constexpr double pi = 3.14159265358979323846;
constexpr float silentPhase = 0.5f; // bin angle 0
constexpr float nyquistOfTheTables = 22050.0f;

std::uint64_t powerOfTwoAtMost(std::uint64_t value)
{
    return value < 2 ? 2 : std::bit_floor(value);
}

FftSize fftSizeOf(std::uint64_t n)
{
    return {n, static_cast<unsigned>(std::countr_zero(n))};
}

/** Reads sample j of a table, 0 outside it or without one. */
class TableSamples : public Vuvazi::SampleProvider
{
public:
    std::uint64_t size() override { return table ? table->size : 0; }
    float getValue(std::uint64_t index) override
    {
        return table && index < table->size ? table->data[index] : 0.0f;
    }
    const WavetableDefinition::Table* table = nullptr;
};

/** Reads sample j of a definition's first table (the full-length one of the lowest notes), so
    it shows the definition as rebuilt at the time of reading. */
class DefinitionSamples : public Vuvazi::SampleProvider
{
public:
    std::uint64_t size() override { return definition ? definition->getTableLength() : 0; }
    float getValue(std::uint64_t index) override
    {
        if (!definition || definition->getTables().empty()) return 0.0f;
        const auto& table = *definition->getTables().front();
        return index < table.size ? table.data[index] : 0.0f;
    }
    const WavetableDefinition* definition = nullptr;
};

/** An adapter that owns the source it fits to the display. */
template <typename Source> class FittedProvider : public Vuvazi::SampleDisplayAdapter
{
public:
    explicit FittedProvider(int numPoints)
    {
        source = &samples;
        this->numPoints = numPoints > 0 ? static_cast<std::uint64_t>(numPoints) : 0;
    }

    /** Call once the source is set up. */
    void fit()
    {
        const float perPoint =
            numPoints == 0 ? 0.0f : static_cast<float>(samples.size()) / static_cast<float>(numPoints);
        samplesPerPoint = perPoint == 0.0f ? 1.0f : perPoint;
        firstPoint = 0;
        setPeakMode(peaksOfEitherSign);
    }

    Source samples;
};
} // namespace

WavetableDefinition::WaveformProcessors::WaveformProcessors()
{
    std::string warpXName = "WarpX";
    std::string warpYName = "WarpY";
    registerName(warpXName, &WavetableDefinition::warpX);
    registerName(warpYName, &WavetableDefinition::warpY);
}

WavetableDefinition::SpectralProcessors::SpectralProcessors()
{
    std::string all = "Clear all";
    std::string odds = "Clear odds";
    std::string evens = "Clear evens";
    std::string ripples = "Remove ripples";
    registerName(all, &WavetableDefinition::clearAll);
    registerName(odds, &WavetableDefinition::clearOdds);
    registerName(evens, &WavetableDefinition::clearEvens);
    registerName(ripples, &WavetableDefinition::removeRipples);
}

WavetableDefinition::WavetableDefinition(std::uint64_t length, std::uint64_t harmonics)
    : tableLength(powerOfTwoAtMost(length)), harmonicCount(harmonics), levels(harmonics, 0.0f),
      phases(harmonics, silentPhase)
{
}

WavetableDefinition::~WavetableDefinition() = default;

std::unique_ptr<Vuvazi::SampleProvider> WavetableDefinition::getWaveformProvider(int index, int numPoints,
                                                                                 int numPeriods)
{
    return getWaveformIndirectProvider(this, numPoints, numPeriods);
}

std::unique_ptr<Vuvazi::SampleProvider>
WavetableDefinition::getWaveformIndirectProvider(const WavetableDefinition* definition, int numPoints,
                                                 int flag)
{
    auto provider = std::make_unique<FittedProvider<DefinitionSamples>>(numPoints);
    provider->samples.definition = definition;
    provider->fit();
    return provider;
}

std::unique_ptr<Vuvazi::SampleProvider>
WavetableDefinition::getWavetableWaveformProvider(const Table* table, int numPoints, int flag)
{
    auto provider = std::make_unique<FittedProvider<TableSamples>>(numPoints);
    provider->samples.table = table;
    provider->fit();
    return provider;
}

void WavetableDefinition::setSingleTable(bool single, bool rebuild)
{
    singleTable = single;
    if (rebuild) rebuildTables();
}

void WavetableDefinition::setOptions(int perOctave, bool fixedSize, bool ripples, bool dc)
{
    // The note step is 12 / tables per octave: fewer than one table per octave has no step.
    tablesPerOctave = std::max(perOctave, 1);
    fixedTableSize = fixedSize;
    removeRipplesOption = ripples;
    removeDCOption = dc;
}

void WavetableDefinition::analyseWaveform(const float* samples, std::uint64_t count)
{
    const std::uint64_t n = samples && count > 0 ? std::bit_floor(count) : 0;
    std::vector<float> magnitude(n);
    std::vector<float> position(n);
    if (n > 0)
    {
        std::vector<float> cycle(samples, samples + n), re(n), im(n);
        for (float& x : cycle)
            if (!std::isfinite(x)) x = 0.0f;
        fftTransform(fftSizeOf(n), cycle.data(), nullptr, re.data(), im.data(), false);
        for (std::uint64_t j = 0; j < n; ++j)
        {
            magnitude[j] = std::sqrt(re[j] * re[j] + im[j] * im[j]);
            // atan2 of (real, imaginary): the angle measured from the imaginary axis, which the
            // stored phase turns back into the bin's own angle below.
            position[j] = static_cast<float>(std::atan2(re[j], im[j]) / twoPi + 0.5);
        }
    }

    // Bins from n up do not exist: those harmonics are silent.
    const std::uint64_t analysed = std::min(harmonicCount, n);
    float strongest = 0.0f;
    for (std::uint64_t k = 1; k < analysed; ++k)
        strongest = std::max(strongest, magnitude[k]);
    const float scale = strongest == 0.0f ? 1.0f : 1.0f / strongest;

    for (std::uint64_t k = 0; k < harmonicCount; ++k)
    {
        if (k >= analysed)
        {
            levels[k] = 0.0f;
            phases[k] = silentPhase;
            continue;
        }
        levels[k] = magnitude[k] * scale;
        float shifted = position[k] - 0.25f;
        if (shifted < -1.0f) shifted += 1.0f;
        phases[k] = 1.0f - shifted;
    }
}

void WavetableDefinition::rebuildTables()
{
    tables.clear();
    noteToTable.fill(0);

    if (singleTable)
    {
        auto table = std::make_unique<Table>(tableLength);
        buildTable(*table, harmonicCount);
        tables.push_back(std::move(table));
        return;
    }

    std::array<std::uint64_t, 128> harmonicsBelowNyquist{};
    const auto& scale = Vuvazi::TuningScale::getDefault();
    for (int n = 0; n < 128; ++n)
    {
        const float f = scale.noteToFrequency(static_cast<float>(n));
        const float count = nyquistOfTheTables / f + 0.05f;
        // A scale that gives no usable frequency leaves the note all harmonics.
        harmonicsBelowNyquist[n] =
            std::isfinite(count) && count >= 0.0f
                ? std::min<std::uint64_t>(harmonicCount, static_cast<std::uint64_t>(std::min(count, 1e18f)))
                : harmonicCount;
    }

    const int step = 12 / tablesPerOctave;
    int lastNote = -12;
    std::int64_t lastCount = -1;
    for (int n = 0; n < 128; ++n)
    {
        const auto count = static_cast<std::int64_t>(harmonicsBelowNyquist[n]);
        if (n - lastNote >= step && count != lastCount)
        {
            std::uint64_t size = tableLength;
            if (n >= 48 && !fixedTableSize) size = std::max<std::uint64_t>(size >> ((n - 36) / 12), 2);
            auto table = std::make_unique<Table>(size);
            buildTable(*table, harmonicsBelowNyquist[n]);
            tables.push_back(std::move(table));
            lastNote = n;
            lastCount = count;
        }
        noteToTable[n] = tables.size() - 1;
    }
}

void WavetableDefinition::buildTable(Table& table, std::uint64_t count)
{
    // The count includes the DC term. At the top notes it is 1, which would leave the DC term
    // alone, a near-silent term that the peak normalisation turns into a full-scale constant: a
    // table always keeps the fundamental. And it holds harmonics below its own Nyquist bin only:
    // more would fold back, and would not fit the transform.
    count = std::min({std::max<std::uint64_t>(count, 2), harmonicCount, table.size / 2});

    std::vector<float> tableLevels(tableLength, 0.0f);
    std::vector<float> tablePhases(tableLength, silentPhase);
    std::copy_n(levels.begin(), count, tableLevels.begin());
    std::copy_n(phases.begin(), count, tablePhases.begin());

    // Levels set from outside (a stored spectrum) may be anything: a term that is not finite
    // is silent, and levels so large that their sum would overflow are scaled down together,
    // which the peak normalisation undoes.
    float largest = 0.0f;
    for (std::uint64_t k = 0; k < count; ++k)
    {
        if (!std::isfinite(tableLevels[k]) || !std::isfinite(tablePhases[k]))
        {
            tableLevels[k] = 0.0f;
            tablePhases[k] = silentPhase;
        }
        largest = std::max(largest, std::fabs(tableLevels[k]));
    }
    if (largest > 1e30f)
    {
        for (std::uint64_t k = 0; k < count; ++k)
            tableLevels[k] /= largest;
    }

    if (removeRipplesOption && count > 4)
    {
        const std::uint64_t half = count / 2;
        const double span = static_cast<double>(count - 1 - half);
        for (std::uint64_t k = half; k < count; ++k)
            tableLevels[k] *=
                static_cast<float>(0.54 + 0.46 * std::cos(static_cast<double>(k - half) * pi / span));
    }
    if (removeDCOption) tableLevels[0] = 0.0f;

    synthesizeTable(table, count, tableLevels, tablePhases);
}

void WavetableDefinition::synthesizeTable(Table& table, std::uint64_t count,
                                          const std::vector<float>& tableLevels,
                                          const std::vector<float>& tablePhases)
{
    const std::uint64_t size = table.size;
    std::vector<float> re(size, 0.0f), im(size, 0.0f), discarded(size);
    for (std::uint64_t k = 0; k < count; ++k)
    {
        const double angle = twoPi * (static_cast<double>(tablePhases[k]) - 0.5);
        re[k] = static_cast<float>(tableLevels[k] * std::cos(angle));
        im[k] = static_cast<float>(tableLevels[k] * std::sin(angle));
    }
    // Only positive frequencies are filled: the real part of the one-sided inverse is the cosine
    // sum of the harmonics, up to the scale that the peak normalisation removes.
    fftTransform(fftSizeOf(size), re.data(), im.data(), table.data.get(), discarded.data(), true);

    float peak = 0.0f;
    for (std::uint64_t j = 0; j < size; ++j)
        peak = std::max(peak, std::fabs(table.data[j]));
    if (peak != 0.0f)
    {
        for (std::uint64_t j = 0; j < size; ++j)
            table.data[j] /= peak;
    }
    table.updateGuard();
}

void WavetableDefinition::loadWaveFile(const std::filesystem::path& path)
{
    clearHarmonics();
    WavReader reader(path);
    if (!reader.isOpen() || reader.getNumFrames() <= 0 || reader.getNumChannels() <= 0) return;

    const auto channels = static_cast<std::uint64_t>(reader.getNumChannels());
    std::vector<float> interleaved(static_cast<std::uint64_t>(reader.getNumFrames()) * channels);
    const std::int64_t framesRead = reader.readFrames(interleaved.data(), reader.getNumFrames());
    // A file that holds no frames has no first frame to resample from.
    if (framesRead <= 0) return;

    const auto frames = static_cast<std::uint64_t>(framesRead);
    std::vector<float> first(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
        first[i] = interleaved[i * channels];

    std::vector<float> cycle(tableLength);
    for (std::uint64_t i = 0; i < tableLength; ++i)
    {
        const double pos =
            static_cast<double>(i) * static_cast<double>(frames) / static_cast<double>(tableLength);
        const auto j = std::min(static_cast<std::uint64_t>(pos), frames - 1);
        const float a = first[j];
        const float b = j + 1 < frames ? first[j + 1] : a;
        cycle[i] = a + static_cast<float>(pos - static_cast<double>(j)) * (b - a);
    }
    analyseWaveform(cycle);
    rebuildTables();
}

void WavetableDefinition::clearHarmonics()
{
    std::fill(levels.begin(), levels.end(), 0.0f);
    std::fill(phases.begin(), phases.end(), silentPhase);
}

void WavetableDefinition::setHarmonicLevel(std::uint64_t index, float value)
{
    if (index < harmonicCount) levels[index] = value;
}

void WavetableDefinition::setHarmonicPhase(std::uint64_t index, float value)
{
    if (index < harmonicCount) phases[index] = value;
}

void WavetableDefinition::copyFrom(const WavetableDefinition& other)
{
    tablesPerOctave = other.tablesPerOctave;
    fixedTableSize = other.fixedTableSize;
    removeRipplesOption = other.removeRipplesOption;
    removeDCOption = other.removeDCOption;
    if (&other != this)
    {
        // Of another shape, only the harmonics both hold are taken; the rest keep their values.
        const auto common = std::min(harmonicCount, other.harmonicCount);
        std::copy_n(other.levels.begin(), common, levels.begin());
        std::copy_n(other.phases.begin(), common, phases.begin());
    }
    singleTable = other.singleTable;
    rebuildTables();
}

void WavetableDefinition::writeToJson(picojson::value& object) const
{
    if (!object.is<picojson::object>()) object = picojson::value(picojson::object{});
    auto toArray = [](const std::vector<float>& values)
    {
        picojson::array array;
        array.reserve(values.size());
        // JSON has no NaN or infinity; such an entry is saved as silence.
        for (float v : values)
            array.emplace_back(std::isfinite(v) ? static_cast<double>(v) : 0.0);
        return picojson::value(std::move(array));
    };
    auto& members = object.get<picojson::object>();
    members["levels"] = toArray(levels);
    members["phases"] = toArray(phases);
}

void WavetableDefinition::readFromJson(const picojson::value& object, bool rebuild)
{
    auto readArray = [&](const char* key, std::vector<float>& values)
    {
        if (!object.is<picojson::object>()) return;
        const auto& members = object.get<picojson::object>();
        const auto found = members.find(key);
        if (found == members.end() || !found->second.is<picojson::array>()) return;
        const auto& array = found->second.get<picojson::array>();
        const auto count = std::min<std::uint64_t>(array.size(), values.size());
        for (std::uint64_t k = 0; k < count; ++k)
        {
            if (!array[k].is<double>()) continue;
            // A float holds only so much: larger numbers are not taken.
            const double v = array[k].get<double>();
            if (std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max())
                values[k] = static_cast<float>(v);
        }
    };
    readArray("levels", levels);
    readArray("phases", phases);
    if (rebuild) rebuildTables();
}

void WavetableDefinition::clearRange(std::uint64_t first, std::uint64_t end, int parity)
{
    end = std::min(end, harmonicCount);
    for (std::uint64_t k = first; k < end; ++k)
    {
        if (parity >= 0 && static_cast<int>(k % 2) != parity) continue;
        levels[k] = 0.0f;
        phases[k] = silentPhase;
    }
}

void WavetableDefinition::clearAll(std::uint64_t first, std::uint64_t end)
{
    clearRange(first, end, -1);
}

void WavetableDefinition::clearOdds(std::uint64_t first, std::uint64_t end)
{
    clearRange(first, end, 1);
}

void WavetableDefinition::clearEvens(std::uint64_t first, std::uint64_t end)
{
    clearRange(first, end, 0);
}

void WavetableDefinition::removeRipples(std::uint64_t first, std::uint64_t end)
{
    if (first >= end) return;
    const double width = static_cast<double>(end - first);
    const std::uint64_t last = std::min(end, harmonicCount);
    for (std::uint64_t k = first; k < last; ++k)
    {
        const double c = std::cos(pi / 2.0 * static_cast<double>(k - first) / width);
        levels[k] = static_cast<float>(levels[k] * c * c);
    }
}

const WavetableDefinition::Table* WavetableDefinition::tableForNote(std::uint64_t note) const
{
    if (note >= noteToTable.size()) return nullptr;
    const auto index = noteToTable[note];
    return index < tables.size() ? tables[index].get() : nullptr;
}
} // namespace Reru::Osc
