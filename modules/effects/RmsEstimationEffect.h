#pragma once

#include "engine/modules/ReruEffect.h"
#include "modules/effects/ReruKmodSource.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@RMSEST": keeps a running mean square of the chosen signal and publishes its root as "RMS"
    (at most 1). A single chosen channel counts twice. The audio passes untouched. */
class RmsEstimationEffect : public ReruEffect, public ReruKmodSource
{
public:
    static constexpr std::int32_t windowParameter = 5;

    class RmsEstimationSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** 0 left, 1 right, 2 both; anything else measures nothing. */
        std::int32_t sourceSelection = 0;
        float minWindow = 1.0f, maxWindow = 10.0f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** The voice's start: the mean square restarts. */
        void prepare() override { meanSquare = 1e-25f; }

        float window = 0.99546486f;
        float meanSquare = 1e-25f;
    };

    RmsEstimationEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    float windowMs(float v) const
    {
        return rmsSettings.minWindow + (rmsSettings.maxWindow - rmsSettings.minWindow) * v;
    }

    RmsEstimationSettings rmsSettings;
};
} // namespace Reru
