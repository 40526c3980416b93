#pragma once

#include "platform/vst2/AudioEffect.h"

/** The VST 2.4 additions to the plug-in base: events, pin properties, names, can-do texts
    and the host calls a 2.4 plug-in makes (automation gestures, MIDI out, time information). */
class AudioEffectX : public AudioEffect
{
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Calls from the host.
    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 index) { return true; }
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual VstPlugCategory getPlugCategory() { return kPlugCategUnknown; }
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    /** By default carries the mouse-wheel call ('stCA', 'Whee', distance) to the editor. */
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
    /** 1 when the plug-in can do what the text names, -1 when it cannot, 0 when it does not know. */
    virtual VstInt32 canDo(const char* text) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    /** Samples of sound after the input stops; 0 for the host's default. */
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual bool getParameterProperties(VstInt32 index, void* properties) { return false; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    /** Whether processing at the precision (kVstProcessPrecision32 or 64) is supported. */
    virtual bool setProcessPrecision(VstInt32 precision) { return precision == kVstProcessPrecision32; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }

    // What the record tells the host.
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // Calls to the host; without a host callback they answer 0, false or null.
    /** Asks the host for MIDI events (audioMasterWantMidi). */
    bool wantEvents(VstInt32 filter = 1);
    /** The host's time information with at least the fields the filter's flags ask for
        (kVstTempoValid, ...); null when the host has none. */
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    /** Hands events (MIDI out) to the host; true when it took them. */
    bool sendVstEventsToHost(VstEvents* events);
    /** The host's answer to a can-do text: 1 yes, -1 no, 0 unknown. */
    VstInt32 canHostDo(const char* text);
    /** The host opcode of vendor-specific requests. The shared VST2 header has no number for it,
        and a host that owns the devices listens on the 2.4 number. */
    static constexpr VstInt32 hostVendorSpecificOpcode = 35;
    /** A vendor-specific request to the host; the host's answer, 0 without a host. */
    VstIntPtr hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
    /** Copies the host's product name into text, which holds kVstMaxProductStrLen characters;
        false (and an empty text) when the host does not say. */
    bool getHostProductString(char* text);
    /** Tells the host a user gesture on a parameter begins; the host's answer. */
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
    /** Asks the host to read names, displays and programs again. */
    virtual bool updateDisplay();
    /** Tells the host that channel counts or the initial delay changed. */
    virtual bool ioChanged();
    /** Asks the host for its sample rate and block size, storing them when it answers. */
    float updateSampleRate();
    VstInt32 updateBlockSize();
};
