#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The messages and blocks the voice-user engine tests send through a rig: library note and pitch
// events, plain MIDI, and blocks into the rig's zeroed left and right outputs. A rig derives from
// EngineMessages<Rig> and holds `engine`, `left` and `right` itself, after what the engine uses.
namespace VoiceUserTests
{
template <class Rig> struct EngineMessages
{
    /** A library note-on with a whole-semitone key offset, a tuning in semitones and a gain. */
    bool note(int32_t key, int32_t velocity, int32_t keyOffset = 0, float tuning = 0.0f, float gain = 1.0f)
    {
        Duzar::Ruzave::TarnMidiEvent e;
        e.kind = Duzar::Ruzave::TarnMidiEvent::noteOn;
        e.key = uint8_t(key);
        e.value = uint8_t(velocity);
        std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &keyOffset, sizeof keyOffset);
        e.semitoneOffset = tuning;
        e.gain = gain;
        return self().engine->handleMidiMessage(e.bytes(), 0);
    }
    /** A plain three-byte MIDI message. */
    bool midi(int32_t status, int32_t data1, int32_t data2)
    {
        const uint8_t m[3] = {uint8_t(status), uint8_t(data1), uint8_t(data2)};
        return self().engine->handleMidiMessage(m, 0);
    }
    /** The library's pitch event: bend −1 … 1 with its up and down ranges and a keytracked offset
        in semitones. */
    bool bend(float amount, int32_t up = 2, int32_t down = 2, float offset = 0.0f)
    {
        Duzar::Ruzave::TarnMidiEvent e;
        e.kind = Duzar::Ruzave::TarnMidiEvent::pitchBend;
        e.key = uint8_t(up);
        e.value = uint8_t(down);
        e.bend = amount;
        e.semitoneOffset = offset;
        return self().engine->handleMidiMessage(e.bytes(), 0);
    }
    /** One block of frames (at most the rig's block) into zeroed outputs; the flags word after. */
    int64_t block(int32_t frames = -1)
    {
        return run(frames, nullptr, nullptr, Duzar::Ruzave::vqDSP::flagOutputSilent, false);
    }
    /** One block of frames over the inputs (either may be null) into zeroed outputs, starting
        from the flags word given; the flags word after. */
    int64_t block(int32_t frames, const float* inLeft, const float* inRight, int64_t flags)
    {
        return run(frames, inLeft, inRight, flags, true);
    }
    /** frames samples of the left channel, block by block. */
    std::vector<float> render(int64_t frames)
    {
        Rig& r = self();
        std::vector<float> out;
        while (frames > 0)
        {
            const int32_t n = int32_t(std::min<int64_t>(frames, int64_t(r.left.size())));
            block(n);
            out.insert(out.end(), r.left.begin(), r.left.begin() + n);
            frames -= n;
        }
        return out;
    }

private:
    Rig& self() { return static_cast<Rig&>(*this); }
    int64_t run(int32_t frames, const float* inLeft, const float* inRight, int64_t flags, bool withInputs)
    {
        Rig& r = self();
        if (frames < 0) frames = int32_t(r.left.size());
        std::fill(r.left.begin(), r.left.end(), 0.0f);
        std::fill(r.right.begin(), r.right.end(), 0.0f);
        const float* ins[2] = {inLeft, inRight};
        float* outs[2] = {r.left.data(), r.right.data()};
        r.engine->process(withInputs ? ins : nullptr, outs, frames, &flags, 0);
        return flags;
    }
};
} // namespace VoiceUserTests
