#include "engine/effects/EffectsBus.h"

#include "engine/modules/NamedSignalRegistry.h"
#include "engine/effects/RoutingKernels.h"
#include "engine/effects/RoutingSupport.h"
#include "framework/dsp/VectorOps.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
bool EffectsBus::BusVoice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    auto* bus = static_cast<EffectsBus*>(module);
    const std::int32_t n = std::min(frames, bus->getBusLength());
    if (n <= 0) return true;
    float* buffer[2] = {bus->getBusChannel(0), bus->getBusChannel(1)};
    const std::int32_t room = bus->scratch.blockSize;
    // Whether every sample of the piece was seen finite as it was added (the rack then has nothing
    // to look at): only when the bus covers the whole piece and every block says so.
    bool allSeenFinite = n == frames && room > 0;
    if (room <= 0)
    {
        // Not started: the collected signal passes as it is.
        for (int c = 0; c < 2; ++c)
            Vuvazi::Dsp::add(outputs[c] + offset, buffer[c], n);
    }
    else
    {
        // The bus's result is added into the outputs as each block is mixed, not written back
        // into the bus buffer first: the buffer is not read again before it is cleared.
        for (std::int32_t done = 0; done < n; done += room)
        {
            float* sums[2] = {outputs[0] + offset + done, outputs[1] + offset + done};
            allSeenFinite =
                renderBlock(buffer, buffer, done, std::min(room, n - done), sums) && allSeenFinite;
        }
    }
    bus->finiteOutputSeen = allSeenFinite;
    bus->markBusWritten(n);
    return true;
}

void EffectsBus::BusVoice::setParameter(std::int32_t index, float value)
{
    if (index == dryWetParameter)
        dryWet.setTarget(value);
    else if (index == modeParameter)
        mode = serial;
    else if (index == silentOutParameter)
        silentOut = value > 0.5f;
}

EffectsBus::EffectsBus(ReruInstrument* owner, const std::string& uid) : ParallelEffectChain(owner, uid)
{
    busBuffer.setBlockSize(routingBufferLength(getControlPeriod()));
    joinRegistry(moduleOwner);
}

EffectsBus::~EffectsBus()
{
    // The sends let go of the bus (and stop adding into it) before it goes.
    if (registry != nullptr) registry->removeEndpoint(this);
    setVoiceManager(nullptr);
}

const ReruPluginInfo& EffectsBus::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@FxBus");
    return info;
}

Vuvazi::IVoiceManager* EffectsBus::createVoiceManager()
{
    return new Vuvazi::VoiceManager<BusVoice>(this);
}

void EffectsBus::start()
{
    ParallelEffectChain::start();
    const std::int32_t length = routingBufferLength(getControlPeriod());
    // The sends write into the buffer from the audio thread: it changes only while nothing renders.
    ProcessingPause pause(busBuffer.blockSize != length ? moduleOwner : nullptr);
    busBuffer.setBlockSize(length);
    for (float* channel : busBuffer.channels)
        std::fill_n(channel, busBuffer.blockSize, 0.0f);
    std::fill(busBuffer.clearedLengths.begin(), busBuffer.clearedLengths.end(), busBuffer.blockSize);
    dirtyLength = 0;
    stale = false;
}

void EffectsBus::setProcessingLevel(std::uint8_t level)
{
    ParallelEffectChain::setProcessingLevel(level == 0 ? 1 : level);
}

void EffectsBus::clearBuses()
{
    // The zeroing waits for the first writer, who mostly stores over it, or the first reader.
    if (dirtyLength > 0) stale = true;
}

void EffectsBus::zeroStaleFrom(std::int32_t n)
{
    const std::int32_t end = std::min(dirtyLength, busBuffer.blockSize);
    if (end > n)
        for (float* channel : busBuffer.channels)
            std::memset(channel + n, 0, sizeof(float) * static_cast<std::size_t>(end - n));
    dirtyLength = std::min(dirtyLength, n);
    stale = false;
}

void EffectsBus::setParentInstrument(ReruInstrument* instrument)
{
    ParallelEffectChain::setParentInstrument(instrument);
    joinRegistry(moduleOwner);
}

void EffectsBus::joinRegistry(ModuleOwner* owner)
{
    NamedSignalRegistry* next = owner != nullptr ? &owner->namedSignals : nullptr;
    if (next == registry) return;
    if (registry != nullptr) registry->removeEndpoint(this);
    registry = next;
    if (registry != nullptr) registry->addEndpoint(this);
}

bool EffectsBus::loadLegacyContent(const picojson::value& effectsState, const std::string& uid)
{
    // The module's state reader takes only a state of its own uid.
    if (uid != getUid()) return false;
    picojson::object object;
    object["uid"] = picojson::value(uid);
    object["fxs"] = effectsState;
    object["mods"] = picojson::value(picojson::array());
    object["instanceName"] = picojson::value(uid);
    picojson::value state(std::move(object));
    return loadProgramState(state, true);
}

int EffectsBus::addLegacyBuses(ReruPluginsContainer& instrument, const picojson::value& fxBuses)
{
    if (!fxBuses.is<picojson::array>()) return 0;
    int made = 0;
    const picojson::array& elements = fxBuses.get<picojson::array>();
    for (std::size_t p = 0; p < elements.size(); ++p)
    {
        auto* bus = dynamic_cast<EffectsBus*>(instrument.addEffect("@FxBus", "Bus" + std::to_string(p + 1)));
        if (bus == nullptr) continue;
        // A uid taken elsewhere was renamed on creation: the bus reads its content under its own.
        bus->loadLegacyContent(elements[p], bus->getUid());
        ++made;
    }
    return made;
}
} // namespace Reru
