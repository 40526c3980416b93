#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@SMO": follows its "Amount" through a one-pole low-pass stepped once per control tick;
    "Time" sets how slowly. A glide ends exactly on its target once within 0.2 % of the distance
    it started from. */
class ReruSmoother : public ReruModulator
{
public:
    static constexpr std::int32_t timeParameter = 7;
    static constexpr std::int32_t amountParameter = 8;

    class SmootherSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minDelayTime = 1.0f;
        float maxDelayTime = 1000.0f;
        bool displayFromTarget = false;
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        void setParameter(std::int32_t index, float value) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void computeOutput() override;
        float getOutput(std::int32_t) override { return output; }

        float a = 0.0f;
        float y = 0.0f;
        float x = 0.0f;
        float threshold = 0.000001f;
        bool settled = true;
        float output = 0.0f;
    };

    ReruSmoother(ReruInstrument* owner, const std::string& uid);
    ~ReruSmoother() override;

    std::int32_t getNumParameters() override { return 9; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t) override { return false; }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** Milliseconds of a "Time" value, never below 0. */
    float timeOf(float value) const;
    /** The coefficient of a time in milliseconds at the module's control rate; 0 for 0 ms. */
    float coefficientOf(float milliseconds) const;
    /** Refreshes the coefficient used when the settings give Time a single value. */
    void refreshFixedCoefficient();

    SmootherSettings smootherSettings;
    float fixedCoefficient = 0.0f;
};
} // namespace Reru
