// Arbitrary bytes as a script for a step sequencer in a patch: MIDI messages, parameter changes
// (indices and values out of range included), blocks of any size, tempo and position changes,
// commands, and preset files of arbitrary text that the sequencer reads and applies. Whatever
// runs must stay within the address checks, keep every step inside its ranges and leave nothing
// sounding after the sequencer's all-notes-off.
#include "tests/dsp/patch/midi/MidiTestRig.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
using namespace MidiTests;
using Seq = StepSequencerV2;

const std::string& presetFolder()
{
    static const std::string folder = []
    {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("seq-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(root / "Step Sequencer");
        return root.string();
    }();
    return folder;
}

void check(const StepSequencerV2& seq)
{
    for (int32_t s = 0; s < Seq::stepCount; ++s)
    {
        const SeqStep& step = seq.getStep(s);
        if (step.notes[0] < -24 || step.notes[0] > 24) __builtin_trap();
        for (int32_t k = 1; k < 4; ++k)
            if (step.notes[k] < -25 || step.notes[k] > 24) __builtin_trap();
        if (step.velocity < 0 || step.velocity > 127 || step.noteMode < 0 || step.noteMode > 2)
            __builtin_trap();
        if (!(step.gate >= -1.0f && step.gate <= 1.0f)) __builtin_trap();
    }
    if (seq.getCurrentStep() < 0 || seq.getCurrentStep() >= Seq::stepCount) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SequencerRig rig;
    rig.target->recording = false;
    StepSequencerV2& seq = *rig.seq;
    const std::string& folder = presetFolder();
    seq.handleCommand(Seq::commandPresetFolder, int64_t(folder.size() + 1),
                      const_cast<char*>(folder.c_str()));
    rig.set(Seq::paramOn, 1.0f);

    size_t i = 0;
    const auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size)
    {
        switch (next() % 7)
        {
        case 0:
        {
            TarnNoteEvent event;
            event.kind = next();
            event.data1 = next();
            event.data2 = next();
            seq.handleMidiMessage(event.bytes(), 0);
            break;
        }
        case 1:
        {
            const int32_t index = int32_t(next()) | int32_t(next() & 1) << 8;
            const float value = float(next()) / 200.0f - 0.1f;
            seq.setParameter(index, index == 0x1FF ? NAN : value);
            break;
        }
        case 2:
            rig.run(1 + int64_t(next()) * 8, 1 + next() % 128 * 4);
            break;
        case 3:
        {
            // A preset file of the next bytes, read by the editing side, then selected.
            const size_t length = std::min<size_t>(next() * 4, size - i);
            const std::string path = folder + "/Step Sequencer/User A.stsq";
            if (std::FILE* f = std::fopen(path.c_str(), "wb"))
            {
                std::fwrite(data + i, 1, length, f);
                std::fclose(f);
            }
            i += length;
            char none[] = "";
            seq.handleCommand(Seq::commandPresetSubfolder, 1, none);
            seq.setParameter(Seq::paramPreset, 9.0f / 16.0f);
            break;
        }
        case 4:
        {
            rig.stream.info.position += (double(next()) - 128.0) / 32.0;
            seq.tempoChanged(next(), (float(next()) - 128.0f) / 128.0f);
            break;
        }
        case 5:
        {
            int64_t group = next() % 10;
            seq.handleCommand(Seq::commandClearGroup, sizeof group, &group);
            break;
        }
        default:
        {
            const uint8_t what = next();
            if (what < 64)
                seq.handleCommand(Seq::commandBeginRestore, 0, nullptr);
            else if (what < 128)
                seq.handleCommand(Seq::commandEndRestore, 0, nullptr);
            else
            {
                int32_t slot = int32_t(what % 12) - 2;
                seq.handleCommand(Seq::commandSavePreset, sizeof slot, &slot);
            }
            break;
        }
        }
        check(seq);
    }
    // Switching the sequencer over (off, or on again) ends everything it started at the next
    // block, once Play and Record cannot start it again.
    rig.set(Seq::paramPlay, 0.0f);
    rig.set(Seq::paramRecord, 0.0f);
    rig.set(Seq::paramOn, seq.getParameter(Seq::paramOn) > 0.5f ? 0.0f : 1.0f);
    rig.run(64);
    if (rig.target->soundingCount() != 0) __builtin_trap();
    return 0;
}
