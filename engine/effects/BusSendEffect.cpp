/*
 * Mixes each voice's scaled input into an effects bus and copies the input through to the output.
 * The settings turn a dB figure into a maximum gain; multiplied by the amount, it gives the target
 * that a voice's gain moves to in render. The destination is kept twice: as an atomic pointer that
 * render reads under a TargetUse, and as a uid for the saved state and for matching rename and
 * removal events. Pointer changes go through publishTarget, which waits for running renders, so a
 * bus must be unpublished before it is destroyed.
 */
#include "engine/effects/BusSendEffect.h"

#include "engine/PluginEvents.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/RoutingKernels.h"
#include "engine/effects/RoutingSupport.h"
#include "engine/modules/ModuleOwner.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Reru
{
namespace
{
bool readNumber(const picojson::object& object, const char* key, float& out)
{
    const auto found = object.find(key);
    double x = 0.0;
    // A missing or non-numeric key leaves out untouched, so the caller's default stands.
    if (found == object.end() || !Vuvazi::readJsonNumber(found->second, x)) return false;
    out = static_cast<float>(x);
    return true;
}

/** "Bus" followed by n + 1, the numbering of older states (no overflow at the top of the range). */
std::string busUidOfNumber(std::int64_t n)
{
    // Unsigned addition wraps -1 to 0, giving "Bus0", and takes the largest int64 one higher
    // without signed overflow; -2 takes the line below and gives "Bus-1".
    if (n >= -1) return "Bus" + std::to_string(static_cast<std::uint64_t>(n) + 1u);
    return "Bus" + std::to_string(n + 1);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void BusSendEffect::BusSendSettings::writeToJson(picojson::value& value)
{
    // An existing object keeps its other keys. maxGain is not written, because reading derives it
    // from gainScale.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["gainScale"] = Vuvazi::makeFiniteJsonFloat(gainScale.load());
    object["dezipper"] = Vuvazi::makeFiniteJsonFloat(dezipper.load());
}

bool BusSendEffect::BusSendSettings::readFromJson(picojson::value& value)
{
    // Resetting first means a key absent from the state returns to its default instead of keeping
    // the value set before.
    resetToDefaults();
    if (value.is<picojson::object>())
    {
        const auto& object = value.get<picojson::object>();
        float x = 0.0f;
        if (readNumber(object, "gainScale", x)) gainScale.store(x);
        if (readNumber(object, "dezipper", x)) dezipper.store(x);
    }
    // The factor is ln(10) / 20, so this is 10^(dB / 20): 6 dB gives exp(0.6908), about 1.995. It
    // must follow the reads above.
    maxGain.store(std::exp(gainScale.load() * 0.115129255f));
    return true;
}

void BusSendEffect::BusSendSettings::resetToDefaults()
{
    gainScale.store(6.0f);
    // The linear value of the 6 dB above; the two defaults have to change together.
    maxGain.store(1.9952623f);
    dezipper.store(0.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice

float BusSendEffect::Voice::amountValue() const
{
    // Until the modulation list reaches index 5 the amount counts as 0, which keeps the send
    // silent.
    return modulations.size() > static_cast<std::size_t>(amountParameter)
               ? modulations[static_cast<std::size_t>(amountParameter)]
               : 0.0f;
}

void BusSendEffect::Voice::setParameter(std::int32_t index, float value)
{
    // Sets only the target; render does the smoothing. An amount of 0.5 at the default 6 dB aims
    // for about 0.998.
    if (index == amountParameter) gain.setTarget(value * static_cast<BusSendEffect*>(module)->getMaxGain());
}

void BusSendEffect::Voice::settingsChanged()
{
    auto* send = static_cast<BusSendEffect*>(module);
    // The maximum gain may have changed, so the target is worked out again from the current
    // amount, and the jump below applies it without a ramp.
    gain.setTarget(amountValue() * send->getMaxGain());
    gain.coefficient = DryWetSmoother::coefficientFor(send->getDezipperTime(), send->getSampleRate());
    gain.jumpTo(gain.target);
}

void BusSendEffect::Voice::prepare()
{
    auto* send = static_cast<BusSendEffect*>(module);
    gain.coefficient = DryWetSmoother::coefficientFor(send->getDezipperTime(), send->getSampleRate());
    // Starts the voice at the target already set, so it does not fade in from an earlier gain.
    gain.jumpTo(gain.target);
}

bool BusSendEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    auto* send = static_cast<BusSendEffect*>(module);
    if (frames <= 0) return true;
    {
        // The hold lasts to the end of this inner block: the bus stays valid while it is written
        // and is released before the copy to the outputs.
        TargetUse use(*send);
        // A gain settled at 0 would add nothing, so the bus is left untouched and unmarked. A gain
        // still moving towards 0 has to be rendered.
        if (use.bus != nullptr && !(gain.settled && gain.target == 0.0f))
        {
            // The bus buffer counts from the start of the piece, wherever the piece lies in the block.
            const std::int32_t n = std::min(frames, use.bus->getBusLength());
            const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
            if (gain.settled)
            {
                // The first send of a piece stores into the bus instead of adding into its zeros.
                // (A bus that is not clear holds nothing stale: its channels are as they stand.)
                const bool clear = use.bus->isBusClear();
                float* bus[2] = {use.bus->getBusChannelToStore(0), use.bus->getBusChannelToStore(1)};
                const auto pass =
                    clear ? RoutingKernels::storeScaledSeeingInput : RoutingKernels::addScaledSeeingInput;
                // In place the input is the send's output: when the send read all of it and found
                // every sample finite, the rack's check of the piece would find nothing.
                const bool finite = pass(bus, in, gain.target, n);
                // Only the storing pass reports this; when the bus already held signal, the pass
                // added to it instead.
                if (clear) use.bus->busStored(n);
                // With 256 frames and a bus of 128, the last 128 samples were never examined, so
                // the flag may not be set.
                if (finite && n == frames && inputs[0] == outputs[0] && inputs[1] == outputs[1])
                    send->finiteOutputSeen = true;
            }
            else
            {
                float* bus[2] = {use.bus->getBusChannel(0), use.bus->getBusChannel(1)};
                // A copy steps, so that the bus's writes cannot be taken to move the gain.
                DryWetSmoother stepping = gain;
                for (std::int32_t i = 0; i < n; ++i)
                {
                    const float g = stepping.next();
                    bus[0][i] += in[0][i] * g;
                    bus[1][i] += in[1][i] * g;
                }
                // Frames beyond the bus's length still advance the gain, so the ramp's timing does
                // not depend on the size of the bus.
                for (std::int32_t i = n; i < frames; ++i)
                    stepping.next();
                // The stepped copy has to be stored back before endBlock, or the next piece would
                // repeat the same ramp.
                gain = stepping;
                gain.endBlock();
            }
            use.bus->markBusWritten(n);
        }
        else if (use.bus == nullptr && !gain.settled)
        {
            // Without a target the gain does not move; it may still settle.
            gain.settled = std::fabs(gain.target - gain.current) < gain.threshold;
            // Removes the remainder below the threshold, so a later settled pass, which uses the
            // target, continues from the same value.
            if (gain.settled) gain.current = gain.target;
        }
    }
    // A channel processed in place already holds its output; memmove also allows buffers that
    // partly overlap.
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c])
            std::memmove(outputs[c] + offset, inputs[c] + offset,
                         sizeof(float) * static_cast<std::size_t>(frames));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

BusSendEffect::BusSendEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &sendSettings;
    joinRegistry(moduleOwner);
}

BusSendEffect::~BusSendEffect()
{
    // Unregisters so that the registry keeps no pointer to a destroyed listener.
    if (registry != nullptr) registry->removeListener(this);
    // sendSettings is destroyed before the base class, which must not be left pointing at it.
    settings = nullptr;
}

const ReruPluginInfo& BusSendEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@BusSend");
    return info;
}

Vuvazi::IVoiceManager* BusSendEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

std::string BusSendEffect::getParameterName(std::int32_t index)
{
    return index == amountParameter ? "Amount" : ReruEffect::getParameterName(index);
}

float BusSendEffect::getParameterDefault(std::int32_t index)
{
    return index == amountParameter ? 0.0f : ReruEffect::getParameterDefault(index);
}

std::string BusSendEffect::getParameterDisplay(std::int32_t index, float value)
{
    // Names the InternalPlugin version directly, so an override between the two classes is
    // bypassed.
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

void BusSendEffect::start()
{
    ReruEffect::start();
    PluginEvents* events = getEvents();
    // Without an event hub the uid follows no renames or removals; endpointLeaving still clears
    // the pointer.
    if (events == nullptr) return;
    events->moduleUidChanged.connectScoped(*this, [this](const std::string& oldUid, const std::string& newUid)
                                           { onModuleUidChanged(oldUid, newUid); });
    events->moduleRemoved.connectScoped(*this, [this](const std::string& uid) { onModuleRemoved(uid); });
}

void BusSendEffect::setParentInstrument(ReruInstrument* instrument)
{
    ReruEffect::setParentInstrument(instrument);
    // Runs after the base call so that it sees the owner as that call leaves it. An unchanged
    // registry keeps the current target.
    joinRegistry(moduleOwner);
}

void BusSendEffect::joinRegistry(ModuleOwner* owner)
{
    NamedSignalRegistry* next = owner != nullptr ? &owner->namedSignals : nullptr;
    // Returning here matters: going on would drop a valid target although nothing had moved.
    if (next == registry) return;
    if (registry != nullptr) registry->removeListener(this);
    // A bus of another instrument is never written.
    publishTarget(nullptr);
    // The uid is not cleared on the way, so the saved state goes on naming the former target.
    registry = next;
    if (registry != nullptr) registry->addListener(this);
}

void BusSendEffect::publishTarget(EffectsBus* bus)
{
    // The store must come before both waits: renders starting later load the new pointer, and
    // those that may hold the old one are then waited for.
    targetBus.store(bus);
    Vuvazi::waitForNoReaders(targetUsers);
    waitForGateHolds();
}

void BusSendEffect::setTargetBus(EffectsBus* bus)
{
    // A bus that is not an endpoint of the joined registry is treated as none, since its departure
    // would not be announced to this listener.
    if (bus != nullptr && (registry == nullptr || !registry->hasEndpoint(bus))) bus = nullptr;
    publishTarget(bus);
    targetUid = bus != nullptr ? bus->getUid() : std::string();
}

void BusSendEffect::writeRoutingState(picojson::object& state) const
{
    // Written from the uid, not the pointer, which may already be null after the bus has left.
    state["bus"] = picojson::value(targetUid);
}

bool BusSendEffect::readRoutingState(const picojson::object& state)
{
    // Disconnects first, so a state that names no registered bus leaves the send without a target
    // rather than on its old one.
    publishTarget(nullptr);
    targetUid.clear();
    std::string uid;
    const auto number = state.find("busNumber");
    if (number != state.end() && number->second.is<std::int64_t>())
    {
        // An integer "busNumber" wins over "bus": 2 looks up "Bus3". With any other type the name
        // is used.
        uid = busUidOfNumber(number->second.get<std::int64_t>());
    }
    else
    {
        const auto named = state.find("bus");
        if (named != state.end() && named->second.is<std::string>()) uid = named->second.get<std::string>();
    }
    if (uid.empty() || getRegistry() == nullptr) return true;
    // The uid may belong to something other than an effects bus; the cast then gives null and no
    // target is set.
    auto* bus = dynamic_cast<EffectsBus*>(getRegistry()->lookup(uid));
    if (bus != nullptr && registry != nullptr && registry->hasEndpoint(bus))
    {
        publishTarget(bus);
        targetUid = bus->getUid();
    }
    // A bus that was not found does not count as a failed load.
    return true;
}

void BusSendEffect::endpointLeaving(ReruPlugin* endpoint)
{
    // The uid stays: the saved state still names the bus, and a later load finds it again.
    if (endpoint != nullptr && endpoint == targetBus.load()) publishTarget(nullptr);
}

void BusSendEffect::onModuleUidChanged(const std::string& oldUid, const std::string& newUid)
{
    // The same bus remains connected and only its name moves on. The empty check keeps a send
    // without a target from picking up a name.
    if (!targetUid.empty() && oldUid == targetUid) targetUid = newUid;
}

void BusSendEffect::onModuleRemoved(const std::string& uid)
{
    // The instrument may have destroyed the bus already (its handler can run first), and the bus
    // has then been let go of: the uid tells.
    if (targetUid.empty() || uid != targetUid) return;
    publishTarget(nullptr);
    // Unlike a leaving endpoint, a removed module is forgotten by name too, so a later save does
    // not mention it.
    targetUid.clear();
}

void BusSendEffect::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    writeRoutingState(program);
}

bool BusSendEffect::setProgramState(picojson::value& program, bool asState)
{
    const bool ok = ReruEffect::setProgramState(program, asState);
    // ok comes last so that the routing is still read when the base class reports failure; the
    // result is true only if both succeed.
    return program.is<picojson::object>() && readRoutingState(program.get<picojson::object>()) && ok;
}

} // namespace Reru
