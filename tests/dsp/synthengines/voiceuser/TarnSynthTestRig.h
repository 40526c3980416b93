#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/TarnSynth.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A bare engine on the generic part (its voices run only the control steps) inside a real patch
// with a pool big enough for its voice state, and the helpers the part's tests send events with.
namespace VoiceUserTests
{
using namespace Duzar::Ruzave;

class ProbeSynth : public TarnSynth
{
public:
    ProbeSynth(vqDSP_Parent* parent, vqStreamInfo* info) : TarnSynth(parent, info)
    {
        setParameterTable(nullptr, 0, ownCount);
        prepare(info);
    }
    bool prepare(vqStreamInfo* info) override
    {
        TarnSynth::prepare(info);
        for (int64_t i = 0; i < visibleCount; ++i)
            setParameter(i, values[i]);
        return true;
    }
    void startNote(const TarnMidiEvent& event, bool glide) override
    {
        TarnVoice* voice = allocateVoice(0, nullptr);
        if (voice == nullptr) return;
        initVoice(voice, event, glide);
        started.push_back({event.key, glide, event.gain});
    }
    /** Runs the control steps of frames samples on every voice. */
    void runVoices(int32_t frames)
    {
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            TarnSynthVoice* s = synthVoice(v);
            if (s->versionSeen != getVersion()) refreshVoice(s);
            for (int32_t i = 0; i < frames; ++i)
                if (--s->controlCountdown == 0)
                {
                    s->controlCountdown = s->controlPeriod;
                    controlTick(s);
                }
        }
    }
    std::vector<TarnVoice*> voices() const
    {
        std::vector<TarnVoice*> out;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            out.push_back(v);
        return out;
    }
    void setOwn(int32_t p, float x) { setParameter(p, x); }

    struct Start
    {
        int32_t key;
        bool glide;
        float gain;
    };
    std::vector<Start> started;
};

/** The patch, its pool and one probe part. */
struct PartRig
{
    PartRig()
        : pool(TarnVoice::engineStateOffset + sizeof(TarnSynthVoice), 32),
          patch(nullptr, stream.get(), nullptr, &pool, nullptr)
    {
        patch.prepare(stream.get());
        part = std::make_unique<ProbeSynth>(&patch, stream.get());
    }
    bool note(int32_t key, int32_t velocity)
    {
        const uint8_t m[3] = {0x90, uint8_t(key), uint8_t(velocity)};
        return part->handleMidiMessage(m, 0);
    }
    /** The library's own note event: a whole-semitone key offset and a tuning offset. */
    bool libraryNote(int32_t key, int32_t velocity, int32_t keyOffset, float tuning)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = uint8_t(key);
        e.value = uint8_t(velocity);
        std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &keyOffset, sizeof keyOffset);
        e.semitoneOffset = tuning;
        e.gain = 1.0f;
        return part->handleMidiMessage(e.bytes(), 0);
    }
    bool off(int32_t key, int32_t velocity = 64)
    {
        const uint8_t m[3] = {0x80, uint8_t(key), uint8_t(velocity)};
        return part->handleMidiMessage(m, 0);
    }
    bool cc(int32_t number, int32_t value)
    {
        const uint8_t m[3] = {0xB0, uint8_t(number), uint8_t(value)};
        return part->handleMidiMessage(m, 0);
    }

    TestSupport::Dsp::StreamDescription stream;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<ProbeSynth> part;
};
} // namespace VoiceUserTests
