/*
 * Turns the dispatcher opcodes a host sends into typed virtual calls, and wraps the plug-in's own
 * requests to the host in typed methods. Incoming calls enter through dispatcher, which converts
 * the untyped arguments and hands any opcode it does not list to the base class. Outgoing requests
 * go through callHost, whose 0 without a host callback becomes false, null or an unchanged setting
 * here. The two directions share the base class's editor, sample rate and block size.
 */
#include "platform/vst2/AudioEffectX.h"

#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/Vst2Names.h"

#include <cstdint>

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams)
{
}

// Overrides that take a pointer are not called when it is null, and the host gets 0. The exception
// is vendorSpecific, which receives ptr unchecked, so an override must test it before use.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effProcessEvents:
    {
        auto* events = static_cast<VstEvents*>(ptr);
        // A count of 0 still reaches processEvents, so overrides must accept an empty list.
        if (events == nullptr || events->numEvents < 0) return 0;
        return processEvents(events);
    }
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        if (ptr == nullptr) return 0;
        // The category travels in value and the program number in index, so the two swap places in
        // this call.
        return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effGetInputProperties:
        if (ptr == nullptr) return 0;
        return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        if (ptr == nullptr) return 0;
        return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr != nullptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties:
        return ptr != nullptr && getParameterProperties(index, ptr) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstIntPtr AudioEffectX::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Both codes must match and an editor must be set; any other vendor call answers 0.
    if (index == kVendorSpecificWheelIndex && value == kVendorSpecificWheelValue && editor != nullptr)
        return editor->onWheel(opt) ? 1 : 0;
    return 0;
}

bool AudioEffectX::wantEvents(VstInt32 filter)
{
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The host returns the address as an integer, so an answer of 0 becomes a null pointer that
    // callers must check for.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    if (events == nullptr) return false;
    // Only an answer of exactly 1 counts as taken, unlike the other requests here, where any
    // nonzero answer is a yes.
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

VstInt32 AudioEffectX::canHostDo(const char* text)
{
    if (text == nullptr) return 0;
    return static_cast<VstInt32>(callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text)));
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return callHost(hostVendorSpecificOpcode, index, value, ptr, opt);
}

bool AudioEffectX::getHostProductString(char* text)
{
    if (text == nullptr) return false;
    // Cleared first, so a host that answers without writing leaves an empty text.
    text[0] = 0;
    const bool answered = callHost(audioMasterGetProductString, 0, 0, text) != 0;
    // A host that fills the whole buffer leaves no terminator.
    text[kVstMaxProductStrLen - 1] = 0;
    // Drops whatever a host wrote while answering 0.
    if (!answered) text[0] = 0;
    return answered;
}

bool AudioEffectX::beginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

bool AudioEffectX::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

float AudioEffectX::updateSampleRate()
{
    const VstIntPtr rate = callHost(audioMasterGetSampleRate);
    // Stored directly rather than through setSampleRate, so a subclass's override does not run. An
    // answer of 0 keeps the earlier rate, 44100 at first.
    if (rate > 0) sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize()
{
    const VstIntPtr size = callHost(audioMasterGetBlockSize);
    // VstIntPtr can be wider than VstInt32: without the upper bound, 4294967297 would be cut down
    // to 1.
    if (size > 0 && size <= INT32_MAX) blockSize = static_cast<VstInt32>(size);
    return blockSize;
}
