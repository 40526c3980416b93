/*
 * A small VST2 synth that records what its host does to it, so tests can check the calls that
 * arrive at the engine. Opens, closes, block sizes, rates, notes and received chunks go into one
 * log shared by all instances, which a test resets before it counts. A second shared pointer
 * remembers the newest engine, so a test can act from the engine's side of the bridge.
 */
#include "tests/plugin/bridge/TestEngine.h"

#include <cstdio>
#include <cstring>

namespace BridgeTest
{
namespace
{
TestEngine* latest = nullptr;
}

EngineLog& engineLog()
{
    static EngineLog log;
    return log;
}

void resetEngineLog()
{
    // Assigning a fresh log also drops the onClose callback, not just the counts.
    engineLog() = {};
}

TestEngine::TestEngine(audioMasterCallback master) : AudioEffectX(master, 1, numParameters)
{
    setNumInputs(0);
    setNumOutputs(2);
    setUniqueID(0x4b454c50);
    isSynth();
    canProcessReplacing();
    programsAreChunks();
    setInitialDelay(64);
}

void TestEngine::open()
{
    ++engineLog().opens;
}

void TestEngine::close()
{
    ++engineLog().closes;
    // The callback runs while this engine still exists, after the close was counted.
    if (engineLog().onClose) engineLog().onClose();
    // An older engine that closes must not clear the pointer to a newer one.
    if (latest == this) latest = nullptr;
}

void TestEngine::setBlockSize(VstInt32 size)
{
    AudioEffectX::setBlockSize(size);
    engineLog().blockSizes.push_back(size);
}

void TestEngine::setSampleRate(float rate)
{
    AudioEffectX::setSampleRate(rate);
    engineLog().sampleRates.push_back(rate);
}

void TestEngine::setParameter(VstInt32 index, float value)
{
    if (index >= 0 && index < numParameters) values[index] = value;
}

float TestEngine::getParameter(VstInt32 index)
{
    return index >= 0 && index < numParameters ? values[index] : 0.0f;
}

void TestEngine::getParameterName(VstInt32 index, char* text)
{
    std::snprintf(text, kVstMaxParamStrLen, "Param %d", int(index));
}

VstInt32 TestEngine::canDo(const char* text)
{
    // Anything but MIDI input is refused, bypass included.
    return std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

bool TestEngine::getEffectName(char* name)
{
    std::strcpy(name, "Test Engine");
    return true;
}

VstInt32 TestEngine::processEvents(VstEvents* events)
{
    for (int i = 0; i < events->numEvents; ++i)
        if (events->events[i]->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<VstMidiEvent*>(events->events[i]);
            // The mask removes the channel: note on for channel 10 is 0x99, which becomes 0x90.
            if ((midi->midiData[0] & 0xf0) == 0x90) engineLog().notes.push_back(midi->midiData[1]);
        }
    return 1;
}

void TestEngine::processReplacing(float**, float** outputs, VstInt32 frames)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            outputs[c][i] = values[0];
}

VstInt32 TestEngine::getChunk(void** data, bool)
{
    // The text lives in a member because the host reads it through the pointer after this call
    // returns.
    chunk = "levels " + std::to_string(values[0]) + " " + std::to_string(values[1]);
    *data = chunk.data();
    return VstInt32(chunk.size());
}

VstInt32 TestEngine::setChunk(void* data, VstInt32 size, bool)
{
    // Only recorded: the parameter values stay as they were.
    engineLog().chunkReceived.assign(static_cast<const char*>(data), size_t(size));
    return 1;
}

AEffect* createTestEngine(audioMasterCallback master)
{
    latest = new TestEngine(master);
    return latest->getAeffect();
}

TestEngine* lastTestEngine()
{
    return latest;
}
} // namespace BridgeTest
