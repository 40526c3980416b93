#pragma once

#include "dsp/synthengines/template/MidiProcessorHandler.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <vector>

namespace TestSupport::Dsp
{
/** One note a generator sent, at its frame on a clock the test advances block by block. */
struct MidiNote
{
    bool on;
    int32_t note;
    int32_t velocity;
    int64_t frame;
};

/** A note generator's receiver that keeps every call with its absolute frame (the block start the
    test sets plus the call's offset) and answers with a stream description the test controls. */
class RecordingMidiHandler : public Duzar::Ruzave::Midi::MidiProcessorHandler
{
public:
    RecordingMidiHandler() { notes.reserve(1 << 16); }

    void noteOn(int32_t note, int32_t velocity, int64_t offset) override
    {
        notes.push_back({true, note, velocity, blockStart + offset});
    }
    void noteOff(int32_t note, int64_t offset) override
    {
        notes.push_back({false, note, 0, blockStart + offset});
    }
    Duzar::Ruzave::vqStreamInfo* streamInfo() override { return withStream ? stream.get() : nullptr; }

    std::vector<MidiNote> ons() const { return only(true); }
    std::vector<MidiNote> offs() const { return only(false); }

    StreamDescription stream{48000.0f, 512, 120.0};
    bool withStream = true;
    int64_t blockStart = 0;
    std::vector<MidiNote> notes;

private:
    std::vector<MidiNote> only(bool on) const
    {
        std::vector<MidiNote> picked;
        for (const MidiNote& n : notes)
            if (n.on == on) picked.push_back(n);
        return picked;
    }
};
} // namespace TestSupport::Dsp
