// plume-sanitize: address
// plume-libs: plume_dsp_synthengines
// Every row of the built-in class table as a patch plays it: one document naming every row loads,
// and each row, created by name inside a patch and played through the patch's own calls (prepare,
// the reset slot, process, notes for the rows that take them, noise and an impulse for the rows
// that take audio), sounds exactly as the same class created by name and driven directly.
#include "dsp/foundation/Random.h"
#include "dsp/patch/effects/TuningReference.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "tests/dsp/patch/BuiltInTableRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using namespace BuiltInTable;

/** The least peak a row that sounds reaches with this run (about −54 dBFS): far above any
    rounding residue, far below any row's sound. */
constexpr double soundFloor = 0.002;

/** A mono 16-bit WAV at 48 kHz of frames frames: a decaying 220 Hz tone with a little noise in
    its attack, so that it serves as a sample, an exciter and a scratch record alike. */
std::string writeTone(const std::filesystem::path& path, int32_t frames, int32_t channels = 1)
{
    std::vector<int16_t> data;
    uint32_t seed = 1u;
    for (int32_t f = 0; f < frames; ++f)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(f) / 48000.0;
        const double noise = f < 400 ? (double(seed >> 8) / 8388608.0 - 1.0) * 0.3 : 0.0;
        const double x = (0.5 * std::sin(2.0 * M_PI * 220.0 * t) + noise) * std::exp(-t);
        for (int32_t c = 0; c < channels; ++c)
            data.push_back(int16_t(std::lround(x * 32767.0)));
    }
    std::filesystem::create_directories(path.parent_path());
    WavFileWriter w;
    EXPECT_TRUE(w.open(path.string().c_str(), 48000, 16, channels));
    EXPECT_TRUE(w.writeData16(data.data(), int64_t(data.size())));
    EXPECT_TRUE(w.close());
    return path.string();
}

std::string writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

/** Organ content: every wheel class loops 200 frames holding one period of a sine on each of its
    eight channels, the header pointing each class at that loop (content rate factor 1). */
std::string writeOrgan(const std::filesystem::path& path)
{
    constexpr int32_t frames = 200;
    std::vector<int32_t> header(28, 0);
    for (int32_t i = 0; i < 12; ++i)
    {
        header[size_t(4 + i)] = int32_t(header.size() * 2);
        header[size_t(16 + i)] = 8 * frames;
    }
    std::vector<int16_t> samples;
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < 8; ++c)
            samples.push_back(int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * f / frames + 0.5 * c))));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size() * 4));
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    return path.string();
}

/** What a row needs to sound, its content written into folder: samples, exciters, organ wheels,
    drum noises, or a switch. Rows that need nothing get an empty setup. */
RowSetup setupFor(const std::string& name, const std::filesystem::path& folder)
{
    RowSetup setup;
    if (name == "Sampler")
    {
        writeTone(folder / "tone.wav", 48000);
        setup.texts.push_back({"Content", writeText(folder / "map.sfz", "<region> sample=tone.wav\n")});
    }
    else if (name == "PhysicalModel")
        setup.texts.push_back({"Content", writeTone(folder / "pluck.wav", 2000)});
    else if (name == "Scratcher")
        setup.texts.push_back({"Content", writeTone(folder / "record.wav", 96000, 2)});
    else if (name == "TonewheelOrgan")
        setup.texts.push_back({"Content", writeOrgan(folder / "wheels.bin")});
    else if (name == "DrumSynth")
    {
        // The noise tables the models read (16-bit stereo, each band table as long as it is
        // read), and a kick with a grain of noise switched on.
        const std::filesystem::path noises = folder / "Noises";
        writeTone(noises / "NoiseBand100Hz.wav", 4410, 2);
        const char* const prefixes[3] = {"NoiseBand", "OP", "RD"};
        char file[32];
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t b = 0; b < 12; ++b)
            {
                std::snprintf(file, sizeof file, "%s%02d.wav", prefixes[k], int(b));
                writeTone(noises / file, DrumSynth::bandTableLengths[k], 2);
            }
        for (int32_t b = 0; b < 7; ++b)
        {
            std::snprintf(file, sizeof file, "CY%02d.wav", int(b));
            writeTone(noises / file, 2000 + b, 2);
        }
        setup.commands.push_back({DrumSynth::commandContentFolder, folder.string()});
        setup.values.push_back({DrumSynth::onSwitchRow(DrumSynth::kick), 1.0f});
        setup.values.push_back({DrumSynth::onSwitchRow(DrumSynth::grain1), 1.0f});
    }
    else if (name == "TuningReference")
        setup.values.push_back({TuningReference::onParameter, 1.0f});
    return setup;
}

/** Rows that stay silent with this feed, and why. */
bool silentByDesign(const TarnBuiltInClass& row)
{
    // A note-event part makes no sound of its own: it passes notes to the parts after it.
    return row.kind == kindMidiPart;
}

TEST(TarnBuiltInClassesPlay, ADocumentNamingEveryRowLoadsThemAll)
{
    std::string document = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">";
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
        document += std::string("<TarnPart Type=\"") + row.name + "\"></TarnPart>";
    document += "</TarnPatch>";
    Host host(48000.0f);
    ASSERT_TRUE(host.patch.setState(document.c_str(), int64_t(document.size()), false, false));
    ASSERT_EQ(host.patch.getPartCount(), int32_t(tarnBuiltInClasses().size()));
    for (int32_t i = 0; i < host.patch.getPartCount(); ++i)
        EXPECT_STREQ(host.patch.getPartTypeName(i), tarnBuiltInClasses()[size_t(i)].name);
}

TEST(TarnBuiltInClassesPlay, EveryRowInAPatchSoundsAsTheClassDrivenDirectly)
{
    ASSERT_EQ(tarnBuiltInClasses().size(), 128u);
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
    {
        SCOPED_TRACE(row.name);
        // Each side runs whole from the same seed of the shared random generator, so that rows
        // that draw from it draw the same values on both.
        TestSupport::TempFolder folder;
        const RowSetup setup = setupFor(row.name, folder.path());
        seedRandomForThisThread(157u);
        PatchRun inPatch(48000.0f);
        ASSERT_TRUE(inPatch.load(row.name, row.kind, setup));
        inPatch.start();
        for (int32_t b = 0; b < runBlocks; ++b)
            inPatch.renderBlock(b);
        seedRandomForThisThread(157u);
        DirectRun direct(48000.0f, row.name, row.kind, setup);
        ASSERT_NE(direct.dsp, nullptr);
        direct.start();
        for (int32_t b = 0; b < runBlocks; ++b)
            direct.renderBlock(b);
        double worst = 0.0;
        double peak = 0.0;
        bool finite = true;
        for (int32_t k = 0; k < bufferChannels; ++k)
        {
            const std::vector<float>& a = inPatch.probe->taps[k];
            const std::vector<float>& d = direct.probe.taps[k];
            ASSERT_EQ(a.size(), size_t(runBlocks) * block);
            ASSERT_EQ(d.size(), a.size());
            for (size_t j = 0; j < a.size(); ++j)
            {
                finite = finite && std::isfinite(a[j]);
                worst = std::max(worst, std::fabs(double(a[j]) - double(d[j])));
                peak = std::max(peak, std::fabs(double(a[j])));
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(worst, 1e-6);
        if (silentByDesign(row))
            EXPECT_EQ(peak, 0.0);
        else
            EXPECT_GT(peak, soundFloor) << "silent";
    }
}
} // namespace
