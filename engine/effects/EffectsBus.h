#pragma once

#include "engine/effects/ParallelEffectChain.h"
#include "framework/modules/IBlockSizeBuffers.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Reru
{
class NamedSignalRegistry;

/** "FX Bus": an auxiliary return. Bus sends anywhere in the instrument add into its private
    stereo buffer, cleared at the start of every piece; where the bus stands in its rack, its
    effects process the collected signal in series and the result is added to the rack's signal. */
class EffectsBus : public ParallelEffectChain
{
public:
    class BusVoice : public ParallelEffectChain::Voice
    {
    public:
        using Voice::Voice;
        /** Routes the bus buffer through the effects and adds the result into the outputs. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** "Mode" always gives the serial routing. */
        void setParameter(std::int32_t index, float value) override;
    };

    EffectsBus(ReruInstrument* owner, const std::string& uid);
    ~EffectsBus() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void start() override;
    /** A bus is never run per note: level 0 becomes 1. */
    void setProcessingLevel(std::uint8_t level) override;
    /** Empties the bus buffer of what the sends and the last render left in it. */
    void clearBuses() override;
    void setParentInstrument(ReruInstrument* instrument) override;

    /** Reads an older state's effect rack as this bus's state: {"uid", "fxs", "mods": [],
        "instanceName"}. False, with the bus as it was, when the state is refused. */
    bool loadLegacyContent(const picojson::value& effectsState, const std::string& uid);
    /** An older instrument state's "fxBuses": element p becomes bus "Bus<p + 1>" in the master
        effects rack, holding that element's effects. Answers how many buses were made. */
    static int addLegacyBuses(ReruPluginsContainer& instrument, const picojson::value& fxBuses);

    // The bus buffer, used from its start whatever the piece's offset (audio thread).
    /** The channel as the sends have added into it since the last clear. */
    float* getBusChannel(int channel)
    {
        if (stale) zeroStale();
        return busBuffer.channels[static_cast<std::size_t>(channel)];
    }
    std::int32_t getBusLength() const { return busBuffer.blockSize; }
    /** Records that the first n samples may no longer be zero. */
    void markBusWritten(std::int32_t n) { dirtyLength = std::max(dirtyLength, n); }
    /** True while nothing was added since the last clear: every sample counts as zero, and the
        first writer may store x + 0 where it would have added x into the zeros (the same float). */
    bool isBusClear() const { return stale || dirtyLength == 0; }
    /** The channel for a writer of a clear bus that stores its first frames instead of adding. */
    float* getBusChannelToStore(int channel) { return busBuffer.channels[static_cast<std::size_t>(channel)]; }
    /** After such a writer stored the first n samples of both channels: what an earlier piece left
        past them is zeroed. */
    void busStored(std::int32_t n)
    {
        if (stale)
        {
            // Mostly the piece is as long as the last one: nothing is left past it.
            if (dirtyLength > n)
                zeroStaleFrom(n);
            else
                dirtyLength = 0;
            stale = false;
        }
        markBusWritten(n);
    }

private:
    void joinRegistry(ModuleOwner* owner);
    /** Zeroes what an earlier piece left in the buffer. */
    void zeroStale() { zeroStaleFrom(0); }
    /** Zeroes what an earlier piece left from sample n on; the buffer holds nothing stale then. */
    void zeroStaleFrom(std::int32_t n);

    Vuvazi::IBlockSizeBuffers busBuffer{2, 0};
    /** The first dirtyLength samples may not be zero. */
    std::int32_t dirtyLength = 0;
    /** From a clear until the first write: those samples are an earlier piece's and count as
        zeros (the clear is left to the first writer, who mostly overwrites them anyway). */
    bool stale = false;
    NamedSignalRegistry* registry = nullptr;
};
} // namespace Reru
