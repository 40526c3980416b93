#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A granular engine created by name inside a real patch whose content manager reads a folder
// the test fills: "list.txt" and WAV files written at test time. The folder lies one level
// below the temporary folder, so a name that climbs out of it has somewhere to land.
namespace GranularTests
{
using namespace Duzar::Ruzave;
using Duzar::Ruzave::Granular::GranularSynth;

/** The list every test writes: the sample list is built once per process, from whichever
    engine reads it first. */
inline const char* const sampleListText = "a|b|silent\n";

/** The content manager's notices, by code. */
struct ContentLog final : ContentObserver
{
    void notify(int code, const char* path) override
    {
        notices.push_back({code, path != nullptr ? path : ""});
    }
    int count(int code, const std::string& endsWith) const
    {
        int n = 0;
        for (const auto& [c, p] : notices)
            n += c == code && p.size() >= endsWith.size() &&
                         p.compare(p.size() - endsWith.size(), endsWith.size(), endsWith) == 0
                     ? 1
                     : 0;
        return n;
    }
    std::vector<std::pair<int, std::string>> notices;
};

struct GranularRig
{
    explicit GranularRig(float rate = 44100.0f)
        : stream(rate, 512), pool(1024, TarnVoiceManager::maxVoices),
          patch(nullptr, stream.get(), &manager, &pool, nullptr)
    {
        std::filesystem::create_directories(contentFolder());
        manager.setObserver(&contentLog);
        patch.prepare(stream.get());
        writeText("list.txt", sampleListText);
        registerTemplateSynthEngines();
        harness = std::make_unique<TestSupport::Dsp::SynthEngineHarness>("GranularSynth", &patch, rate, 512);
    }
    ~GranularRig()
    {
        harness.reset();
        manager.setObserver(nullptr);
    }

    GranularSynth& engine() { return *dynamic_cast<GranularSynth*>(harness->engine()); }
    std::filesystem::path contentFolder() const { return folder.path() / "content"; }

    bool command(uint32_t code, const std::string& text)
    {
        return engine().handleCommand(code, int64_t(text.size() + 1), const_cast<char*>(text.c_str()));
    }
    /** 'cntf' with the content folder, 'smpl' with name, then a reset. */
    void loadSample(const std::string& name)
    {
        command(GranularSynth::commandContentFolder, contentFolder().string());
        command(GranularSynth::commandSample, name);
        engine().reset();
    }
    void writeText(const std::string& name, const std::string& text)
    {
        std::ofstream(contentFolder() / name, std::ios::binary) << text;
    }
    /** A 16-bit WAV of interleaved frames in the content folder, at the rig's rate. */
    void writeWav(const std::string& name, int channels, const std::vector<float>& interleaved)
    {
        WavFileWriter w;
        ASSERT_TRUE(w.open((contentFolder() / name).string().c_str(), int(stream.info.sampleRate), 16, channels));
        std::vector<int16_t> v;
        for (float x : interleaved)
            v.push_back(int16_t(std::lround(x * 32767.0f)));
        w.writeData16(v.data(), int64_t(v.size()));
        w.close();
    }
    /** Maintenance passes of the content manager, as its owner runs them between blocks. */
    void maintain(int passes)
    {
        for (int i = 0; i < passes; ++i)
            manager.maintain();
    }

    TestSupport::TempFolder folder;
    TestSupport::Dsp::StreamDescription stream;
    ContentLog contentLog;
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<TestSupport::Dsp::SynthEngineHarness> harness;
};

/** Entry i of the 1024-entry grain window of the normalised attack, decay and curve values, in
    double precision. */
inline double windowModel(int i, double attack, double decay, double curve)
{
    const double a = 0.499 * attack + 0.001, d = 0.499 * decay + 0.001, e = 1.0 + 5.0 * curve;
    const double w = i / 1023.0;
    double y;
    if (w < a)
        y = w / a;
    else if (w > 1.0 - d)
        y = (1.0 - w) / d;
    else
        return 1.0;
    return y < 0.5 ? 0.5 * std::pow(2.0 * y, e) : 1.0 - 0.5 * std::pow(2.0 - 2.0 * y, e);
}
} // namespace GranularTests
