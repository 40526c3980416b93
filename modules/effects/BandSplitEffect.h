#pragma once

#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/IBlockSizeBuffers.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Reru
{
class ParallelEffectChain;

/** One part of a band-split module's signal: its uid suffix, instance name and state key. */
struct BandDescription
{
    const char* suffix;
    const char* instanceName;
    const char* stateKey;
};

/** An effect that splits its stereo input into bands, runs each band through its own FX Group
    (a band processor, held in a private rack that nothing else joins) and sums the bands again.
    The band processors live from construction to onBeforeDelete; a state restore replaces their
    content, never the processors themselves. They are in none of the instrument's racks: every
    module operation, control tick and MIDI message reaches them through this module. */
class BandSplitEffect : public ReruEffect
{
public:
    static constexpr std::int32_t maxBands = 4;

    /** The voice: a macro voice whose children are the band processors' voices, one per band. */
    class Voice : public MacroVoice<ReruPlugin::ReruVoice>
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        std::int32_t getNumChannels() override { return 2; }
        LayerPlayState* getLayerState() override;
        EffectsStack* getEffectsRack() override;
        /** Starts the band processors' voices and files each under the band of its module. */
        void startChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity,
                              Vuvazi::IVoice* ownerVoice) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void detachOwner() override;
        void reset() override;
        void releaseChildren() override;
        void childVoiceDestroyed(Vuvazi::IVoice* voice) override;
        void childVoiceDetached(Vuvazi::IVoice* voice) override;
        void updateModulations() override;
        /** Splits, runs every band through its processor (or silences it while another band is
            soloed), sums and mixes by "Dry/Wet"; never ends by itself. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;

        /** Per band, the running voice of its processor (null while it has none). */
        ReruPlugin::ReruVoice* bandVoices[maxBands] = {nullptr, nullptr, nullptr, nullptr};
        /** 0: no solo; 1..N: the band heard alone; above N: every band silent. */
        std::int32_t soloedBand = 0;

    protected:
        BandSplitEffect* getBandSplit() const;
        /** Recomputes what changed in the split since the last block; nothing by default. */
        virtual void applyPendingSplit() {}
        /** Writes band b's left and right split signals to bands[2b], bands[2b + 1], n samples. */
        virtual void split(const float* left, const float* right, float* const* bands, std::int32_t n) = 0;
        /** Writes dry + (sum of the bands − dry) × wet to the outputs; the decode of the mid/side
            processor replaces it. */
        virtual void mix(const float* left, const float* right, float* const* bands, float* outLeft,
                         float* outRight, std::int32_t n, float wet);

    private:
        void renderPiece(float** inputs, float** outputs, std::int32_t offset, std::int32_t n, float wet);
        void forgetChild(Vuvazi::IVoice* voice);
        bool releasing = false;
    };

    BandSplitEffect(ReruInstrument* owner, const std::string& uid, const BandDescription* bands,
                    std::int32_t numBands);
    ~BandSplitEffect() override;

    std::int32_t getNumBands() const { return numBands; }
    /** The processor of band b (0-based), null outside the bands. */
    ParallelEffectChain* getBandProcessor(std::int32_t band) const;
    const BandDescription& getBand(std::int32_t band) const { return bands[band]; }

    // Module operations forwarded to the band processors.
    void onBeforeDelete() override;
    void start() override;
    void stop() override;
    void onSuspend() override;
    void onResume() override;
    void controlTick() override;
    void setParentLayer(ReruLayer* layer) override;
    void setParentInstrument(ReruInstrument* instrument) override;
    void setProcessingLevel(std::uint8_t level) override;
    void setCollapsed(bool collapsed) override;
    void rebuildVoices(bool notifyAfter, bool restartVoice) override;
    void stopAllVoices(bool soft) override;
    void refreshParameterCache(bool keepBypass) override;
    void processMidiMessage(const std::uint8_t* message) override;
    /** Starts this module's single voice (which takes the band processors' voices as its
        children), then the band processors' own single voices. */
    void triggerMonoVoice();

    /** The module's own program, then each band processor's full state under its band key. */
    void getProgramState(picojson::object& program, bool asState) override;
    /** keepUids true restores the state as it is; false restores a copy under new uids and
        refreshes the parameter caches. Band processors first (a missing or non-object band
        state leaves its band as it was and fails the result), then the module's own state. */
    bool setProgramState(picojson::value& program, bool keepUids) override;

    EffectsStack bandRack;
    /** Two channels per band: 2b left, 2b + 1 right. Sized at start, shared by the voices. */
    Vuvazi::IBlockSizeBuffers bandBuffers;

private:
    bool restore(picojson::value& program, bool keepUids);

    const BandDescription* bands;
    const std::int32_t numBands;
    ParallelEffectChain* bandProcessors[maxBands] = {nullptr, nullptr, nullptr, nullptr};
};
} // namespace Reru
