#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Reru
{
/** "lInterp": looks its "Input" up on a curve through up to 16 evenly spaced heights
    ("Level1".."Level16"), straight between points or smooth (Catmull-Rom, with the ends repeated
    or reflected). */
class ReruCurveInterpolator : public ReruModulator
{
public:
    static constexpr std::int32_t inputParameter = 7;
    static constexpr std::int32_t firstLevelParameter = 8;
    static constexpr std::int32_t numLevels = 16;

    class ReruCurveInterpolatorSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::int64_t interpolationMode = 0;
        std::int64_t npts = 16;
        bool dt = false;
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        using ReruModulator::ModulatorVoice::ModulatorVoice;

        void computeOutput() override;
        float getOutput(std::int32_t) override { return output; }

        float output = 0.0f;
    };

    ReruCurveInterpolator(ReruInstrument* owner, const std::string& uid);
    ~ReruCurveInterpolator() override;

    std::int32_t getNumParameters() override { return firstLevelParameter + numLevels; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The curve at x through the heights levels[8 + k] (count values in all; a missing height
        reads 0). npts is held to 2..16 and x to 0..1. */
    float interpolate(const float* levels, std::size_t count, float x) const;

    ReruCurveInterpolatorSettings interpolatorSettings;
};
} // namespace Reru
