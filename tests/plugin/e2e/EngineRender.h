#pragma once

// The engine's own render of a performance, for tests that hold the bundle to it: the engine's
// entry function driven directly the way the bundle's VST2 hosting drives it. Its test program
// links plume_plugin ("// plume-libs: plume_plugin").
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/ScriptedHost.h"
#include "tools/RenderHost/BlockScheduler.h"
#include "tools/RenderHost/Performance.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace E2E
{
/** Room for the events of one block (the fixed VstEvents record holds two). */
struct BlockEvents
{
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    std::array<VstEvent*, 256> events{};
};

/** The performance through the engine's entry function, with the calls the bundle's VST2 hosting
    makes: creation, prepare (the block never below 32), then per block the transport (120 bpm,
    playing), the block's events and the process call; finally stop and close. `events` are in
    seconds; the output is stereo, `totalSamples` long. */
inline juce::AudioBuffer<float> renderThroughEngine(const juce::MidiMessageSequence& events, double rate,
                                                    int blockSize, int totalSamples)
{
    using EngineTests::dispatch;
    TestSupport::ScriptedHost host;
    for (const char* text : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                             "receiveVstMidiEvent", "sizeWindow", "supplyIdle"})
        host.setCanDo(text, 1);
    AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    juce::AudioBuffer<float> output(2, totalSamples);
    output.clear();
    if (effect == nullptr) return output;
    EngineTests::replayHostStartup(effect);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, float(rate));
    dispatch(effect, effSetBlockSize, 0, blockSize);
    dispatch(effect, effMainsChanged, 0, 1);
    dispatch(effect, effStartProcess);

    RenderHost::BlockScheduler scheduler(events, rate);
    juce::MidiBuffer midi;
    std::vector<VstMidiEvent> midiEvents(256);
    BlockEvents list;
    juce::AudioBuffer<float> block(2, blockSize);
    for (int done = 0; done < totalSamples; done += blockSize)
    {
        const int count = std::min(blockSize, totalSamples - done);
        VstTimeInfo time{};
        time.samplePos = double(done);
        time.sampleRate = rate;
        time.tempo = RenderHost::demoTempoBpm;
        time.ppqPos = double(done) / rate * time.tempo / 60.0;
        time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags = kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid |
                     kVstTransportPlaying | (done == 0 ? kVstTransportChanged : 0);
        host.setTimeInfo(time);

        midi.clear();
        scheduler.fillNextBlock(count, midi);
        list.numEvents = 0;
        for (const auto metadata : midi)
        {
            if (list.numEvents == VstInt32(list.events.size()) || metadata.numBytes > 3) continue;
            auto& event = midiEvents[size_t(list.numEvents)];
            event = VstMidiEvent{};
            event.type = kVstMidiType;
            event.byteSize = sizeof(VstMidiEvent);
            event.deltaFrames = std::clamp(metadata.samplePosition, 0, count - 1);
            std::copy(metadata.data, metadata.data + metadata.numBytes, event.midiData);
            list.events[size_t(list.numEvents++)] = reinterpret_cast<VstEvent*>(&event);
        }
        dispatch(effect, effProcessEvents, 0, 0, &list);

        block.clear();
        float* channels[2] = {block.getWritePointer(0), block.getWritePointer(1)};
        effect->processReplacing(effect, channels, channels, count);
        for (int c = 0; c < 2; ++c)
            output.copyFrom(c, done, block, c, 0, count);
    }
    dispatch(effect, effStopProcess);
    dispatch(effect, effMainsChanged, 0, 0);
    EngineTests::closeEffect(effect);
    return output;
}
} // namespace E2E
