#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "tests/dsp/synthengines/voiceuser/EngineMessages.h"
#include "tests/support/TempFolder.h"
#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// An engine that plays loaded content without voices, inside a real patch with a content
// manager, and files written for it into a temporary folder.
namespace VoiceUserTests
{
using namespace Duzar::Ruzave;

template <class Engine> struct ContentPlayerRig : EngineMessages<ContentPlayerRig<Engine>>
{
    using Messages = EngineMessages<ContentPlayerRig<Engine>>;
    using Messages::block;
    using Messages::midi;
    using Messages::note;

    explicit ContentPlayerRig(float rate = 48000.0f, int32_t frames = 512, double tempo = 120.0)
        : stream(rate, frames, tempo), patch(nullptr, stream.get(), &manager, nullptr, nullptr),
          left(size_t(frames)), right(size_t(frames))
    {
        patch.prepare(stream.get());
        engine = std::make_unique<Engine>(&patch, stream.get());
        engine->prepare(stream.get());
    }

    std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (folder.path() / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    /** The engine's content command with a path. */
    bool load(int32_t index, const std::string& path)
    {
        return engine->handleCommand(uint32_t(index), int64_t(path.size() + 1),
                                     const_cast<char*>(path.c_str()));
    }
    /** The library's pitch event with ranges of 2 semitones: bend −1 … 1 and a keytracked offset
        in semitones. */
    bool bend(float amount, float offset = 0.0f) { return Messages::bend(amount, 2, 2, offset); }

    TestSupport::TempFolder folder;
    TestSupport::Dsp::StreamDescription stream;
    content manager;
    TarnPatch patch;
    std::unique_ptr<Engine> engine;
    std::vector<float> left, right;
};

/** The amplitude of one frequency through a Hann window, so that partials a few hertz apart do
    not leak into each other (a full-scale sine gives about 1). */
inline double windowedMagnitude(const std::vector<float>& signal, double frequency, double rate)
{
    std::vector<float> w(signal.size());
    const double n = double(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        w[i] = float(signal[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / n)));
    return 2.0 * TestSupport::Dsp::goertzelMagnitude(w, frequency, rate);
}
} // namespace VoiceUserTests
