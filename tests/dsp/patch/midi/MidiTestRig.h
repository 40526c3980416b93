#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/midi/StepSequencerV2.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <string>
#include <vector>

// Parts that record what a MIDI part hands them, and a patch with a step sequencer over them.
namespace MidiTests
{
using namespace Duzar::Ruzave;

struct MidiRecord
{
    /** The sample of the stream at which the message arrived: frames rendered before it. */
    int64_t frame;
    uint8_t kind;
    uint8_t key;
    uint8_t value;
};

struct CommandRecord
{
    int64_t frame;
    uint32_t code;
    int64_t size;
    /** The payload's first and second float (the legato byte as 0 or 1). */
    float value;
    float second;
};

/** A part that keeps every message and command it receives, counts the frames it renders and
    tracks which notes sound; as the control target it answers "acct". The records are
    reserved up front so that recording allocates nothing while it fits. */
class RecordingPart : public vqDSP
{
public:
    RecordingPart(vqDSP_Parent* parent, vqStreamInfo* info);

    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    void clear();
    int32_t soundingCount() const;
    std::vector<MidiRecord> noteOns() const;
    std::vector<CommandRecord> commandsOf(uint32_t code) const;

    bool answersControl = false;
    bool recording = true;
    int64_t frames = 0;
    int64_t processCalls = 0;
    int64_t lastOffset = -1;
    /** Commands whose float payload was not finite, counted even while not recording. */
    int64_t nonFiniteCommands = 0;
    /** Note-ons received, counted even while not recording. */
    int64_t noteOnsSeen = 0;
    std::vector<MidiRecord> midi;
    std::vector<CommandRecord> commands;
    bool sounding[128] = {};
};

/** "SeqTestTarget" (an instrument answering "acct") and "SeqTestSink" (an instrument). */
void registerMidiTestClasses();

/** A library MIDI message of kind, key and value. */
TarnMidiEvent message(uint8_t kind, int32_t key, int32_t value);

/** The normalised value that selects option index of a list of count options. */
inline float option(int32_t index, int32_t count)
{
    return float(index) / float(count - 1);
}

/** A patch at 48 kHz and 120 bpm holding a step sequencer over a control target (part 1),
    prepared, with the patch's list taken over and the target found. */
struct SequencerRig
{
    explicit SequencerRig(bool withSink = false);

    void set(int32_t index, float value) { seq->setParameter(index, value); }
    /** An empty block of the sequencer alone: switch changes that wait for a block take effect. */
    void settle();
    /** Renders frames in blocks of block frames. */
    void run(int64_t frames, int64_t block = 512);
    void midiIn(uint8_t kind, int32_t key, int32_t value);
    void noteOn(int32_t key, int32_t velocity = 100) { midiIn(TarnMidiEvent::noteOn, key, velocity); }
    void noteOff(int32_t key) { midiIn(TarnMidiEvent::noteOff, key, 0); }
    /** Every step off except the first count, all with note a = offset. */
    void pattern(int32_t count, int32_t offset = 0);

    TestSupport::Dsp::StreamDescription stream;
    TarnPatch patch;
    StepSequencerV2* seq = nullptr;
    RecordingPart* target = nullptr;
    RecordingPart* sink = nullptr;
    std::vector<float> left, right;
};
} // namespace MidiTests
