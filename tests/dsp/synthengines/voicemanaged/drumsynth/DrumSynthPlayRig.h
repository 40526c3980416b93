#pragma once

#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthVoice.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

/** A DrumSynth that plays: the rig's engine with the whole noise content (unless told otherwise),
    a model loaded, the voice budget granted, and helpers that send MIDI and render blocks. The
    grain-noise components start in "Count" mode, which draws no random seed per hit. */
struct DrumSynthPlayRig : DrumSynthRig
{
    using DrumSynth = Duzar::Ruzave::DrumSynth;
    using Voice = DrumSynth::Voice;

    explicit DrumSynthPlayRig(float rate = 48000.0f, bool content = true) : DrumSynthRig(rate)
    {
        log.grantBudget = true;
        log.notifications.reserve(1 << 16);
        if (content) writeAllNoise();
        sendFolder();
        e().reset();
        e().setParameter(109, 0.0f);
        e().setParameter(109 + DrumSynth::secondGroupOffset, 0.0f);
    }

    /** The normalised value of option index of a row's list. */
    static float option(int row, int index)
    {
        return DrumSynth::parameterTable()[row].type->indexToNormalised(index);
    }

    /** Switches on exactly the given components. */
    void only(std::initializer_list<DrumSynth::Component> on)
    {
        for (int c = 0; c < DrumSynth::componentCount; ++c)
        {
            bool wanted = false;
            for (auto w : on)
                wanted = wanted || w == c;
            e().setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), wanted ? 1.0f : 0.0f);
        }
    }

    void send(uint8_t kind, int key, int value, int offset = 0, float gain = 1.0f)
    {
        Duzar::Ruzave::TarnMidiEvent m;
        m.kind = kind;
        m.key = uint8_t(key);
        m.value = uint8_t(value);
        m.delay = offset;
        m.gain = gain;
        e().handleMidiMessage(m.bytes(), offset);
    }
    void noteOn(int key, int velocity = 100, int offset = 0, float gain = 1.0f)
    {
        send(Duzar::Ruzave::TarnMidiEvent::noteOn, key, velocity, offset, gain);
    }
    void noteOff(int key, int offset = 0, int data2 = 0)
    {
        send(Duzar::Ruzave::TarnMidiEvent::noteOff, key, data2, offset);
    }
    void controller(int number, int offset = 0) { send(0xB0, number, 0, offset); }

    struct Out
    {
        std::vector<float> l, r;
    };
    /** frames samples in blocks of block (the last one shorter). */
    Out render(int64_t frames, int32_t block = 512)
    {
        Out o;
        o.l.assign(size_t(frames), 0.0f);
        o.r.assign(size_t(frames), 0.0f);
        for (int64_t at = 0; at < frames; at += block)
        {
            const int64_t n = std::min<int64_t>(block, frames - at);
            float* outs[2] = {o.l.data() + at, o.r.data() + at};
            int64_t flags = 2;
            e().process(nullptr, outs, n, &flags, 0);
        }
        return o;
    }
    /** As render, into the rig's own buffers (at most 1024 frames a block): allocates nothing. */
    void process(int64_t frames, int32_t block = 512)
    {
        for (int64_t at = 0; at < frames; at += block)
        {
            const int64_t n = std::min<int64_t>(std::min(block, 1024), frames - at);
            std::fill(bufferL, bufferL + n, 0.0f);
            std::fill(bufferR, bufferR + n, 0.0f);
            float* outs[2] = {bufferL, bufferR};
            int64_t flags = 2;
            e().process(nullptr, outs, n, &flags, 0);
        }
    }
    /** Renders blocks until no voice is listed; the blocks rendered, or −1 past limit. */
    int64_t renderUntilSilent(int64_t limitBlocks = 4000, int32_t block = 512)
    {
        for (int64_t b = 0; b < limitBlocks; ++b)
        {
            if (e().getActiveVoiceCount() == 0 && e().getActivePreRenderVoice() == nullptr) return b;
            process(block, block);
        }
        return -1;
    }
    /** Ends every hit and renders until they have gone. */
    void silence()
    {
        controller(120);
        renderUntilSilent();
    }

    Duzar::Ruzave::TarnVoice* newest() { return e().getFirstVoice(); }
    Voice::State& newestState() { return Voice::of(*e().getFirstVoice()); }
    /** The second voice of the list (the older of two). */
    Duzar::Ruzave::TarnVoice* older() { return newest() != nullptr ? newest()->nextInUser : nullptr; }

    float bufferL[1024] = {};
    float bufferR[1024] = {};

    /** Cost words of the kind-5 notices so far. */
    std::vector<int32_t> startedCosts() const
    {
        std::vector<int32_t> costs;
        for (const auto& n : log.notifications)
            if (n.kind == 5) costs.push_back(n.data);
        return costs;
    }
};
