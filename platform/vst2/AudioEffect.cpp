/*
 * Joins the C interface of VST2 to a C++ object. The host holds a record of function pointers; the
 * static entries behind them recover the object from that record and forward the call, and the
 * dispatch and audio entries keep exceptions from reaching the host. Calls to the host go the
 * other way, through callHost. The object lives until the host sends effClose, upon which
 * dispatchEntry deletes it.
 */
#include "platform/vst2/AudioEffect.h"

#include "platform/vst2/AEffEditor.h"

#include <cstdint>
#include <cstring>

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams), cEffect{}
{
    // fromAeffect accepts a record only with this mark, so without it the entries would find no
    // object.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &AudioEffect::dispatchEntry;
    cEffect.process = &AudioEffect::processEntry;
    cEffect.setParameter = &AudioEffect::setParameterEntry;
    cEffect.getParameter = &AudioEffect::getParameterEntry;
    cEffect.processReplacing = &AudioEffect::processReplacingEntry;
    cEffect.processDoubleReplacing = nullptr;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    // silenceOutputs clears as many channels as numOutputs says, so a plug-in with another channel
    // count has to keep this field right.
    cEffect.numInputs = 2;
    cEffect.numOutputs = 2;
    cEffect.flags = 0;
    cEffect.initialDelay = 0;
    // The static entries receive only the record, and this is their way back to the object; its
    // address must therefore stay the same for as long as the host holds the record.
    cEffect.object = this;
    cEffect.user = nullptr;
    cEffect.uniqueID = 0;
    cEffect.version = 1;
}

AudioEffect::~AudioEffect()
{
    // The effect owns its editor; deleting null is harmless when there is none.
    delete editor;
    editor = nullptr;
    // A host that keeps using the record after close finds no object behind it.
    cEffect.magic = 0;
    cEffect.object = nullptr;
}

AudioEffect* AudioEffect::fromAeffect(AEffect* effect)
{
    // The mark is tested before object is read. The cast is exact because the constructor stored
    // an AudioEffect pointer; a subclass pointer stored there could be off under multiple
    // inheritance.
    if (effect == nullptr || effect->magic != kEffectMagic) return nullptr;
    return static_cast<AudioEffect*>(effect->object);
}

// The flag is a mask, and other bits are left alone: flags 5 with flag 4 turned off gives 1.
void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~static_cast<VstIntPtr>(flag);
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    hasEditor(newEditor != nullptr);
}

void AudioEffect::setProgram(VstInt32 program)
{
    // A program out of range leaves the current one in place: with 4 programs, 0 to 3 are taken
    // and -1 or 4 is ignored.
    if (program >= 0 && program < numPrograms) curProgram = program;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The plug-in takes the value before the host hears of it, so a host that calls back during
    // the notification meets the plug-in after the change.
    setParameter(index, value);
    automate(index, value);
}

void AudioEffect::automate(VstInt32 index, float value) const
{
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    // Without a host callback the answer is 0, so callers can't tell that from a host that
    // answered 0.
    if (audioMaster == nullptr) return 0;
    return audioMaster(const_cast<AEffect*>(&cEffect), opcode, index, value, ptr, opt);
}

VstInt32 AudioEffect::getMasterVersion() const
{
    const VstIntPtr version = callHost(audioMasterVersion);
    // No callback and a host that gives no version both end up as version 1.
    return version == 0 ? 1 : static_cast<VstInt32>(version);
}

void AudioEffect::masterIdle() const
{
    callHost(audioMasterIdle);
}

void AudioEffect::setParameterEntryPoint(AEffectSetParameterProc entry)
{
    // Null puts the standard entry back, so the record keeps a function the host can call.
    cEffect.setParameter = entry != nullptr ? entry : &AudioEffect::setParameterEntry;
}

// Turns an opcode into a method call; unknown opcodes answer 0. Which argument carries the data
// depends on the opcode: the program number and block size come in value, the sample rate in opt,
// a parameter's number in index. Handlers may throw, as dispatchEntry catches it.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effOpen:
        open();
        return 0;
    case effClose:
        // Only runs the plug-in's own closing code; the object is still whole here and is deleted
        // by dispatchEntry after this method returns.
        close();
        return 0;
    case effSetProgram:
        setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr) setProgramName(static_cast<const char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr != nullptr) getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr != nullptr) getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr) getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr != nullptr) getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        if (editor == nullptr || ptr == nullptr) return 0;
        return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr) editor->close();
        return 0;
    case effEditIdle:
        if (editor != nullptr) editor->idle();
        return 0;
    case effGetChunk:
        if (ptr == nullptr) return 0;
        // In VST2 a nonzero index asks for the current program alone and 0 for the whole bank;
        // effSetChunk uses the same rule.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        // The size travels in a pointer-sized value: one that does not fit a chunk size is refused.
        if (value < 0 || value > INT32_MAX || (ptr == nullptr && value != 0)) return 0;
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

void AudioEffect::silenceOutputs(float** outputs, VstInt32 frames) noexcept
{
    // The sign is tested before the cast below, where a negative count would become a huge size.
    // For 64 frames, each channel gets 256 zero bytes.
    if (outputs == nullptr || frames <= 0) return;
    for (VstInt32 channel = 0; channel < cEffect.numOutputs; ++channel)
        if (outputs[channel] != nullptr)
            std::memset(outputs[channel], 0, sizeof(float) * static_cast<size_t>(frames));
}

VstIntPtr AudioEffect::dispatchEntry(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                                     float opt)
{
    AudioEffect* object = fromAeffect(effect);
    if (object == nullptr) return 0;
    // Lives until the function returns, so the deletion on effClose happens inside it too.
    const Platform::HostCallScope hostCall;
    VstIntPtr result = 0;
    try
    {
        result = object->dispatcher(opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        result = 0;
    }
    // Tested after the catch, so the object is deleted and 1 returned even when close() threw.
    if (opcode == effClose)
    {
        // The host releases a plug-in by closing it; nothing of it may be used afterwards.
        delete object;
        return 1;
    }
    return result;
}

void AudioEffect::processEntry(AEffect* effect, float** inputs, float** outputs, int frames)
{
    // VST2's process adds to what the outputs already hold. After an exception they are left as
    // they are, since silencing them would also wipe out the sound of others.
    AudioEffect* object = fromAeffect(effect);
    if (object == nullptr || frames < 0) return;
    try
    {
        object->process(inputs, outputs, frames);
    }
    catch (...)
    {
    }
}

void AudioEffect::processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int frames)
{
    AudioEffect* object = fromAeffect(effect);
    // Negative counts stop here; a block of zero frames still reaches the plug-in.
    if (object == nullptr || frames < 0) return;
    try
    {
        object->processReplacing(inputs, outputs, frames);
    }
    catch (...)
    {
        // A block cut short leaves half-written outputs: the host gets silence instead.
        object->silenceOutputs(outputs, frames);
    }
}

void AudioEffect::setParameterEntry(AEffect* effect, int index, float value)
{
    // The lambda's true only gives guardedCall something to return; the host gets no result from
    // this entry.
    guardedCall(effect, false,
                [&](AudioEffect& object)
                {
                    object.setParameter(index, value);
                    return true;
                });
}

float AudioEffect::getParameterEntry(AEffect* effect, int index)
{
    // The index is passed on as the host gave it, so getParameter has to cope with numbers outside
    // its parameters.
    return guardedCall(effect, 0.0f, [&](AudioEffect& object) { return object.getParameter(index); });
}
