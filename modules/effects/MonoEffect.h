#pragma once

#include "engine/modules/ReruEffect.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@Mono": one of seven channel arrangements (either side on both, the sum or the difference at
    two levels, or the sides swapped), blended with the untouched input by "Dry/Wet". */
class MonoEffect : public ReruEffect
{
public:
    static constexpr std::int32_t modeParameter = 5;
    static constexpr std::int32_t numModes = 7;

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;

        std::int32_t mode = 0;
    };

    /** The mode of a normalised value. */
    static std::int32_t modeOf(float v) { return static_cast<std::int32_t>(v * 6.0f + 0.5f); }

    using ReruEffect::ReruEffect;

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
};
} // namespace Reru
