#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/dsp/MultibandEQ.h"
#include "framework/dsp/VSimd.h"
#include "modules/effects/CoefficientGlide.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
/** "@MBEQ": a parametric equaliser of up to 13 bands in series, each one second-order section of
    seven types with frequency, gain, Q, type and on/off; the settings hold each band's ranges,
    the band count and three switches (fast design, two-lane sections, left input only). It offers
    its magnitude response to the editor. "Dry/Wet" mixes without smoothing. */
class MultiBandsEqEffect : public ReruEffect, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t maxBands = 13;
    static constexpr std::int32_t firstBandParameter = 5;
    static constexpr std::int32_t parametersPerBand = 5;

    enum BandField : std::int32_t
    {
        frequencyField = 0,
        gainField = 1,
        qField = 2,
        typeField = 3,
        enabledField = 4,
    };

    /** One band's ranges and the gain curve through its three gain points. */
    struct BandRange
    {
        float minFreq = 25.0f;
        float maxFreq = 12000.0f;
        float minQ = 0.1f;
        float maxQ = 10.0f;
        float minGain = -48.0f;
        float centerGain = 0.0f;
        float maxGain = 12.0f;
        float a = -72.0f;
        float b = 132.0f;
        float c = -48.0f;

        /** The parabola through (0, minGain), (0.5, centerGain), (1, maxGain). */
        void deriveCurve();
        float frequencyOf(float v) const;
        float gainOf(float v) const { return a * v * v + b * v + c; }
        float qOf(float v) const { return minQ + (maxQ - minQ) * (v * v * v * v); }
        /** The lowest and highest gain of the curve on 0..1. */
        std::pair<float, float> gainRange() const;
        float normalizedFrequency(float hz) const;
        float normalizedGain(float decibels) const;
        float normalizedQ(float value) const;
    };

    class MultiBandsEqSettings : public ReruPlugin::Settings
    {
    public:
        MultiBandsEqSettings() : bands(5) {}
        void writeToJson(picojson::value& value) override;
        /** "numBands" is held to 1..13. */
        bool readFromJson(picojson::value& value) override;
        /** Keeps the band ranges; the switches go back to off. */
        void resetToDefaults() override;

        std::vector<BandRange> bands;
        std::int64_t accuracy = 0;
        std::int64_t numBands = 5;
        bool vectorProcessing = false;
        bool monoInput = false;
    };

    /** The band of a parameter index (0 for the first band), and which of its five it is. */
    static std::int32_t bandOf(std::int32_t index)
    {
        return (index - firstBandParameter) / parametersPerBand;
    }
    static std::int32_t fieldOf(std::int32_t index)
    {
        return (index - firstBandParameter) % parametersPerBand;
    }
    static std::int32_t parameterOf(std::int32_t band, std::int32_t field)
    {
        return firstBandParameter + parametersPerBand * band + field;
    }
    /** The section type of a normalised value (0 to 6; 7, off, far above 1). */
    static std::int32_t typeOf(float v) { return static_cast<std::int32_t>(v * 6.0f + 0.5f); }

    /** The voice of one container kind: "Vector" runs both channels as a two-lane vector. */
    template <bool Vector, class EQ> class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** Every section at the module's rate, their states cleared, every band to design. */
        void prepare() override;

        std::uint32_t enabledMask = 0;
        std::atomic<std::uint64_t> changedMask{0};
        EQ eq;

    private:
        void designChangedBands();
        /** Moves every gliding band one step on and redesigns it. */
        void stepGlides();
        void designBand(std::int32_t band);

        /** Per band, its frequency, gain and Q settings (normalised) glide to new values: a
            jump of a section's coefficients clicks. Bands whose glide is under way. */
        CoefficientGlide glides[maxBands][3];
        std::uint32_t glidingMask = 0;
        /** Frames the voice runs at a time through its work rows. */
        static constexpr std::int32_t workFrames = 256;
        float work[2][workFrames] = {};
    };
    using VectorVoice = Voice<true, Vuvazi::Dsp::MultibandEQ<float, Vuvazi::VSimd<float, 2>>>;
    using ChannelVoice = Voice<false, Vuvazi::Dsp::MultibandEQ<float, float>>;

    MultiBandsEqEffect(ReruInstrument* owner, const std::string& uid);

    /** Thirteen full bands and four parameters of a fourteenth that never sounds. */
    std::int32_t getNumParameters() override { return 74; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    /** Typed values are first held to the parameter's range. */
    float normalizeParameterValue(std::int32_t index, float value) override;
    /** Band parameters raise the data version. */
    void setParameter(std::int32_t index, float value) override;
    /** A new band count rebuilds the voices, whatever the flag. */
    bool setProgramState(picojson::value& program, bool asState) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int index) override { return getName(); }
    /** The bands' response over numPoints points at 44100 Hz. It refers to the module: its
        display releases it before the module goes. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;

    /** The ranges of a band: the settings' record, the default one beyond the list. */
    const BandRange& rangeOf(std::int32_t band) const;

    MultiBandsEqSettings eqSettings;
};
} // namespace Reru
