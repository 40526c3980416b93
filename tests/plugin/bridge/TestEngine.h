#pragma once

#include "platform/vst2/AudioEffectX.h"

#include <functional>
#include <string>
#include <vector>

namespace BridgeTest
{
/** What the test engines saw, across instances, since the last reset. */
struct EngineLog
{
    int opens = 0;
    int closes = 0;
    std::vector<int> blockSizes;
    std::vector<float> sampleRates;
    std::vector<int> notes;
    std::string chunkReceived;
    /** Runs inside the engine's close call. */
    std::function<void()> onClose;
};

EngineLog& engineLog();
void resetEngineLog();

/** A VST2 synth for the bridge's tests: stereo output at a constant level (parameter 0), MIDI in,
    chunk state, latency 64 samples, named "Test Engine". */
class TestEngine final : public AudioEffectX
{
public:
    static constexpr int numParameters = 3;

    explicit TestEngine(audioMasterCallback master);

    void open() override;
    void close() override;
    void setBlockSize(VstInt32 size) override;
    void setSampleRate(float rate) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 canDo(const char* text) override;
    VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }
    bool getEffectName(char* name) override;
    VstInt32 processEvents(VstEvents* events) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;

    /** Moves parameter 1 as if the user turned it in the engine's own editor. */
    void turnFromEngine(float value) { setParameterAutomated(1, value); }

private:
    float values[numParameters] = {0.25f, 0.5f, 0.75f};
    std::string chunk;
};

/** A VST2 main function that makes a TestEngine. */
AEffect* createTestEngine(audioMasterCallback master);
/** The engine the last createTestEngine call made. */
TestEngine* lastTestEngine();
} // namespace BridgeTest
