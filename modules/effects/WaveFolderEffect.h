#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/dsp/Decimator5.h"
#include "framework/dsp/Oversampler.h"
#include "framework/dsp/SmoothedValue.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
/** "@WaveFolder": amplifies the signal by 1 to 1 + "maxFrequency" ("Scale") and folds it back
    into -1..1 with a triangle, optionally rounded by a cubic ("Smooth"), so that a signal driven
    past full scale turns back and gains upper partials. A gain compensation faded in with
    "Scale" can lower the output as the folding grows. "Scale" and "Dry/Wet" glide; the fold can
    run at eight times the rate. It offers the editor one folded sine period. */
class WaveFolderEffect : public ReruEffect, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t scaleParameter = 5;
    static constexpr std::int32_t smoothParameter = 6;

    class WaveFolderSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** Negative glide times read as 0: a glide over them would diverge. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float maxFrequency = 15.0f;
        float dryWetDezipperTime = 50.0f;
        float scaleDezipperTime = 50.0f;
        /** The factor of dynamicGainCompensationDB (0 below -96 dB); not stored. */
        float dynamicGainCompensation = 1.0f;
        float dynamicGainCompensationDB = 0.0f;
        bool oversample = false;
    };

    /** Eight times the rate, one channel on single floats. */
    using Decimator = Vuvazi::Dsp::Decimator5<float>;
    using Chain = Vuvazi::OversampleCombiner<
        Vuvazi::OversampleCombiner<Vuvazi::Oversample2X<float, Decimator>, float, Decimator>, float,
        Decimator>;

    class Voice : public ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : VoiceWithDryWetDezipper(synth) {}
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** New glide coefficients, both values at their targets; the 8x chain keeps its state. */
        void settingsChanged() override;
        /** Clears the 8x chain, then as settingsChanged. */
        void prepare() override;

        Vuvazi::Dsp::SmoothedValue scale;
        /** Left and right; they keep their registers while the chain is off. */
        Chain chains[2];

    private:
        template <bool smooth, bool oversample>
        void renderWith(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    };

    WaveFolderEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** "Scale" and "Smooth" raise the data version: the picture changes. */
    void setParameter(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int index) override { return getName(); }
    /** One period of a sine-like wave over numPoints points, folded at the module's current
        values; each point is computed when it is read. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;

    /** A triangle of period 4: u within +-1, 2 - u up to 3, u - 4 up to 5, and so on. Inputs
        beyond +-1e9 count as +-1e9, where every fold gives the same value already: an infinite
        one would come out as NaN. */
    static float triangleFold(float u)
    {
        u = u < 1e9f ? u : 1e9f;
        u = u > -1e9f ? u : -1e9f;
        const float v = u * 0.25f + 0.25f;
        // |v| stays below 2.6e8, so a 32-bit integer holds it and its conversion truncates.
        const float r = static_cast<float>(static_cast<std::int32_t>(v + std::copysign(0.49999997f, v)));
        return (std::fabs(v - r) - 0.25f) * 4.0f;
    }
    /** t (3 - t^2) / 2: -1..1 onto itself with zero slope at the ends. */
    static float smoothFold(float t) { return (t * t - 3.0f) * t * -0.5f; }
    /** The picture's point i of n. */
    float wavePoint(std::uint64_t i, std::uint64_t n);

    WaveFolderSettings folderSettings;
};
} // namespace Reru
