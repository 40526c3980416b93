#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "tests/dsp/synthengines/voiceuser/EngineMessages.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// One engine that borrows its voices, inside a real patch whose 64-voice pool has slots of the
// engine's voice size and which lends a content manager, with the messages its tests send:
// library note events, plain MIDI, and input blocks for an engine that processes audio.
namespace VoiceUserTests
{
using namespace Duzar::Ruzave;

template <class Engine> struct EngineRig : EngineMessages<EngineRig<Engine>>
{
    using EngineMessages<EngineRig<Engine>>::note;
    using EngineMessages<EngineRig<Engine>>::midi;
    using EngineMessages<EngineRig<Engine>>::bend;
    using EngineMessages<EngineRig<Engine>>::block;

    explicit EngineRig(float rate = 48000.0f, int32_t block = 512, size_t voiceSize = Engine::voiceSize)
        : stream(rate, block), pool(voiceSize, TarnVoiceManager::maxVoices),
          patch(nullptr, stream.get(), &manager, &pool, nullptr), left(size_t(block)), right(size_t(block))
    {
        patch.prepare(stream.get());
        engine = std::make_unique<Engine>(&patch, stream.get());
        engine->prepare(stream.get());
    }

    /** A note-event record handed to the engine the way its patch hands one over: through the
        patch's delivery to the children of a note-event part. */
    void record(const uint8_t* bytes)
    {
        TarnPartEntry child;
        child.dsp = engine.get();
        child.kind = kindInstrument;
        child.receivesNotes = true;
        TarnPartSlot slots[3];
        slots[0].childCount = 1;
        slots[1].entry = &child;
        patch.forwardToChildren(slots, bytes);
        child.dsp = nullptr;
    }

    std::vector<TarnVoice*> voices() const
    {
        std::vector<TarnVoice*> out;
        for (TarnVoice* v = engine->getFirstVoice(); v != nullptr; v = v->nextInUser)
            out.push_back(v);
        return out;
    }

    struct Soak
    {
        bool finite = true;
        double peak = 0.0;
        int notes = 0;
    };
    /** seconds of random library note-ons, plain note-offs, controllers, pressure and bends at
        random block sizes, then every key released, the pedal up and all sound off. */
    Soak soak(double seconds, uint32_t seed)
    {
        Soak report;
        std::mt19937 random(seed);
        std::vector<bool> held(128, false);
        const int64_t total = int64_t(seconds * double(stream.info.sampleRate));
        auto check = [&](int32_t n)
        {
            const std::vector<float> l(left.begin(), left.begin() + n), r(right.begin(), right.begin() + n);
            report.finite = report.finite && TestSupport::Dsp::allFinite(l) && TestSupport::Dsp::allFinite(r);
            report.peak = std::max({report.peak, TestSupport::Dsp::peakOf(l), TestSupport::Dsp::peakOf(r)});
        };
        for (int64_t done = 0; done < total;)
        {
            const int32_t n = 1 + int32_t(random() % uint32_t(left.size()));
            for (int events = int(random() % 5); events > 0; --events)
            {
                const uint32_t what = random() % 12;
                const int32_t key = 24 + int32_t(random() % 72);
                if (what < 5)
                {
                    note(key, int32_t(random() % 128));
                    held[size_t(key)] = true;
                    ++report.notes;
                }
                else if (what < 8)
                {
                    midi(0x80, key, 64);
                    held[size_t(key)] = false;
                }
                else if (what < 10)
                {
                    static constexpr int32_t controllers[] = {1, 64, 120, 121, 123};
                    midi(0xB0, controllers[random() % std::size(controllers)], int32_t(random() % 128));
                }
                else if (what < 11)
                    midi(0xD0, int32_t(random() % 128), 0);
                else
                    bend(float(int32_t(random() % 2001) - 1000) / 1000.0f, 2, 12);
            }
            block(n);
            check(n);
            done += n;
        }
        for (int32_t key = 0; key < 128; ++key)
            if (held[size_t(key)]) midi(0x80, key, 64);
        midi(0xB0, 64, 0);
        midi(0xB0, 120, 0);
        for (int b = 0; b < 2000 && pool.getActiveVoiceCount() > 0; ++b)
        {
            block();
            check(int32_t(left.size()));
        }
        return report;
    }

    TestSupport::Dsp::StreamDescription stream;
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<Engine> engine;
    std::vector<float> left, right;
};
} // namespace VoiceUserTests
