/*
 * Declares an effect that measures its input rather than shaping it. Normalised parameter values
 * are mapped to milliseconds by attackMs and releaseMs, which serve both the voice's setParameter
 * and the displayed text, so a change to either mapping moves both together. The settings belong
 * to the effect and are shared by its voices, while the envelope and the coefficients belong to
 * each voice.
 */
#pragma once

#include "engine/modules/ReruEffect.h"
#include "modules/effects/ReruKmodSource.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@ENVFL": follows the amplitude envelope of the chosen signal with separate attack and
    release times after a pre-gain, and publishes it as "Env". The audio passes untouched. */
class EnvelopeFollowerEffect : public ReruEffect, public ReruKmodSource
{
public:
    // These indexes follow the base's own parameters, and getParameterName lists its names in the
    // same order.
    static constexpr std::int32_t attackParameter = 5;
    static constexpr std::int32_t releaseParameter = 6;
    static constexpr std::int32_t preGainParameter = 7;

    class EnvelopeFollowerSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** 0 left, 1 right, 2 both; anything else measures nothing. */
        std::int32_t sourceSelection = 0;
        // Times in milliseconds at the parameter values 0 and 1.
        float minAttack = 0.0f, maxAttack = 150.0f;
        float minRelease = 10.0f, maxRelease = 300.0f;
        // Decibels at "Pre-Gain" 1; the value 0 is 0 dB whatever the limit.
        float maxGain = 24.0f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** The voice's start: the envelope and "Env" restart from 0. */
        void prepare() override;

        // Smoothing coefficients per sample: 0 would jump to the input at once, values near 1
        // follow slowly. These starting values hold until setParameter replaces them.
        float attack = 0.98449641f;
        float release = 0.98449641f;
        // Carried from one block to the next, so the result does not depend on how the audio is
        // cut into blocks.
        float envelope = 0.0f;
        // A linear factor, already converted from decibels.
        float preGain = 1.0f;
    };

    EnvelopeFollowerEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 3; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    // Linear between the two ends: 0.5 with the default settings gives 75 ms.
    float attackMs(float v) const
    {
        return followerSettings.minAttack + (followerSettings.maxAttack - followerSettings.minAttack) * v;
    }
    // As attackMs; 0.5 with the default settings gives 10 + 290 * 0.5 = 155 ms.
    float releaseMs(float v) const
    {
        return followerSettings.minRelease + (followerSettings.maxRelease - followerSettings.minRelease) * v;
    }

    EnvelopeFollowerSettings followerSettings;
};
} // namespace Reru
