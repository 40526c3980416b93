/*
 * Builds a small patch from XML text, with a step sequencer at part 0 and recording parts behind
 * it, and lets tests drive it and read back what arrived. Messages given to the rig go straight to
 * the sequencer, while run() renders the whole patch. What reaches a recording part is stamped
 * with the frames that part has rendered so far, so tests can compare times in samples. The rig's
 * constructor has to load, prepare, render an empty block and reset before it looks up its part
 * pointers.
 */
#include "tests/dsp/patch/midi/MidiTestRig.h"

#include "dsp/patch/TarnClassRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace MidiTests
{
RecordingPart::RecordingPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    midi.reserve(8192);
    commands.reserve(8192);
}

bool RecordingPart::handleMidiMessage(const uint8_t* message, int64_t)
{
    const uint8_t kind = message[0] & 0xF0;
    const uint8_t key = message[1];
    const uint8_t value = message[2];
    // Records past the reserved capacity are dropped so that the vector never reallocates here;
    // noteOnsSeen and sounding below still follow such messages.
    if (recording && midi.size() < midi.capacity()) midi.push_back({frames, kind, key, value});
    const bool on = kind == TarnMidiEvent::noteOn && value > 0;
    // By MIDI convention a note-on with velocity 0 ends the note, so it counts as an off and not
    // as an on.
    const bool off =
        kind == 0x80 || kind == TarnMidiEvent::noteOff || (kind == TarnMidiEvent::noteOn && value == 0);
    if (on) ++noteOnsSeen;
    // A key byte can hold up to 255, but sounding has only 128 entries.
    if (on && key < 128) sounding[key] = true;
    if (off && key < 128) sounding[key] = false;
    // Controller 123 is MIDI's All Notes Off, so it silences all keys at once.
    if ((kind == 0xB0 || kind == TarnMidiEvent::controller) && key == 123)
        std::memset(sounding, 0, sizeof sounding);
    return true;
}

bool RecordingPart::handleCommand(uint32_t code, int64_t size, void* data)
{
    CommandRecord record{frames, code, size, 0.0f, 0.0f};
    if (data != nullptr && size == 1) record.value = *static_cast<const uint8_t*>(data);
    if (data != nullptr && size >= 4) std::memcpy(&record.value, data, 4);
    if (data != nullptr && size >= 8) std::memcpy(&record.second, static_cast<const uint8_t*>(data) + 4, 4);
    // Without data both floats stay 0 and count as finite; an 8-byte payload with two bad floats
    // adds two.
    if (size >= 4 && !std::isfinite(record.value)) ++nonFiniteCommands;
    if (size >= 8 && !std::isfinite(record.second)) ++nonFiniteCommands;
    if (recording && commands.size() < commands.capacity()) commands.push_back(record);
    return false;
}

const void* RecordingPart::getProperty(uint32_t code, size_t* size)
{
    if (code == StepSequencerV2::propertyControlTarget && answersControl)
    {
        if (size != nullptr) *size = sizeof answersControl;
        return &answersControl;
    }
    return vqDSP::getProperty(code, size);
}

int64_t RecordingPart::process(const float* const*, float* const*, int64_t count, int64_t*, int64_t offset)
{
    // Advanced only when this part renders, so a message that comes before its turn in a block is
    // stamped with the block's first frame.
    frames += count;
    ++processCalls;
    lastOffset = offset;
    return 0;
}

void RecordingPart::clear()
{
    // Only the records go: the counters, the frame clock and the sounding notes carry on.
    midi.clear();
    commands.clear();
}

int32_t RecordingPart::soundingCount() const
{
    int32_t n = 0;
    for (const bool s : sounding)
        n += s ? 1 : 0;
    return n;
}

std::vector<MidiRecord> RecordingPart::noteOns() const
{
    std::vector<MidiRecord> out;
    for (const MidiRecord& m : midi)
        if (m.kind == TarnMidiEvent::noteOn && m.value > 0) out.push_back(m);
    return out;
}

std::vector<CommandRecord> RecordingPart::commandsOf(uint32_t code) const
{
    std::vector<CommandRecord> out;
    for (const CommandRecord& c : commands)
        if (c.code == code) out.push_back(c);
    return out;
}

namespace
{
class ControlTargetPart : public RecordingPart
{
public:
    ControlTargetPart(vqDSP_Parent* parent, vqStreamInfo* info) : RecordingPart(parent, info)
    {
        answersControl = true;
    }
};
} // namespace

void registerMidiTestClasses()
{
    static std::once_flag once;
    // Each rig calls this, but the classes are registered once per process.
    std::call_once(once,
                   []
                   {
                       TarnClassRegistry::registerClass("SeqTestTarget", &createTarnObject<ControlTargetPart>,
                                                        kindInstrument);
                       TarnClassRegistry::registerClass("SeqTestSink", &createTarnObject<RecordingPart>,
                                                        kindInstrument);
                   });
}

TarnMidiEvent message(uint8_t kind, int32_t key, int32_t value)
{
    TarnMidiEvent event;
    event.kind = kind;
    event.key = uint8_t(key);
    event.value = uint8_t(value);
    return event;
}

// The comma expression registers the test classes before the patch is constructed. The stream is
// declared ahead of the patch, so it already exists when stream.get() is passed.
SequencerRig::SequencerRig(bool withSink)
    : patch((registerMidiTestClasses(), nullptr), stream.get(), nullptr, nullptr, nullptr), left(4096),
      right(4096)
{
    // The order of the parts here fixes the indexes 0, 1 and 2 that are looked up below.
    std::string body =
        "<TarnPart Type=\"StepSequencerV2\"></TarnPart><TarnPart Type=\"SeqTestTarget\"></TarnPart>";
    if (withSink) body += "<TarnPart Type=\"SeqTestSink\"></TarnPart>";
    const std::string text = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">" + body + "</TarnPatch>";
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(stream.get());
    float* channels[] = {left.data(), right.data()};
    // An empty block hands the patch's list to the audio side: the parts get their slots.
    patch.process(channels, channels, 0, nullptr, 0);
    patch.reset();
    seq = dynamic_cast<StepSequencerV2*>(patch.getPartDsp(0));
    target = dynamic_cast<RecordingPart*>(patch.getPartDsp(1));
    if (withSink) sink = dynamic_cast<RecordingPart*>(patch.getPartDsp(2));
}

void SequencerRig::run(int64_t frames, int64_t block)
{
    float* channels[] = {left.data(), right.data()};
    for (int64_t done = 0; done < frames;)
    {
        // The last block is shortened: 7000 frames in blocks of 512 give 13 full blocks and one of
        // 344. No block exceeds the 4096-sample buffers, and block must be above 0 or the loop
        // would not advance.
        const int64_t n = std::min<int64_t>({block, frames - done, int64_t(left.size())});
        patch.process(channels, channels, n, nullptr, 0);
        done += n;
    }
}

void SequencerRig::settle()
{
    float* channels[] = {left.data(), right.data()};
    seq->process(channels, channels, 0, nullptr, 0);
}

void SequencerRig::midiIn(uint8_t kind, int32_t key, int32_t value)
{
    const TarnMidiEvent event = message(kind, key, value);
    seq->handleMidiMessage(event.bytes(), 0);
}

// The offset runs from -24 to 24 and is scaled to 0 … 1: 0 gives 24/48 = 0.5, and 12 gives 36/48 =
// 0.75.
void SequencerRig::pattern(int32_t count, int32_t offset)
{
    for (int32_t s = 0; s < StepSequencerV2::stepCount; ++s)
    {
        set(StepSequencerV2::paramStepOn + s, s < count ? 1.0f : 0.0f);
        set(StepSequencerV2::paramNoteA + s, float(offset + 24) / 48.0f);
    }
}
} // namespace MidiTests
