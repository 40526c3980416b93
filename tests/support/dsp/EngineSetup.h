#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/effects/TuningReference.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// What an engine or effect of the class table needs before a plain note or signal makes it
// sound: content files written at test time (samples, exciters, organ wheels, drum noises) and
// the parameters and commands that point it at them or switch it on. Header-only, for the
// programs that link the synth engines.
namespace TestSupport::Dsp
{
using namespace Duzar::Ruzave;

/** Text parameters (content paths, which a patch document carries), parameter values, and
    commands with a text that a host sends the part itself (a content folder). */
struct EngineSetup
{
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<int64_t, float>> values;
    std::vector<std::pair<uint32_t, std::string>> commands;

    /** Each text to the parameter of its id, with its terminating zero, as a document's text
        parameter reaches a part. */
    void sendTexts(vqDSP& dsp) const
    {
        for (const auto& [id, text] : texts)
            dsp.handleCommand(uint32_t(dsp.findParameter(id.c_str(), 0)), int64_t(text.size() + 1),
                              const_cast<char*>(text.c_str()));
    }
    void setValues(vqDSP& dsp) const
    {
        for (const auto& [index, value] : values)
            dsp.setParameter(index, value);
    }
    void sendCommands(vqDSP& dsp) const
    {
        for (const auto& [code, text] : commands)
            dsp.handleCommand(code, int64_t(text.size() + 1), const_cast<char*>(text.c_str()));
    }
    /** All three, for an object driven directly. */
    void applyTo(vqDSP& dsp) const
    {
        sendTexts(dsp);
        setValues(dsp);
        sendCommands(dsp);
    }
};

/** A mono 16-bit WAV at 48 kHz of frames frames: a decaying 220 Hz tone with a little noise in
    its attack, so that it serves as a sample, an exciter and a scratch record alike. */
inline std::string writeTone(const std::filesystem::path& path, int32_t frames, int32_t channels = 1)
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
    if (w.open(path.string().c_str(), 48000, 16, channels)) w.writeData16(data.data(), int64_t(data.size()));
    w.close();
    return path.string();
}

inline std::string writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

/** Organ content: every wheel class loops 200 frames holding one period of a sine on each of its
    eight channels, the header pointing each class at that loop (content rate factor 1). */
inline std::string writeOrgan(const std::filesystem::path& path)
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
inline EngineSetup engineSetupFor(const std::string& name, const std::filesystem::path& folder)
{
    EngineSetup setup;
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

} // namespace TestSupport::Dsp
