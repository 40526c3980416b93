// plume-sanitize: address
#include "modules/oscillators/WavetableDefinition.h"

#include "engine/dsp/FftTransform.h"
#include "framework/midi/TuningScale.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Reru::Osc::WavetableDefinition;
constexpr double twoPi = 2.0 * std::numbers::pi;

// One row holding the given number of sine periods. A whole number of periods closes without a
// jump, so its energy stays in a single bin.
std::vector<float> cycle(std::uint64_t length, double harmonic, double phase = 0.0, double dc = 0.0)
{
    std::vector<float> samples(length);
    for (std::uint64_t j = 0; j < length; ++j)
        samples[j] = static_cast<float>(dc + std::sin(twoPi * harmonic * double(j) / double(length) + phase));
    return samples;
}

/** A band-unlimited saw: harmonics up to the row's own Nyquist bin. */
std::vector<float> saw(std::uint64_t length)
{
    std::vector<float> samples(length);
    // The ramp runs from -1 to 1 - 2 / length, so its jump lies between the last sample and the
    // first one of the next cycle.
    for (std::uint64_t j = 0; j < length; ++j)
        samples[j] = 2.0f * float(j) / float(length) - 1.0f;
    return samples;
}

/** Magnitudes of a table's bins 0 .. size / 2. */
std::vector<double> spectrumOf(const WavetableDefinition::Table& table)
{
    const auto n = table.size;
    std::vector<float> re(n), im(n);
    // The transform wants the length and its base-2 logarithm. Counting trailing zeros gives that
    // only for powers of two: 2048 gives 11.
    Reru::fftTransform({n, unsigned(std::countr_zero(n))}, table.data.get(), nullptr, re.data(), im.data(),
                       false);
    // For a real signal the upper bins mirror the lower ones, so 0 to n / 2 holds everything,
    // Nyquist bin included.
    std::vector<double> magnitude(n / 2 + 1);
    for (std::uint64_t k = 0; k <= n / 2; ++k)
        magnitude[k] = std::hypot(re[k], im[k]);
    return magnitude;
}

// Works out, independently of the definition, how many harmonics of each MIDI note fit below 22050
// Hz, capped at the given count. The table map tests compare against it.
std::vector<std::uint64_t> harmonicsBelowNyquist(std::uint64_t harmonicCount)
{
    std::vector<std::uint64_t> counts(128);
    for (int n = 0; n < 128; ++n)
    {
        const float f = Vuvazi::TuningScale::getDefault().noteToFrequency(float(n));
        // The quotient is cut to a whole number after adding 0.05, so a ratio of 49.96 still
        // counts as 50. A note of 440 Hz has 50.11 and gives 50.
        counts[n] = std::min<std::uint64_t>(harmonicCount, std::uint64_t(22050.0f / f + 0.05f));
    }
    return counts;
}

/** A RIFF/WAVE file of 32-bit float frames. */
void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels)
{
    std::string bytes;
    // The integers are appended in the byte order of the host, which matches the little-endian
    // RIFF format only on a little-endian machine.
    auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    const auto dataSize = std::uint32_t(interleaved.size() * 4);
    bytes += "RIFF";
    // The RIFF size counts everything after this field: "WAVE", the fmt header and its 16 bytes,
    // the data header and the samples. A file without frames has 36.
    u32(4 + 8 + 16 + 8 + dataSize);
    bytes += "WAVEfmt ";
    u32(16);
    // Format tag 3 means IEEE float samples.
    u16(3);
    u16(std::uint16_t(channels));
    u32(48000);
    u32(48000 * 4 * channels);
    u16(std::uint16_t(4 * channels));
    u16(32);
    bytes += "data";
    u32(dataSize);
    bytes.append(reinterpret_cast<const char*>(interleaved.data()), dataSize);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test loads it.
    std::ofstream(path, std::ios::binary) << bytes;
}
} // namespace

TEST(WavetableDefinitionTest, APureSineAnalysesToOneHarmonicAndRebuildsAsThatSineInEveryTable)
{
    WavetableDefinition definition(2048, 1024);
    definition.analyseWaveform(cycle(2048, 1.0));
    // Levels are relative to the strongest harmonic, so the only one present reads 1 whatever its
    // raw bin value.
    EXPECT_NEAR(definition.getLevels()[1], 1.0f, 1e-6f);
    for (std::uint64_t k = 0; k < 1024; ++k)
    {
        if (k != 1)
        {
            ASSERT_LT(definition.getLevels()[k], 1e-5f) << k;
        }
    }

    for (bool fixedSize : {true, false})
    {
        SCOPED_TRACE(fixedSize ? "fixed size" : "shorter tables up high");
        definition.setOptions(12, fixedSize, false, false);
        // The second argument asks for the tables to be built at once, which the checks below
        // depend on.
        definition.setSingleTable(false, true);
        ASSERT_GT(definition.getTables().size(), 10u);
        for (const auto& table : definition.getTables())
        {
            float peak = 0.0f;
            for (std::uint64_t j = 0; j < table->size; ++j)
            {
                // Each table must hold exactly one period whatever its length, so the expected
                // sine is computed from the table's own size.
                ASSERT_NEAR(table->data[j], std::sin(twoPi * double(j) / double(table->size)), 2e-5)
                    << "table of " << table->size << ", sample " << j;
                peak = std::max(peak, std::fabs(table->data[j]));
            }
            EXPECT_NEAR(peak, 1.0f, 1e-3f); // the sine's peak falls between samples of the short tables
        }
    }
}

TEST(WavetableDefinitionTest, CosineAndSineOfEqualAmplitudeDifferByAQuarterInPhase)
{
    WavetableDefinition sine(1024, 64), cosine(1024, 64);
    sine.analyseWaveform(cycle(1024, 3.0));
    // A sine started a quarter turn later is a cosine, so only the phase may differ from the first
    // definition.
    cosine.analyseWaveform(cycle(1024, 3.0, std::numbers::pi / 2.0));
    EXPECT_NEAR(sine.getLevels()[3], cosine.getLevels()[3], 1e-6f);
    EXPECT_NEAR(sine.getLevels()[3], 1.0f, 1e-6f);
    // Phases are counted in turns. Both lie in 0.25 to 1.25, so their difference is at least -1,
    // and adding 2 keeps the argument of fmod positive.
    const double difference = std::fmod(double(cosine.getPhases()[3]) - sine.getPhases()[3] + 2.0, 1.0);
    EXPECT_NEAR(difference, 0.25, 1e-6);
    for (const auto* d : {&sine, &cosine})
        for (float phase : d->getPhases())
        {
            // A full turn is stored in the window from 0.25 to 1.25, not from 0 to 1.
            ASSERT_GE(phase, 0.25f);
            ASSERT_LE(phase, 1.25f);
        }
}

TEST(WavetableDefinitionTest, TheDcLevelIsScaledWithTheHarmonicsAndMayExceedOne)
{
    WavetableDefinition definition(256, 128);
    // The offset of 0.75 is stronger in the raw spectrum than the sine, so this shows that the
    // scale comes from the harmonics and not from bin 0.
    definition.analyseWaveform(cycle(256, 2.0, 0.0, 0.75));
    EXPECT_NEAR(definition.getLevels()[2], 1.0f, 1e-6f);
    EXPECT_NEAR(definition.getLevels()[0], 1.5f, 1e-5f); // bin 0: 256 * 0.75, bin 2: 256 / 2
}

TEST(WavetableDefinitionTest, OptionsRemoveTheDcAndTaperTheUpperHarmonics)
{
    WavetableDefinition definition(1024, 512);
    definition.analyseWaveform(saw(1024));
    // Levelling all harmonics to 1 makes the spectrum flat, so any slope found in the table comes
    // from the taper alone. The DC level is set too and must vanish.
    for (std::uint64_t k = 0; k < 512; ++k)
        definition.setHarmonicLevel(k, 1.0f);

    definition.setOptions(12, true, true, true);
    definition.setSingleTable(true, true);
    const auto tapered = spectrumOf(*definition.getTables().front());
    EXPECT_NEAR(tapered[0], 0.0, 1e-3);
    // a half Hamming taper from harmonic 256 on: 1 at its start, 0.54 at its middle, 0.08 at 511
    EXPECT_NEAR(tapered[383] / tapered[100], 0.54 + 0.46 * std::cos(127.0 * std::numbers::pi / 255.0), 1e-3);
    EXPECT_NEAR(tapered[511] / tapered[100], 0.08, 1e-3);
    // Harmonic 255 is the last one before the taper and must be untouched.
    EXPECT_NEAR(tapered[255] / tapered[100], 1.0, 1e-3);
}

TEST(WavetableDefinitionTest, TwelveTablesPerOctaveOpenATableWhereverTheHarmonicCountChanges)
{
    WavetableDefinition definition(2048, 1024);
    definition.analyseWaveform(saw(2048));
    definition.setOptions(12, true, false, false);
    definition.setSingleTable(false, true);
    // Notes below about 21.5 Hz (22050 / 1024) all reach the cap of 1024 harmonics, so they have
    // equal counts and must share table 0.
    const auto counts = harmonicsBelowNyquist(1024);
    const auto& map = definition.getNoteToTable();

    EXPECT_EQ(map[0], 0u);
    for (int n = 1; n < 128; ++n)
    {
        SCOPED_TRACE(n);
        // The indices are unsigned, so a map that stepped down would wrap to a huge number and
        // fail the check below.
        const auto opened = map[n] - map[n - 1];
        ASSERT_LE(opened, 1u);
        EXPECT_EQ(opened == 1, counts[n] != counts[n - 1]);
    }
    // The highest note uses the last table, so no table is built that no note reaches.
    EXPECT_EQ(definition.getTables().size(), map[127] + 1);
    for (const auto& table : definition.getTables())
        EXPECT_EQ(table->size, 2048u);
}

TEST(WavetableDefinitionTest, FewerTablesPerOctaveOpenAtMostOneTablePerStep)
{
    const auto counts = harmonicsBelowNyquist(1024);
    for (int perOctave : {1, 2, 3, 4, 6})
    {
        SCOPED_TRACE(perOctave);
        WavetableDefinition definition(2048, 1024);
        definition.analyseWaveform(saw(2048));
        definition.setOptions(perOctave, true, false, false);
        definition.setSingleTable(false, true);
        const auto& map = definition.getNoteToTable();
        // Table 0 counts as opened at note 0, so the first distance is measured from there.
        int lastOpen = 0;
        for (int n = 1; n < 128; ++n)
            if (map[n] != map[n - 1])
            {
                EXPECT_EQ(map[n], map[n - 1] + 1);
                // A table covers at least 12 / perOctave notes: 12 for one table per octave, 2 for
                // six. A new one must also bring a different harmonic count.
                EXPECT_GE(n - lastOpen, 12 / perOctave) << n;
                EXPECT_NE(counts[n], counts[lastOpen]) << n;
                lastOpen = n;
            }
        EXPECT_GT(definition.getTables().size(), 1u);
    }
}

TEST(WavetableDefinitionTest, WithoutFixedSizeTheTablesShortenFromNote48Up)
{
    WavetableDefinition definition(2048, 1024);
    definition.analyseWaveform(saw(2048));
    definition.setOptions(12, false, false, false);
    definition.setSingleTable(false, true);
    struct Case
    {
        std::uint64_t note;
        std::uint64_t size;
    };
    // The sizes fit one halving at note 48 and another every twelve notes. By note 127 there have
    // been seven, and 2048 >> 7 is 16.
    for (const Case& c : {Case{0, 2048}, Case{47, 2048}, Case{48, 1024}, Case{60, 512}, Case{127, 16}})
    {
        SCOPED_TRACE(c.note);
        ASSERT_NE(definition.tableForNote(c.note), nullptr);
        EXPECT_EQ(definition.tableForNote(c.note)->size, c.size);
    }
}

// A row shorter than the harmonic count: harmonics from the row length up are silent, and no
// table takes more harmonics than half its size (runs under AddressSanitizer).
TEST(WavetableDefinitionTest, AShortRowKeepsEveryTableBelowItsNyquistBin)
{
    WavetableDefinition definition(512, 1024);
    definition.analyseWaveform(saw(512));
    // A row of 512 samples has nothing to say about harmonics from 512 up, so they must hold level
    // 0 and the resting phase of 0.5.
    for (std::uint64_t k = 512; k < 1024; ++k)
    {
        ASSERT_EQ(definition.getLevels()[k], 0.0f) << k;
        ASSERT_EQ(definition.getPhases()[k], 0.5f) << k;
    }
    EXPECT_NEAR(definition.getLevels()[1], 1.0f, 1e-6f);

    for (bool single : {true, false})
    {
        SCOPED_TRACE(single ? "single table" : "per note range");
        definition.setOptions(12, false, true, false);
        definition.setSingleTable(single, true);
        for (const auto& table : definition.getTables())
        {
            const auto spectrum = spectrumOf(*table);
            // Bin size / 2 is the table's Nyquist bin. It stays empty only if the harmonics stop
            // below it, whichever size the table got.
            EXPECT_LT(spectrum[table->size / 2], 1e-3) << table->size;
        }
    }
}

TEST(WavetableDefinitionTest, SpectralProcessorsWorkOnTheHalfOpenRange)
{
    struct Case
    {
        const char* processor;
        std::uint64_t first, end;
        std::vector<float> levels; // of harmonics 0 .. 5, all 1.0 before
    };
    // "Remove ripples" fades by cos^2 across its range. Over 0..2 harmonic 0 has weight 1 and
    // harmonic 1, halfway, has cos^2(pi / 4) = 0.5. Over 3..4 the only harmonic is at the start
    // and keeps its level.
    const float half = 0.5f; // cos^2 of a quarter turn's half
    // Harmonic 0 counts as even, so clearing evens over 0..4 empties 0 and 2. An end past the last
    // harmonic is cut off, as with 4..100, and a range whose end is not above its start changes
    // nothing.
    const Case cases[] = {
        {"Clear evens", 0, 4, {0, 1, 0, 1, 1, 1}},    {"Clear odds", 1, 5, {1, 0, 1, 0, 1, 1}},
        {"Clear all", 2, 4, {1, 1, 0, 0, 1, 1}},      {"Clear all", 4, 100, {1, 1, 1, 1, 0, 0}},
        {"Remove ripples", 3, 4, {1, 1, 1, 1, 1, 1}}, {"Remove ripples", 0, 2, {1, half, 1, 1, 1, 1}},
        {"Clear all", 3, 3, {1, 1, 1, 1, 1, 1}},      {"Clear evens", 4, 2, {1, 1, 1, 1, 1, 1}},
        {"Remove ripples", 5, 1, {1, 1, 1, 1, 1, 1}},
    };
    const WavetableDefinition::SpectralProcessors processors;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.processor) + " " + std::to_string(c.first) + ".." + std::to_string(c.end));
        WavetableDefinition definition(16, 6);
        for (std::uint64_t k = 0; k < 6; ++k)
        {
            definition.setHarmonicLevel(k, 1.0f);
            // 0.8 differs from the resting phase of 0.5, so a cleared harmonic can be told from
            // one that was left alone or merely faded.
            definition.setHarmonicPhase(k, 0.8f);
        }
        // The lookup returns a pointer to a member function, or null for an unknown name, so it is
        // checked before being called on the definition.
        const auto operation = processors.lookup(c.processor);
        ASSERT_NE(operation, nullptr);
        (definition.*operation)(c.first, c.end);
        for (std::uint64_t k = 0; k < 6; ++k)
        {
            EXPECT_NEAR(definition.getLevels()[k], c.levels[k], 1e-6f) << k;
            const bool cleared = c.levels[k] == 0.0f;
            EXPECT_EQ(definition.getPhases()[k], cleared ? 0.5f : 0.8f) << k;
        }
        // The processors change the spectrum only; tables appear after a separate rebuild.
        EXPECT_TRUE(definition.getTables().empty());
    }
}

TEST(WavetableDefinitionTest, WaveformProcessorsAreNamedAndLeaveTheTableAlone)
{
    const WavetableDefinition::WaveformProcessors processors;
    WavetableDefinition definition(64, 16);
    definition.analyseWaveform(saw(64));
    definition.rebuildTables();
    auto& table = *definition.getTables().front();
    // The operations receive the table by reference and could write to it, so its samples are
    // copied first for the comparison.
    const std::vector<float> before(table.data.get(), table.data.get() + table.size);
    for (const char* name : {"WarpX", "WarpY"})
    {
        const auto operation = processors.lookup(name);
        ASSERT_NE(operation, nullptr) << name;
        (definition.*operation)(table, 0.7f, 0.2f);
    }
    EXPECT_EQ(std::vector<float>(table.data.get(), table.data.get() + table.size), before);
}

TEST(WavetableDefinitionTest, JsonCarriesLevelsAndPhasesAndShortArraysFillOnlyTheirEntries)
{
    WavetableDefinition source(64, 8);
    for (std::uint64_t k = 0; k < 8; ++k)
    {
        source.setHarmonicLevel(k, 0.1f * float(k));
        source.setHarmonicPhase(k, 0.3f + 0.05f * float(k));
    }
    // The object already has a "levels" entry of the wrong type and an unrelated one: writing must
    // replace the first and keep the second.
    picojson::value json(
        picojson::object{{"levels", picojson::value("replaced")}, {"other", picojson::value(1.0)}});
    source.writeToJson(json);
    EXPECT_TRUE(json.get("other").is<double>());

    WavetableDefinition copy(64, 8);
    picojson::value reread;
    // Going through text and back shows that the floats survive their decimal form exactly, since
    // the comparisons below allow no tolerance.
    ASSERT_TRUE(picojson::parse(reread, json.serialize()).empty());
    copy.readFromJson(reread, false);
    EXPECT_EQ(copy.getLevels(), source.getLevels());
    EXPECT_EQ(copy.getPhases(), source.getPhases());
    EXPECT_TRUE(copy.getTables().empty());

    picojson::value shorter;
    // The levels array is shorter than the harmonic count and has a string in it, and "phases" is
    // no array at all. Whatever cannot be read keeps its earlier value.
    ASSERT_TRUE(picojson::parse(shorter, R"({"levels": [0.9, "x", 0.7], "phases": 3})").empty());
    copy.readFromJson(shorter, true);
    EXPECT_FLOAT_EQ(copy.getLevels()[0], 0.9f);
    EXPECT_FLOAT_EQ(copy.getLevels()[1], 0.1f); // not a number: kept
    EXPECT_FLOAT_EQ(copy.getLevels()[2], 0.7f);
    EXPECT_FLOAT_EQ(copy.getLevels()[3], 0.3f);
    EXPECT_EQ(copy.getPhases(), source.getPhases());
    // Passing true to readFromJson builds the tables as well; the earlier read with false left
    // none.
    EXPECT_EQ(copy.getTables().size(), 1u);
}

TEST(WavetableDefinitionTest, JsonSavesANonFiniteLevelAsSilence)
{
    WavetableDefinition definition(16, 4);
    // JSON has no infinity and picojson throws when given one as a number, so the level has to be
    // replaced before it is written.
    definition.setHarmonicLevel(2, std::numeric_limits<float>::infinity());
    picojson::value json;
    definition.writeToJson(json);
    EXPECT_EQ(json.get("levels").get(2).get<double>(), 0.0);
}

TEST(WavetableDefinitionTest, SpectraFromOutsideStillBuildFiniteTables)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    WavetableDefinition definition(64, 16);
    auto samples = cycle(64, 2.0);
    // A single NaN or infinite sample would spread to every bin of a Fourier transform, so the
    // levels stay finite only if such samples are dealt with beforehand.
    samples[5] = nan;
    samples[9] = inf;
    definition.analyseWaveform(samples);
    for (float level : definition.getLevels())
        ASSERT_TRUE(std::isfinite(level));

    picojson::value json;
    // 1e300 does not fit a float. 3e38 and 2e38 do, but their sum passes the float limit of about
    // 3.4e38, so building the table must cope with levels that overflow when added.
    ASSERT_TRUE(
        picojson::parse(json, R"({"levels": [1e300, 3e38, 2e38, 1], "phases": [0.5, 1e300]})").empty());
    definition.readFromJson(json, false);
    EXPECT_NE(definition.getLevels()[0], inf); // 1e300 is not taken
    EXPECT_EQ(definition.getLevels()[1], 3e38f);
    // The setter is given NaN directly, so the build is tested with a bad level that did not come
    // through JSON.
    definition.setHarmonicLevel(3, nan);
    definition.rebuildTables();
    const auto& table = *definition.getTables().front();
    float peak = 0.0f;
    for (std::uint64_t j = 0; j < table.size; ++j)
    {
        ASSERT_TRUE(std::isfinite(table.data[j])) << j;
        peak = std::max(peak, std::fabs(table.data[j]));
    }
    // The finished table is scaled to a peak of 1, however large the levels were.
    EXPECT_FLOAT_EQ(peak, 1.0f);
}

TEST(WavetableDefinitionTest, CopyTakesOptionsSpectrumAndTableMode)
{
    WavetableDefinition source(256, 64);
    source.analyseWaveform(saw(256));
    source.setOptions(3, false, true, true);
    // With false the source is not asked to build its tables, yet the copy must end up with
    // several: copyFrom builds its own from the options and spectrum it took.
    source.setSingleTable(false, false);

    WavetableDefinition copy(256, 64);
    copy.copyFrom(source);
    EXPECT_EQ(copy.getLevels(), source.getLevels());
    EXPECT_EQ(copy.getPhases(), source.getPhases());
    EXPECT_EQ(copy.getTablesPerOctave(), 3);
    EXPECT_FALSE(copy.hasFixedTableSize());
    EXPECT_TRUE(copy.removesRipples());
    EXPECT_TRUE(copy.removesDC());
    EXPECT_FALSE(copy.isSingleTable());
    EXPECT_GT(copy.getTables().size(), 1u);

    // Copying a definition onto itself must not clear the spectrum it is reading from.
    copy.copyFrom(copy);
    EXPECT_EQ(copy.getLevels(), source.getLevels());
}

TEST(WavetableDefinitionTest, LoadingAWaveFileResamplesItsFirstChannel)
{
    TestSupport::TempFolder folder;
    // one cycle of 1000 stereo frames: a sine on the left, a loud saw on the right
    std::vector<float> frames;
    for (int i = 0; i < 1000; ++i)
    {
        frames.push_back(float(std::sin(twoPi * i / 1000.0)));
        // The right channel flips between 1 and -1 at each frame, so it would disturb the levels
        // checked below if it were read or mixed in.
        frames.push_back(i % 2 ? 1.0f : -1.0f);
    }
    const auto path = folder.path() / "cycle.wav";
    writeFloatWav(path, frames, 2);

    WavetableDefinition definition(1024, 512);
    definition.setSingleTable(true, false);
    // Loading builds the tables itself, which is why the mode was set without a build. The 1000
    // frames have to be resampled to the row length of 1024.
    definition.loadWaveFile(path);
    EXPECT_NEAR(definition.getLevels()[1], 1.0f, 1e-6f);
    for (std::uint64_t k = 2; k < 512; ++k)
        ASSERT_LT(definition.getLevels()[k], 1e-3f) << k;
    ASSERT_EQ(definition.getTables().size(), 1u);
}

TEST(WavetableDefinitionTest, AWaveFileThatCannotBeUsedClearsTheHarmonicsAndKeepsTheTables)
{
    TestSupport::TempFolder folder;
    const auto empty = folder.path() / "empty.wav";
    writeFloatWav(empty, {}, 1);
    const auto notWave = folder.path() / "text.wav";
    std::ofstream(notWave) << "not a wave file";

    // Three ways to fail: a valid header without frames, a file that is not RIFF, and a path that
    // does not exist.
    for (const auto& path : {empty, notWave, folder.path() / "missing.wav"})
    {
        SCOPED_TRACE(path.filename().string());
        WavetableDefinition definition(128, 32);
        definition.analyseWaveform(saw(128));
        definition.rebuildTables();
        const float* before = definition.getTables().front()->data.get();
        definition.loadWaveFile(path);
        for (std::uint64_t k = 0; k < 32; ++k)
        {
            ASSERT_EQ(definition.getLevels()[k], 0.0f);
            ASSERT_EQ(definition.getPhases()[k], 0.5f);
        }
        ASSERT_EQ(definition.getTables().size(), 1u);
        // The same address shows that the old table was kept, not rebuilt from the cleared
        // harmonics.
        EXPECT_EQ(definition.getTables().front()->data.get(), before);
    }
}

TEST(WavetableDefinitionTest, ProvidersShowTheFirstTableOrAGivenTableAtTheirPeaks)
{
    WavetableDefinition definition(256, 64);
    definition.analyseWaveform(cycle(256, 1.0));
    definition.setSingleTable(false, false);
    definition.setOptions(12, false, false, false);

    // This provider is made while there are no tables, so it reads 0 now. It is kept to show later
    // that it looks up the table at each read instead of holding on to one.
    auto beforeBuild = definition.getWaveformProvider(0, 32, 0);
    EXPECT_EQ(beforeBuild->getValue(3), 0.0f);

    definition.rebuildTables();
    const auto& first = *definition.getTables().front();
    auto provider = definition.getWaveformProvider(0, 32, 1);
    ASSERT_EQ(provider->size(), 32u);
    for (std::uint64_t i = 0; i < 32; ++i)
    {
        float expected = 0.0f;
        // 256 samples on 32 points give 8 per point: point 3 covers samples 24 to 31. The value of
        // largest magnitude wins with its sign, and the first one wins a tie.
        for (std::uint64_t j = i * 8; j < i * 8 + 8; ++j)
            if (std::fabs(first.data[j]) > std::fabs(expected)) expected = first.data[j];
        ASSERT_EQ(provider->getValue(i), expected) << i;
    }
    EXPECT_FLOAT_EQ(beforeBuild->getValue(8), provider->getValue(8)); // follows the rebuild

    const auto& last = *definition.getTables().back();
    // With as many points as samples each point covers one sample, so the values must equal the
    // table itself.
    auto tableProvider = WavetableDefinition::getWavetableWaveformProvider(&last, int(last.size), 0);
    ASSERT_EQ(tableProvider->size(), last.size);
    for (std::uint64_t j = 0; j < last.size; ++j)
        EXPECT_EQ(tableProvider->getValue(j), last.data[j]) << j;
    EXPECT_EQ(WavetableDefinition::getWavetableWaveformProvider(&last, 0, 0)->size(), 0u);

    // A null definition is allowed and gives an empty provider whose value reads 0.
    auto nothing = WavetableDefinition::getWaveformIndirectProvider(nullptr, 0, 0);
    EXPECT_EQ(nothing->size(), 0u);
    EXPECT_EQ(nothing->getValue(0), 0.0f);
}
