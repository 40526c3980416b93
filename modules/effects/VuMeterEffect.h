#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/modules/VuMeter.h"
#include "framework/modules/VuMeterProviderInterface.h"
#include "modules/effects/ReruKmodSource.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
/** "@FXVU": a stereo peak meter at any point of a rack. Displays bound to the module by name
    read its provider; it publishes the two channel peaks and their maximum ("Peak L", "Peak R",
    "Peak Mono", linear, within 0..1). It measures only while a display listens. The audio
    passes untouched. */
class VuMeterEffect : public ReruEffect, public Vuvazi::VuMeterProviderInterface, public ReruKmodSource
{
public:
    class VuMeterEffectSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        bool dbMode = false;
        float dbMin = -96.0f;
        float dbMax = 0.0f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** The voice's start clears the meter. */
        void prepare() override;
    };

    VuMeterEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** Hands the settings to the provider, then builds the voices. */
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::VuMeterProvider* getVuMeterProvider() override { return &provider; }

    VuMeterEffectSettings meterSettings;
    Vuvazi::VuMeterProvider provider{2};

private:
    /** "Peak L", "Peak R" and "Peak Mono" among the published values, found once: the voice
        stores into them on every render, and the values never move. */
    std::atomic<float>* peaks[3] = {};
};
} // namespace Reru
