#pragma once

#include "platform/os/HostCall.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

class AEffEditor;

/** The VST2 plug-in base: owns the AEffect record a host drives and turns its entry points
    into virtual calls. No entry point lets an exception escape, and each ignores a record
    that is null or not made by this class. The host's close call (effClose) runs `close`
    and then deletes the object. */
class AudioEffect
{
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    /** The record handed to the host; its `object` leads back to this object. */
    AEffect* getAeffect() { return &cEffect; }
    /** The object behind a record of this class; null for a null or foreign record. */
    static AudioEffect* fromAeffect(AEffect* effect);

    // Calls from the host, through the record's dispatcher and entry points.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setProgram(VstInt32 program);
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(const char* name) {}
    virtual void getProgramName(char* name) { name[0] = 0; }
    virtual void getParameterLabel(VstInt32 index, char* label) { label[0] = 0; }
    virtual void getParameterDisplay(VstInt32 index, char* text) { text[0] = 0; }
    virtual void getParameterName(VstInt32 index, char* text) { text[0] = 0; }
    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.0f; }
    /** Sets the parameter, then tells the host it changed (audioMasterAutomate). */
    virtual void setParameterAutomated(VstInt32 index, float value);
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    /** Points *data at the state's bytes, valid until the next call; returns their count. */
    virtual VstInt32 getChunk(void** data, bool isPreset = false) { return 0; }
    virtual VstInt32 setChunk(void* data, VstInt32 size, bool isPreset = false) { return 0; }
    /** The accumulating process call of old hosts; adds nothing by default. */
    virtual void process(float** inputs, float** outputs, VstInt32 frames) {}
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 frames) = 0;

    // What the record tells the host.
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void hasEditor(bool state) { setFlag(effFlagsHasEditor, state); }
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    /** The editor the host opens; owned: the destructor deletes the one held then. A replaced
        editor stays the caller's. Sets or clears the has-editor flag. */
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    VstInt32 getNumInputs() const { return cEffect.numInputs; }
    VstInt32 getNumOutputs() const { return cEffect.numOutputs; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // Calls to the host; without a host callback they answer 0.
    /** The host's VST version (audioMasterVersion), 1 when it does not say. */
    VstInt32 getMasterVersion() const;
    void masterIdle() const;
    /** Tells the host a parameter changed (audioMasterAutomate) without setting it. */
    void automate(VstInt32 index, float value) const;

    /** Runs call(object) for the record's object. A null or foreign record, or an exception,
        gives fallback. For entry points a subclass installs itself. */
    template <typename Result, typename Call>
    static Result guardedCall(AEffect* effect, Result fallback, Call&& call) noexcept
    {
        AudioEffect* object = fromAeffect(effect);
        if (object == nullptr) return fallback;
        const Platform::HostCallScope hostCall;
        try
        {
            return call(*object);
        }
        catch (...)
        {
            return fallback;
        }
    }

protected:
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;
    /** Replaces the record's parameter-set entry point; null restores the default one, which
        calls `setParameter`. */
    void setParameterEntryPoint(AEffectSetParameterProc entry);
    void setFlag(VstInt32 flag, bool state);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect;

private:
    static VstIntPtr dispatchEntry(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                                   float opt);
    static void processEntry(AEffect* effect, float** inputs, float** outputs, int frames);
    static void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int frames);
    static void setParameterEntry(AEffect* effect, int index, float value);
    static float getParameterEntry(AEffect* effect, int index);
    void silenceOutputs(float** outputs, VstInt32 frames) noexcept;
};
