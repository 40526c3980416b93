#pragma once

#include "modules/modulators/ReruMidiModulator.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "nShap": rescales its "Input" through the transfer law; "x2" folds the input into a rise and
    fall first. */
class ReruValueShaper : public ReruMidiModulator
{
public:
    static constexpr std::int32_t inputParameter = 10;
    static constexpr std::int32_t foldParameter = 11;

    class ValueShaperSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override { displayTarget = false; }

        bool displayTarget = false;
    };

    class Voice : public ReruMidiModulator::Voice
    {
    public:
        using ReruMidiModulator::Voice::Voice;

        /** "Input" (folded when the voice's "x2" is on) sets the output; "Min", "Max" or
            "Shape" recompute it from the stored input. */
        void setParameter(std::int32_t index, float value) override;
    };

    ReruValueShaper(ReruInstrument* owner, const std::string& uid);
    ~ReruValueShaper() override;

    std::int32_t getNumParameters() override { return 12; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    ValueShaperSettings shaperSettings;
};
} // namespace Reru
