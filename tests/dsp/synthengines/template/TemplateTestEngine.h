/*
 * Lets tests drive the note handling of TarnGrovoSynth and read the outcome from plain numbers.
 * Rig packs each key or controller into a MIDI event for the engine, then runs serviceVoices and
 * process for a block. The engine calls its ConstantVoice objects, which log each call and keep a
 * countdown that decides how many frames they still add to the output. Observer notices,
 * controller values and parameter writes are kept in separate logs, and the engine's bend value is
 * shared with its voices by pointer.
 */
#pragma once

#include "dsp/synthengines/template/TarnGrovoSynth.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <vector>

// A template engine whose voices play a constant level, so that tests read from the output at
// which frame a note started or ended and from the voices what the note policy did to them.
namespace TemplateTest
{
using namespace Duzar::Ruzave;

/** What a voice was told, in order. */
enum class Call
{
    start,
    retrigger,
    moveTo,
    returnTo,
    release,
    fastRelease,
    stop
};

class ConstantVoice final : public TarnGrovoSynthVoiceBase
{
public:
    // Exactly representable in a float, so voices mixed into one buffer add up without rounding:
    // three of them give 0.75.
    static constexpr float amplitude = 0.25f;
    // The two lengths differ so that the number of frames still sounding tells a normal release
    // from a fast one.
    static constexpr int64_t releaseFrames = 256;
    static constexpr int64_t fastReleaseFrames = 64;

    void start(const TarnNoteOn& n) override
    {
        calls.push_back(Call::start);
        remaining = -1;
        // Copies the bend as it stood at this moment, which shows whether a pitch bend was handled
        // before or after the note began.
        startedAtBend = bendSeen != nullptr ? *bendSeen : 0.0f;
    }
    void retrigger(const TarnNoteOn&) override
    {
        calls.push_back(Call::retrigger);
        remaining = -1;
    }
    // Neither move touches the countdown, so a voice already in release keeps running out.
    void moveTo(const TarnNoteOn&) override { calls.push_back(Call::moveTo); }
    void returnTo(const TarnNoteOn&) override { calls.push_back(Call::returnTo); }
    void release(const TarnNoteOn&) override
    {
        calls.push_back(Call::release);
        // A release can only shorten what is left: a sustaining voice gets 256 frames, while one
        // with 40 left keeps 40.
        if (remaining < 0 || remaining > releaseFrames) remaining = releaseFrames;
    }
    void fastRelease() override
    {
        calls.push_back(Call::fastRelease);
        if (remaining < 0 || remaining > fastReleaseFrames) remaining = fastReleaseFrames;
    }
    void stop() override { calls.push_back(Call::stop); }
    // Adds to the buffers and returns false once it meets a zero countdown inside the loop. With
    // 64 frames left and 256 requested, it fills 0–63 and returns false. With exactly 256 left it
    // fills them all and returns true; the next call then returns false without writing.
    bool render(float* left, float* right, int64_t frames) override
    {
        // Keeps the largest slice ever requested, so a test can see how far a block was split up.
        maxFrames = std::max(maxFrames, frames);
        for (int64_t i = 0; i < frames; ++i)
        {
            if (remaining == 0) return false;
            left[i] += amplitude;
            right[i] += amplitude;
            if (remaining > 0) --remaining;
        }
        lastLeft = amplitude;
        lastRight = amplitude;
        return true;
    }
    float level() const override { return levelValue; }

    // Searches the whole log, which is not cleared between notes, so it tells neither how often
    // nor when the call came.
    bool called(Call c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }

    std::vector<Call> calls;
    /** Frames left before the voice ends; −1 while it sustains. */
    int64_t remaining = -1;
    float levelValue = 1.0f;
    float startedAtBend = 0.0f;
    const float* bendSeen = nullptr;
    int64_t maxFrames = 0;
};

/** N voices of ConstantVoice, U unison slots; the template's state opened for tests. */
template <size_t U = 0> class TestEngine final : public TarnGrovoSynth<8, U>
{
    using Base = TarnGrovoSynth<8, U>;

public:
    static constexpr int32_t cost = 10;

    TestEngine(vqDSP_Parent* parent, vqStreamInfo* info) : Base(parent, info, cost)
    {
        for (size_t i = 0; i < 8; ++i)
        {
            // Room for 64 entries lets the voices log calls during a block without allocating
            // until that is used up.
            voices[i].calls.reserve(64);
            voices[i].bendSeen = &bend;
            // The pool points into this object's own array, so the engine has to stay at one
            // address.
            this->voicePool.voices[i] = &voices[i];
        }
        this->setParameterTable(table, 2, 2);
        controllers.reserve(64);
        applied.reserve(64);
    }

    using Base::activeManager;
    using Base::addGeneratedNoteRing;
    using Base::ccQueue;
    using Base::deferredValues;
    using Base::legato;
    using Base::legatoReturn;
    using Base::noteQueue;
    using Base::ownedManager;
    using Base::polyphony;
    using Base::queueGeneratedNoteOff;
    using Base::queueGeneratedNoteOn;
    using Base::reducePolyphony;
    using Base::repeatMode;
    using Base::voicePool;

    ConstantVoice voices[8];
    float bend = 0.0f;
    std::vector<TarnMIDICC> controllers;
    /** Parameter writes that reached parameterChanged, as (index, value). */
    std::vector<std::pair<int64_t, float>> applied;
    int deferredApplications = 0;

    static constexpr vqParameterDescriptor table[2] = {
        {"A", "A", nullptr, nullptr, 0, 0, 0.0f, 0},
        {"B", "B", nullptr, nullptr, 1, 0, 0.0f, 0},
    };

protected:
    void parameterChanged(int64_t index, float value) override { applied.emplace_back(index, value); }
    // Counts the calls and ignores the values, so a test can check how many state changes handed
    // over deferred writes.
    void applyDeferredParameters(std::vector<float>&) override { ++deferredApplications; }
    void controlChange(const TarnMIDICC& cc) override
    {
        // Controller 20 stands for an engine that records its own state into a parameter while
        // it plays (a pedal, a recorded chord).
        if (cc.controller == 20) this->setParameter(1, float(cc.value) / 127.0f);
        // Stops at the reserved capacity instead of growing, since this runs while a block is
        // processed; later controllers are dropped.
        if (controllers.size() < controllers.capacity()) controllers.push_back(cc);
    }
    void pitchBend(const TarnPitch& p) override { bend = p.bend; }
};

/** An engine with a recording observer that grants the budget, prepared at 48 kHz. */
template <size_t U = 0> struct Rig
{
    explicit Rig(int32_t blockSize = 256) : stream(48000.0f, blockSize), engine(&parent, stream.get())
    {
        log.grantBudget = true;
        log.notifications.reserve(4096);
        engine.setObserver(new TestSupport::Dsp::RecordingObserver(log));
        engine.prepare(stream.get());
    }

    bool send(uint8_t kind, uint8_t data1, uint8_t data2, int32_t frame, float bend = 0.0f)
    {
        TarnMidiEvent e;
        e.kind = kind;
        e.key = data1;
        e.value = data2;
        e.delay = frame;
        e.bend = bend;
        return engine.handleMidiMessage(e.bytes(), frame);
    }
    bool on(int key, int frame = 0) { return send(0x10, uint8_t(key), 100, frame); }
    bool off(int key, int frame = 0) { return send(0x20, uint8_t(key), 0, frame); }
    bool cc(int number, int value, int frame = 0)
    {
        return send(0x40, uint8_t(number), uint8_t(value), frame);
    }

    /** One block of serviceVoices then process; the left channel. */
    std::vector<float> block(int64_t frames = 256)
    {
        // The default of 256 frames matches the default blockSize only; a Rig(64) has to pass its
        // own count to stay within the size it was prepared for.
        TestSupport::Dsp::ChannelBuffers out(2, size_t(frames));
        engine.serviceVoices(frames);
        flags = vqDSP::flagOutputSilent;
        engine.process(out.inputs(), out.outputs(), frames, &flags, 0);
        return out.channel(0);
    }
    int count(int32_t kind) const
    {
        int n = 0;
        for (const auto& note : log.notifications)
            n += note.kind == kind ? 1 : 0;
        return n;
    }
    // Returns the first unfinished match, or null. A voice in release still counts, and with
    // several voices on one key the others are not reported. The cast holds because the
    // constructor fills the pool with ConstantVoice objects only.
    ConstantVoice* voiceWithKey(int key)
    {
        for (size_t i = 0; i < engine.getActiveVoiceCount(); ++i)
        {
            auto* v = static_cast<ConstantVoice*>(engine.getActiveVoice(i));
            if (v->note.key == key && !v->finished) return v;
        }
        return nullptr;
    }

    // The engine is declared after parent, stream and log, so they exist when its constructor and
    // observer use them and outlive it on destruction.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    TestSupport::Dsp::ObserverLog log;
    TestEngine<U> engine;
    int64_t flags = 0;
};
} // namespace TemplateTest
