#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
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

template <class Engine> struct ContentPlayerRig
{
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
    /** A plain three-byte MIDI message. */
    bool midi(int32_t status, int32_t data1, int32_t data2)
    {
        const uint8_t m[3] = {uint8_t(status), uint8_t(data1), uint8_t(data2)};
        return engine->handleMidiMessage(m, 0);
    }
    /** The library's note-on with a whole-semitone key offset, a tuning and a gain. */
    bool note(int32_t key, int32_t velocity, int32_t keyOffset = 0, float tuning = 0.0f, float gain = 1.0f)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = uint8_t(key);
        e.value = uint8_t(velocity);
        std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &keyOffset, sizeof keyOffset);
        e.semitoneOffset = tuning;
        e.gain = gain;
        return engine->handleMidiMessage(e.bytes(), 0);
    }
    /** The library's pitch event: bend −1 … 1 and a keytracked offset in semitones. */
    bool bend(float amount, float offset = 0.0f)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::pitchBend;
        e.key = 2;
        e.value = 2;
        e.bend = amount;
        e.semitoneOffset = offset;
        return engine->handleMidiMessage(e.bytes(), 0);
    }
    /** One block of frames (at most the rig's block) into zeroed outputs; the flags word after. */
    int64_t block(int32_t frames = -1)
    {
        if (frames < 0) frames = int32_t(left.size());
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = vqDSP::flagOutputSilent;
        engine->process(nullptr, outs, frames, &flags, 0);
        return flags;
    }
    /** frames samples of the left channel, block by block. */
    std::vector<float> render(int64_t frames)
    {
        std::vector<float> out;
        while (frames > 0)
        {
            const int32_t n = int32_t(std::min<int64_t>(frames, int64_t(left.size())));
            block(n);
            out.insert(out.end(), left.begin(), left.begin() + n);
            frames -= n;
        }
        return out;
    }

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
