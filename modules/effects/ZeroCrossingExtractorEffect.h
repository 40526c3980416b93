#pragma once

#include "engine/modules/ReruEffect.h"
#include "modules/effects/ReruKmodSource.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@ZCEXT": publishes the sign of the chosen signal once per render call, from the call's first
    frame: "ZeroCrossings" is 1 above 0, else 0. The audio passes untouched. */
class ZeroCrossingExtractorEffect : public ReruEffect, public ReruKmodSource
{
public:
    class ZeroCrossingExtractorSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override { sourceSelection = 0; }

        /** 0 left, 1 right, 2 their sum; anything else measures nothing. */
        std::int32_t sourceSelection = 0;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    };

    ZeroCrossingExtractorEffect(ReruInstrument* owner, const std::string& uid);

    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    ZeroCrossingExtractorSettings zeroCrossingSettings;
};
} // namespace Reru
