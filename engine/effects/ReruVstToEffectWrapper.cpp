/*
 * Runs a replaceable hosted processor inside an effect module. The pointer `hosted` is the central
 * shared state: the voices take it through HostedUse, which raises hostedUsers before loading the
 * pointer, while exchangeHosted swaps the pointer first and deletes the old object only after that
 * count has dropped to zero. MIDI queued on the module is collected by the next Voice::render,
 * which also mixes dry and hosted sound. Loading follows the same path: setProgramState restores
 * the base state, then readRoutingState swaps the object if its description differs and finally
 * hands over the chunk.
 */
#include "engine/effects/ReruVstToEffectWrapper.h"

#include "engine/ScopedFlag.h"
#include "engine/effects/RoutingSupport.h"
#include "engine/modules/InternalPluginRack.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
// Walks both trees together and stops at the first difference. readRoutingState relies on it to
// recognise an object that can be kept.
bool jsonValuesEqual(const picojson::value& a, const picojson::value& b)
{
    if (a.is<picojson::null>()) return b.is<picojson::null>();
    if (a.is<bool>()) return b.is<bool>() && a.get<bool>() == b.get<bool>();
    // Integers are tested before reals because picojson answers is<double>() for an integer too;
    // the extra check on the next line has the same reason, so 1 and 1.0 differ.
    if (a.is<std::int64_t>()) return b.is<std::int64_t>() && a.get<std::int64_t>() == b.get<std::int64_t>();
    if (a.is<double>()) return b.is<double>() && !b.is<std::int64_t>() && a.get<double>() == b.get<double>();
    if (a.is<std::string>()) return b.is<std::string>() && a.get<std::string>() == b.get<std::string>();
    if (a.is<picojson::array>())
    {
        if (!b.is<picojson::array>()) return false;
        const auto& x = a.get<picojson::array>();
        const auto& y = b.get<picojson::array>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!jsonValuesEqual(x[i], y[i])) return false;
        return true;
    }
    if (!a.is<picojson::object>() || !b.is<picojson::object>()) return false;
    const auto& x = a.get<picojson::object>();
    const auto& y = b.get<picojson::object>();
    if (x.size() != y.size()) return false;
    // Keys are unique, so with equal sizes it is enough to find each member of x in y: y can hold
    // no extra one.
    for (const auto& [key, member] : x)
    {
        const auto found = y.find(key);
        if (found == y.end() || !jsonValuesEqual(member, found->second)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Settings

void ReruVstToEffectWrapper::EffectWrapperSettings::writeToJson(picojson::value& value)
{
    // Anything but an object is replaced by an empty one. The nested settings write into this same
    // object afterwards, so they would win on a shared key.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["dryWetMode"] = picojson::value(dryWetMode.load());
    if (nested != nullptr) nested->writeToJson(value);
}

bool ReruVstToEffectWrapper::EffectWrapperSettings::readFromJson(picojson::value& value)
{
    // The default goes in first, so a missing key, a value that is no object or a real such as 1.5
    // gives mode 0 instead of keeping the previous mode.
    dryWetMode.store(0);
    if (value.is<picojson::object>())
    {
        const auto& object = value.get<picojson::object>();
        const auto found = object.find("dryWetMode");
        if (found != object.end() && found->second.is<std::int64_t>())
            dryWetMode.store(found->second.get<std::int64_t>());
    }
    if (nested != nullptr) nested->readFromJson(value);
    return true;
}

void ReruVstToEffectWrapper::EffectWrapperSettings::resetToDefaults()
{
    dryWetMode.store(0);
    if (nested != nullptr) nested->resetToDefaults();
}

// ---------------------------------------------------------------------------------------------
// Voice

std::int32_t ReruVstToEffectWrapper::Voice::getNumChannels()
{
    HostedUse use(*static_cast<ReruVstToEffectWrapper*>(module));
    if (use.plugin == nullptr) return 2;
    // The racks carry two channels: that is all a hosted object is given to write.
    return std::clamp(use.plugin->getNumOutputChannels(), 1, 2);
}

void ReruVstToEffectWrapper::Voice::setParameter(std::int32_t index, float value)
{
    // The effect's own parameters are not passed on from here. With five of them, index 7 becomes
    // hosted parameter 2.
    if (index < numEffectParameters) return;
    HostedUse use(*static_cast<ReruVstToEffectWrapper*>(module));
    if (use.plugin != nullptr) use.plugin->setParameter(index - numEffectParameters, value);
}

bool ReruVstToEffectWrapper::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                           std::int32_t frames)
{
    auto* wrapper = static_cast<ReruVstToEffectWrapper*>(module);
    HostedUse use(*wrapper);
    VstEvents* events = wrapper->midiEvents.swap();
    // Without a hosted object the MIDI of this block is dropped, not kept for a later object.
    if (use.plugin == nullptr || frames <= 0) return true;
    use.plugin->processEvents(events);

    float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    // Read once, so a change made by another thread cannot switch the formula between two pieces
    // of one call.
    const std::int64_t mode = wrapper->wrapperSettings.dryWetMode.load();
    // Mode 0 needs no dry signal, so the hosted object writes straight to the output and scratch
    // stays unused.
    if (mode == 0)
    {
        use.plugin->process(in, out, frames);
        return true;
    }
    // Without a modulation value m is 0, which makes both mixing modes give the dry signal.
    const float m = modulations.size() > static_cast<std::size_t>(dryWetParameter)
                        ? modulations[static_cast<std::size_t>(dryWetParameter)]
                        : 0.0f;
    Vuvazi::IBlockSizeBuffers& scratch = wrapper->scratch;
    const std::int32_t room = scratch.blockSize;
    // A room of 0 would keep `done` from advancing, and the loop below would not end.
    if (room <= 0) return true;
    // Blocks longer than scratch are cut up: 300 frames with room for 128 run as 128, 128 and 44.
    for (std::int32_t done = 0; done < frames; done += room)
    {
        const std::int32_t n = std::min(room, frames - done);
        float* wet[2] = {scratch.channels[0], scratch.channels[1]};
        // Scratch may still hold the previous piece. Once cleared, a channel the hosted object
        // leaves unwritten counts as silence.
        std::memset(wet[0], 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(wet[1], 0, sizeof(float) * static_cast<std::size_t>(n));
        float* dry[2] = {in[0] + done, in[1] + done};
        use.plugin->process(dry, wet, n);
        for (int c = 0; c < 2; ++c)
        {
            const float* d = dry[c];
            const float* w = wet[c];
            float* o = out[c] + done;
            // With d = 0.5, w = 0.3 and m = 0.5, mode 1 gives 0.65 and the crossfade 0.4. Each dry
            // sample is read before its output is written, so a channel can be processed in place.
            if (mode == 1)
                for (std::int32_t i = 0; i < n; ++i)
                    o[i] = d[i] + w[i] * m;
            else
                for (std::int32_t i = 0; i < n; ++i)
                    o[i] = d[i] + (w[i] - d[i]) * m;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

ReruVstToEffectWrapper::ReruVstToEffectWrapper(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid)
{
    settings = &wrapperSettings;
}

ReruVstToEffectWrapper::~ReruVstToEffectWrapper()
{
    if (isStarted()) ReruVstToEffectWrapper::stop();
    // The voices call the hosted object, so their manager is detached before that object is taken
    // away.
    setVoiceManager(nullptr);
    HostedPluginInterface* old = hosted.exchange(nullptr);
    Vuvazi::waitForNoReaders(hostedUsers);
    delete old;
    // wrapperSettings is a member and is destroyed before the base destructor runs, which must not
    // find a pointer to it.
    settings = nullptr;
}

std::int32_t ReruVstToEffectWrapper::getNumParameters()
{
    // Uses the stored count, so it needs no HostedUse and keeps to the limit applied in
    // exchangeHosted.
    return numEffectParameters + hostedParameters.load();
}

std::string ReruVstToEffectWrapper::getParameterName(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    HostedUse use(*this);
    return use.plugin != nullptr ? use.plugin->getParameterName(index - numEffectParameters) : "?";
}

float ReruVstToEffectWrapper::getParameterDefault(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    HostedUse use(*this);
    return use.plugin != nullptr ? use.plugin->getParameterDefault(index - numEffectParameters) : 0.0f;
}

std::string ReruVstToEffectWrapper::getParameterDisplay(std::int32_t index, float value)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
    HostedUse use(*this);
    // Without a hosted object the base class formats the value, and it gets the index unshifted.
    return use.plugin != nullptr ? use.plugin->getParameterDisplay(index - numEffectParameters, value)
                                 : ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* ReruVstToEffectWrapper::createVoiceManager()
{
    // Voice casts its module back to this class without a check, so voices of this type may only
    // be made for a wrapper.
    return new Vuvazi::VoiceManager<Voice>(this);
}

void ReruVstToEffectWrapper::start()
{
    ReruEffect::start();
    // render cuts its mixing pieces to this length, so scratch is sized before the hosted object
    // resumes.
    scratch.setBlockSize(routingBufferLength(getControlPeriod()));
    HostedUse use(*this);
    if (use.plugin != nullptr) use.plugin->resume();
}

void ReruVstToEffectWrapper::stop()
{
    {
        HostedUse use(*this);
        // Reverses the order of start(): the hosted object is suspended before the base module
        // stops.
        if (use.plugin != nullptr) use.plugin->suspend();
    }
    ReruEffect::stop();
}

void ReruVstToEffectWrapper::processMidiMessage(const std::uint8_t* message)
{
    // Goes through the virtual queueMidiMessage, so a subclass can change what is queued by
    // overriding that method alone.
    queueMidiMessage(message);
}

void ReruVstToEffectWrapper::queueMidiMessage(const std::uint8_t* message)
{
    // Callers hand over three-byte messages; the fourth byte of the event stays 0.
    if (message != nullptr) midiEvents.send(message[0], message[1], message[2], 0, 0);
}

// Takes ownership of the plugin; null empties the module. The argument must not be the current
// object, since that one is deleted here.
void ReruVstToEffectWrapper::exchangeHosted(HostedPluginInterface* plugin, bool copyParameters)
{
    // Restarting rebuilds the voices, which the audio thread must not meet half made.
    ProcessingPause pause(moduleOwner);
    // Both are noted before stop(), so that the end of the method can bring back the same state.
    const bool wasStarted = isStarted();
    const bool hadVoices = voiceManager.load() != nullptr;
    if (wasStarted) stop();
    HostedPluginInterface* old = hosted.exchange(plugin);
    // Nothing on the audio thread uses the old object once this returns.
    Vuvazi::waitForNoReaders(hostedUsers);
    delete old;
    // The cap leaves room for the effect's own parameters, so getNumParameters() stays within
    // maxParameters; a negative count becomes 0.
    hostedParameters.store(plugin != nullptr
                               ? std::clamp(plugin->getNumParameters(), 0,
                                            Vuvazi::InternalPlugin::maxParameters - numEffectParameters)
                               : 0);
    // Copied before the restart, so that the new voices hand the hosted object its own values.
    if (plugin != nullptr && copyParameters) pullHostedParameters();
    // A stopped module stays stopped, and its new object is resumed by a later start().
    if (!wasStarted) return;
    start();
    if (hadVoices) rebuildVoices(false, true);
}

void ReruVstToEffectWrapper::setHostedPlugin(HostedPluginInterface* plugin, bool copyParameters)
{
    exchangeHosted(plugin, copyParameters);
}

void ReruVstToEffectWrapper::pullHostedParameters()
{
    // Loaded without a HostedUse, so this must not run while another thread swaps the object.
    HostedPluginInterface* plugin = hosted.load();
    if (plugin == nullptr) return;
    // Twelve hosted parameters after five own ones need 17 values. A smaller object leaves the
    // surplus values in place.
    const std::int32_t count = hostedParameters.load();
    // Growing the values rebuilds the voices: only when they are too few.
    if (getNumParameterValues() < static_cast<std::size_t>(numEffectParameters + count))
    {
        resizeParameterValues(numEffectParameters + count);
        startProcessingVoice();
    }
    for (std::int32_t i = 0; i < count; ++i)
        setParameter(numEffectParameters + i, plugin->getParameter(i));
}

void ReruVstToEffectWrapper::writeRoutingState(picojson::object& state)
{
    HostedPluginInterface* plugin = hosted.load();
    if (plugin == nullptr) return;
    state["chunk"] = picojson::value(plugin->getChunk());
    picojson::value description = plugin->getDescription();
    // A null description leaves the key out, and readRoutingState then keeps whatever object the
    // module has.
    if (!description.is<picojson::null>()) state["wrappedPlugin"] = std::move(description);
}

bool ReruVstToEffectWrapper::readRoutingState(const picojson::object& state)
{
    // setProgramState has already raised this flag when it calls here, so the earlier value is put
    // back at the end; an early return in between would leave the flag raised.
    const bool wasLoading = loadingState;
    loadingState = true;
    const auto description = state.find("wrappedPlugin");
    if (description != state.end())
    {
        HostedPluginInterface* current = hosted.load();
        // An equal description avoids a restart. Otherwise the result replaces the old object even
        // when it is null, and passing false keeps the new object's values from overwriting those
        // already in the module.
        if (current == nullptr || !jsonValuesEqual(current->getDescription(), description->second))
            exchangeHosted(createWrappedPlugin(description->second), false);
    }
    // Comes after the exchange, so that the chunk reaches the object made from the description.
    const auto chunk = state.find("chunk");
    if (chunk != state.end() && chunk->second.is<std::string>())
        if (HostedPluginInterface* plugin = hosted.load()) plugin->setChunk(chunk->second.get<std::string>());
    loadingState = wasLoading;
    return true;
}

void ReruVstToEffectWrapper::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    writeRoutingState(program);
}

bool ReruVstToEffectWrapper::setProgramState(picojson::value& program, bool asState)
{
    ScopedFlag loading(loadingState);
    // The base result is kept aside so that the routing state is read even when the base fails;
    // the method still answers false then.
    const bool ok = ReruEffect::setProgramState(program, asState);
    return program.is<picojson::object>() && readRoutingState(program.get<picojson::object>()) && ok;
}

} // namespace Reru
