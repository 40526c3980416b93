#pragma once

#include "dsp/foundation/TarnPatch.h"
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <array>
#include <cstdint>
#include <vector>

// The voice tests' patch, voice users and engine: a patch that lends its pool and counts the
// voices it hears of, a user that records how its voices were taken, and a small sine engine on
// the voice-managed base that logs what the block frame did.
namespace VoiceTests
{
using namespace Duzar::Ruzave;

/** A patch with a pool: answers find-patch, counts started and ended voices. */
class FakePatch : public TarnPatchBase
{
public:
    explicit FakePatch(TarnVoiceManager* pool, int32_t priorityOffset = 1)
        : TarnPatchBase(pool), priorityOffset(priorityOffset)
    {
    }
    int64_t findPart(const vqDSP*) const override { return -1; }
    float getPartParameter(int64_t, int64_t) const override { return 0.0f; }
    int32_t voiceStarted(TarnVoice*, int32_t group) override
    {
        ++started;
        lastGroup = group;
        return priorityOffset;
    }
    void voiceEnded(TarnVoice*) override { ++ended; }

    int32_t priorityOffset;
    int started = 0;
    int ended = 0;
    int32_t lastGroup = -1;
};

/** A voice user that records every way a voice was taken from it. */
class RecordingUser : public TarnVoiceUser
{
public:
    enum class Way
    {
        freed,
        stolen,
        stolenQueued
    };
    struct Call
    {
        Way way;
        TarnVoice* voice;
        bool withDeclick;
    };

    void freeVoice(TarnVoice* voice, float* declick) override;
    void stealVoice(TarnVoice* voice, float* declick) override;
    void stealQueuedVoice(TarnVoice* voice, float* declick) override;

    /** The listed voices, newest first. */
    std::vector<TarnVoice*> voices() const;

    std::vector<Call> calls;
};

/** What the sine engine keeps in the rest of each voice slot. */
struct ToneState
{
    float phase;
    float increment;
    float level;
    bool releasing;
};

/** A voice size that holds the head and the tone state. */
constexpr size_t toneVoiceSize = TarnVoice::engineStateOffset + sizeof(ToneState);

/** The sine engine: note on starts a voice (through a queued note event), note off releases the
    key's voices, each voice fades out once released and ends itself. Logs are fixed arrays, so
    that logging never allocates while playing. */
class ToneEngine : public GROVOVoiceManagedDSP
{
public:
    enum EventKind : uint8_t
    {
        eventStart = 1,
        eventRelease = 2
    };
    struct Segment
    {
        int64_t frames;
        int64_t offset;
        double position;
    };
    struct Handled
    {
        uint8_t kind;
        uint8_t key;
        int32_t delay;
        int64_t frame;
        /** Segments rendered before the message arrived. */
        int32_t segmentsBefore;
    };

    ToneEngine(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ToneEngine() override;

    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** A note on or off as the patch would hand it over. */
    static TarnMidiEvent note(uint8_t kind, uint8_t key, uint8_t velocity = 100, int32_t delay = 0);

    void clearLogs();

    std::array<Segment, 64> segments{};
    int32_t segmentCount = 0;
    std::array<Handled, 64> handled{};
    int32_t handledCount = 0;
    int32_t eventsApplied = 0;
    int32_t eventsIgnored = 0;
    int32_t notesSkipped = 0;
    /** Render the voices; off for tests that look at the frame only. */
    bool sound = true;
};
} // namespace VoiceTests
