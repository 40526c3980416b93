#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/dsp/SmoothedValue.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
/** "@SoftClipper": multiplies the signal by a drive gain of 1 to 6.74 that glides over
    "driveSmoothingTimeMs", and bends it through a cubic that reaches +-1 at +-1.5 with zero
    slope and stays there; "Dry/Wet" mixes without smoothing. It offers the editor its curve. */
class SoftClipperEffect : public ReruEffect, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t driveParameter = 5;

    class SoftClipperSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** A negative time reads as 0: a glide over it would diverge. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override { driveSmoothingTimeMs = 0.0f; }

        float driveSmoothingTimeMs = 0.0f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void settingsChanged() override { prepare(); }
        /** The glide's coefficient from the settings, and the gain at its target. */
        void prepare() override;

        Vuvazi::Dsp::SmoothedValue drive;
    };

    SoftClipperEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** "Drive" raises the data version: the curve changes. */
    void setParameter(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int index) override { return getName(); }
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;

    /** The drive gain of a "Drive" value: 1 + d + d^2/2 + d^3/6 with d = v ln 8, the cubic Taylor
        polynomial of 8^v (6.7401 at 1). */
    static float driveGain(float v)
    {
        const float d = v * 2.0794415f;
        return ((3.0f + d) * d + 6.0f) * (d * 0.16666667f) + 1.0f;
    }
    /** u (1 - 4u^2/27) within +-1.5, +-1 beyond. */
    static float softClip(float u)
    {
        if (u > 1.5f) return 1.0f;
        if (u < -1.5f) return -1.0f;
        return (u * -0.14814815f * u + 1.0f) * u;
    }
    /** The curve at the module's "Drive" over n points from -1. */
    void transferCurve(float* points, int n);

    SoftClipperSettings clipperSettings;
};
} // namespace Reru
