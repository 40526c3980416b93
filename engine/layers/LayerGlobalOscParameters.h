#pragma once

#include "engine/layers/ReruLayer.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruOsc.h"
#include "engine/modules/ReruVoice.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** The hidden oscillator of a layer: its "Pitch", "Tune" and "Pitch Shift" act on every
    oscillator of the layer, per note. It makes no sound. */
class ReruLayer::LayerGlobalOscParameters : public ReruOsc
{
public:
    static constexpr std::int32_t numParameters = 11;
    static constexpr const char* uidSuffix = ".oscGlobalParameters";

    /** The voice each layer voice takes at note start. */
    class LayerGlobalOscVoice : public ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        std::int32_t getNumChannels() override { return 2; }
        /** Writes nothing; plays while the key is held or its release waits for the pedal. */
        bool render(float**, float**, std::int32_t, std::int32_t) override
        {
            return held || pendingReleaseVelocity != 0;
        }
        void setParameter(std::int32_t index, float value) override;
        /** Only takes the key: no pitch or level work. */
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            Vuvazi::IVoiceWithFadeout::noteOn(channel, note, velocity);
        }
        void updateFrequency(float) override {}
    };

    LayerGlobalOscParameters(ReruInstrument* instrument, ReruLayer* layer);

    void start() override;
    void stop() override;
    std::string getPluginKey() override { return "@LayerGlobalOscParameters"; }
    std::string getPluginName() override { return "GlobalOsc"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** Keeps the pool it has when a new one would be the same: one that never lent a voice, holds
        no link and has the size and slots a new pool would have. Its voices take nothing from
        the module at construction but their slot count, and every call an idle voice of theirs
        gets (parameters reloaded, preparing, settings, block size) changes nothing in it; a
        preset load asks for many pools in a row. */
    void recreateVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    /** The ranges of "Pitch" and "Pitch Shift" from the layer's settings. */
    void applyRanges();
    bool isControlTickQuiet() override { return oscillatorTicksAreQuiet<LayerGlobalOscVoice>(); }

private:
    bool poolIsAsNew();
    void followLayerUid(const std::string& oldUid, const std::string& newUid);
    ReruLayer* layer;
};
} // namespace Reru
