#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

/** A DrumSynth inside a patch with a content manager and a voice pool, its observer recording
    every notice, and a content folder in a temporary folder that the tests fill: noise WAVs
    (16-bit stereo at 44.1 kHz) written with the library's own writer and hand-written preset and
    macro files. */
struct DrumSynthRig
{
    explicit DrumSynthRig(float rate = 48000.0f)
        : stream(rate, 512), pool(Duzar::Ruzave::DrumSynth::voiceSize(), 8),
          patch(nullptr, stream.get(), &manager, &pool, nullptr)
    {
        patch.prepare(stream.get());
        engine = std::make_unique<Duzar::Ruzave::DrumSynth>(&patch, stream.get());
        engine->setObserver(new TestSupport::Dsp::RecordingObserver(log));
        engine->prepare(stream.get());
    }
    ~DrumSynthRig() { engine.reset(); }

    Duzar::Ruzave::DrumSynth& e() { return *engine; }
    const Duzar::Ruzave::DrumSynth::ComponentSettings& s() const { return engine->getSettings(); }
    std::string root() const { return folder.path().string(); }

    /** A 16-bit stereo 44.1 kHz file of frames frames of noise (or with the given bits and
        channels) under Noises/. */
    void writeNoise(const std::string& name, int32_t frames, int bits = 16, int channels = 2)
    {
        std::filesystem::create_directories(folder.path() / "Noises");
        const std::string path = (folder.path() / "Noises" / name).string();
        Duzar::Ruzave::WavFileWriter w;
        ASSERT_TRUE(w.open(path.c_str(), 44100, bits, channels));
        uint32_t seed = 12345u + uint32_t(frames);
        if (bits == 16)
        {
            std::vector<int16_t> data(size_t(frames) * size_t(channels));
            for (auto& v : data)
            {
                seed = seed * 1664525u + 1013904223u;
                v = int16_t(seed >> 16);
            }
            ASSERT_TRUE(w.writeData16(data.data(), int64_t(data.size())));
        }
        else
        {
            std::vector<float> data(size_t(frames) * size_t(channels), 0.25f);
            ASSERT_TRUE(w.writeData32(data.data(), int64_t(data.size())));
        }
        ASSERT_TRUE(w.close());
    }

    /** Every one of the 44 noise files, the band tables exactly as long as the voices read them. */
    void writeAllNoise()
    {
        writeNoise("NoiseBand100Hz.wav", 4410);
        const char* prefixes[3] = {"NoiseBand", "OP", "RD"};
        for (int s = 0; s < 3; ++s)
            for (int b = 0; b < 12; ++b)
                writeNoise(bandName(prefixes[s], b), Duzar::Ruzave::DrumSynth::bandTableLengths[s]);
        for (int k = 0; k < 7; ++k)
            writeNoise(bandName("CY", k), 2000 + k);
    }
    static std::string bandName(const char* prefix, int n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%s%02d.wav", prefix, n);
        return name;
    }

    /** A text file at folder/relative, folders made as needed. */
    void writeText(const std::string& relative, const std::string& text)
    {
        const auto path = folder.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    /** The two files of an instrument's model; an empty macro text writes no macro file. */
    void writeModel(const std::string& instrument, const std::string& model, const std::string& preset,
                    const std::string& macros = "")
    {
        writeText(instrument + "/" + model + ".ndss", preset);
        if (!macros.empty()) writeText(instrument + "/" + model + ".ndsm", macros);
    }

    /** Command 284 with the rig's folder. */
    void sendFolder() { sendFolder(root()); }
    void sendFolder(const std::string& text)
    {
        engine->handleCommand(Duzar::Ruzave::DrumSynth::commandContentFolder, int64_t(text.size() + 1),
                              const_cast<char*>(text.c_str()));
    }

    int64_t count(int32_t kind, int64_t index) const
    {
        return std::count_if(log.notifications.begin(), log.notifications.end(),
                             [&](const TestSupport::Dsp::Notification& n)
                             { return n.kind == kind && n.index == index; });
    }
    /** Property 283: the descriptors-changed byte, which the query clears. */
    int descriptorsChangedByte()
    {
        size_t size = 0;
        const auto* b = static_cast<const uint8_t*>(
            engine->getProperty(Duzar::Ruzave::DrumSynth::propertyDescriptorsChanged, &size));
        return size == 1 && b != nullptr ? int(*b) : -1;
    }
    std::string macroName(int k)
    {
        size_t size = 0;
        const auto* t = static_cast<const char*>(
            engine->getProperty(Duzar::Ruzave::DrumSynth::propertyMacroName + uint32_t(k), &size));
        return t != nullptr && size > 0 ? std::string(t, size - 1) : std::string("<null>");
    }

    TestSupport::TempFolder folder;
    TestSupport::Dsp::StreamDescription stream;
    Duzar::Ruzave::content manager;
    Duzar::Ruzave::TarnVoiceManager pool;
    Duzar::Ruzave::TarnPatch patch;
    TestSupport::Dsp::ObserverLog log;
    std::unique_ptr<Duzar::Ruzave::DrumSynth> engine;
};
