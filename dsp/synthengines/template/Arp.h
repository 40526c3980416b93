#pragma once

#include "dsp/synthengines/template/MidiProcessorHandler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave::Midi
{
/** One held key, in press order. */
struct ArpNote
{
    int32_t key = 0;
    uint8_t velocity = 0;
    bool released = false;
    /** The arpeggiator clock (blockStart) when the key was pressed. */
    int64_t time = 0;
};

/** The arpeggiator: walks the held keys in one of eight orders over one or more octaves at a
    fixed step length, with gate, swing, a rhythm pattern, stride and hold, and plays each step as
    a note-on and a later note-off, frame-accurate, through its handler. It never allocates while
    playing: the held-key list has room for 64 keys from construction. Every call belongs to the
    owner's audio thread (or between its blocks); it takes no lock. */
class Arp
{
public:
    enum Mode : int32_t
    {
        asPlayed = 0,
        up,
        down,
        upAndDown,
        upAndDownRepeat,
        downAndUp,
        downAndUpRepeat,
        random,
        modeCount
    };
    static constexpr int32_t patternCount = 10;
    static constexpr size_t maxNotes = 64;

    struct Position
    {
        int32_t index = 0;
        bool ascending = true;
        int32_t octave = 0;
    };

    explicit Arp(MidiProcessorHandler* output);
    virtual ~Arp() = default;
    Arp(const Arp&) = delete;
    Arp& operator=(const Arp&) = delete;

    /** The option texts of the walking orders, "As Played" … "Random". */
    static const char* modeName(int32_t mode);
    /** Step value k of rhythm pattern p (0 is a rest); p is held to 0 … 9. */
    static float patternStep(int32_t pattern, int32_t k);
    static int32_t patternLength(int32_t pattern);

    /** A key was pressed at a frame offset of the current block. */
    void noteOn(int32_t key, int32_t velocity, int64_t offset);
    /** A key was released. */
    void noteOff(int32_t key);
    void setHold(bool on);
    /** Sets gate from a unit control value: from 1 % to 99 % of a step. */
    void setGateFromUnit(float unit) { gate = 0.98f * unit + 0.01f; }
    /** Removes the keys pressed more than age frames before the current block (only released ones
        when releasedOnly). */
    void dropStaleNotes(int64_t age, bool releasedOnly);
    /** Advances through one block of frames, sending the notes due in it. Once per block, before
        the block's voices render. */
    void process(int64_t frames);
    /** Forgets every key and the run; no note-off is sent. */
    void reset();
    /** Puts the walk where a run starts (position, saved position, step count, start index by
        mode) without playing: for an owner switching the arpeggiator on over held keys. */
    void restartRun();
    /** Switches the arpeggiator on or off; coming on, the walk restarts (restartRun), so held
        keys play from the start of a run. */
    void setEnabled(bool on);
    /** Sends the sounding note's note-off at offset and forgets the note; nothing when none
        sounds. For an owner switching the arpeggiator off. */
    void releaseSounding(int64_t offset);
    /** An owner's block step: a block of process() while enabled (true); else a note still
        sounding from before the switch-off is released at the block's start (false), so the
        owner's own generator may run instead. */
    bool serviceBlock(int64_t frames)
    {
        if (enabled)
        {
            process(frames);
            return true;
        }
        releaseSounding(0);
        return false;
    }
    /** Sets stepLength from a frame count that may be 0, infinite or NaN (kept then). */
    void setStepLength(double frames) { stepLength = usableStepLength(frames, stepLength); }

    // Settings the owner writes directly.
    bool enabled = false;
    bool syncToHost = true;
    int32_t stepLength = 2000;
    float gate = 0.5f;
    float swing = 0.0f;
    int32_t octaves = 1;
    int32_t mode = asPlayed;
    int32_t pattern = 0;
    int32_t stride = 1;
    bool strideReset = false;
    /** Frames during which a key release removes the key even with hold on. */
    int64_t holdGrace = 0;

    // What the owner and the tests may read.
    const std::vector<ArpNote>& heldNotes() const { return notes; }
    bool isHolding() const { return hold; }
    /** The sounding key without its octave, or −1. */
    int32_t sounding() const { return currentNote; }
    int32_t lowest() const { return lowestIndex; }
    int32_t highest() const { return highestIndex; }
    int32_t steps() const { return stepCount; }
    int64_t clock() const { return blockStart; }
    const Position& standing() const { return position; }

private:
    int64_t interval() const;
    /** The interval from a step length with its swing applied. */
    int64_t intervalAt(float swungStep) const;
    void sendNoteOff(int64_t offset);
    void playStep(int64_t offset);
    void nextStep();
    void advance();
    bool isCycleEnd(const Position& p) const;
    void recomputeLookups();
    /** After keys were removed: lookups, and the end of a run when none is left. */
    void afterRemoval(size_t countBefore);
    int32_t keyAt(int32_t index) const { return notes[size_t(index)].key; }
    /** The entry with the smallest key above key (earliest on equal keys), or −1. */
    int32_t nextHigher(int32_t key) const;
    /** The entry with the largest key below key (earliest on equal keys), or −1. */
    int32_t nextLower(int32_t key) const;
    int32_t octaveCount() const { return octaves < 1 ? 1 : octaves; }
    void octaveUp();
    void octaveDown();
    int32_t randomIndex() const;

    std::vector<ArpNote> notes;
    bool hold = false;
    int32_t currentNote = -1;
    int64_t lastEventOffset = 0;
    int32_t lowestIndex = -1;
    int32_t highestIndex = -1;
    int64_t lastNoteOnTime = 0;
    int32_t stepCount = 0;
    MidiProcessorHandler* output = nullptr;
    float patternValue = 1.0f;
    int32_t randomCount = 0;
    bool releasePending = false;
    int64_t blockLength = 0;
    int64_t blockStart = 0;
    Position position;
    Position savedPosition{-1, true, 0};
};
} // namespace Duzar::Ruzave::Midi
