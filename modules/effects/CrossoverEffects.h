#pragma once

#include "framework/dsp/ButterFilter.h"
#include "modules/effects/BandSplitEffect.h"
#include "modules/effects/CoefficientGlide.h"
#include "modules/effects/QuadPoleSplit.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** The crossovers' shared display: a split parameter's frequency as "3550 Hz" or "7.00 kHz",
    and the soloed band's text, its index held within the N + 1 texts. */
std::string formatCrossoverFrequency(float hz);
/** The integer part of value × bands + 0.5 as the voices take it: a value that is not a number
    or lies far outside 0..1 gives bands + 1, which silences every band. */
std::int32_t soloedBandIndex(float value, std::int32_t bands);

/** "@Crossover2": one quad-pole split at "Frequency" into a low and a high band. */
class Crossover2BandsEffect : public BandSplitEffect
{
public:
    static constexpr std::int32_t frequencyParameter = 5;
    static constexpr std::int32_t soloParameter = 6;

    class CrossoverSettings : public ReruPlugin::Settings
    {
    public:
        CrossoverSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minFreq = 100.0f;
        float maxFreq = 7000.0f;
        std::int64_t precision = 0;
    };

    class Voice : public BandSplitEffect::Voice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : BandSplitEffect::Voice(synth) {}
        void setParameter(std::int32_t index, float value) override;
        void reloadParameters() override;
        /** Clears the histories; the next split frequency is designed at once. */
        void prepare() override;

        QuadPoleSplit splitter;
        /** A new frequency reaches the split over a short glide, never in one jump. */
        CoefficientGlide glide;
        bool splitDirty = false;

    protected:
        void applyPendingSplit() override;
        void split(const float* left, const float* right, float* const* bands, std::int32_t n) override;
    };

    Crossover2BandsEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return 7; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    CrossoverSettings crossoverSettings;
};

/** "@Crossover": fourth-order Linkwitz-Riley splits at "Low" and "Hi" into three bands; the low
    band passes the high split's allpass, so the three bands sum flat. */
class Crossover3BandsEffect : public BandSplitEffect
{
public:
    static constexpr std::int32_t lowParameter = 5;
    static constexpr std::int32_t highParameter = 6;
    static constexpr std::int32_t soloParameter = 7;

    class CrossoverSettings : public ReruPlugin::Settings
    {
    public:
        CrossoverSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minLow = 100.0f;
        float maxLow = 2000.0f;
        float minHigh = 2500.0f;
        float maxHigh = 5000.0f;
        bool approximateCutoff = false;
    };

    class Voice : public BandSplitEffect::Voice
    {
    public:
        using Unit = Vuvazi::Dsp::ButterFilter<float, float, 2>;

        explicit Voice(Vuvazi::InternalSynth* synth);
        void setParameter(std::int32_t index, float value) override;
        void reloadParameters() override;
        void prepare() override;

        /** 0, 1: the low split (highpass, lowpass); 2, 3: the high split; 4, 5: the high split's
            pair that makes the low band's allpass. Even units are highpass units. */
        Unit units[6];
        /** The low and high splits' cutoffs (fractions of the rate) glide to a new value. */
        CoefficientGlide lowGlide, highGlide;
        bool lowDirty = false;
        bool highDirty = false;

    protected:
        void applyPendingSplit() override;
        void split(const float* left, const float* right, float* const* bands, std::int32_t n) override;

    private:
        void designSplit(const CoefficientGlide& glide, std::int32_t first, std::int32_t last);
        void splitPiece(const float* left, const float* right, float* const* bands, std::int32_t at,
                        std::int32_t n);
    };

    Crossover3BandsEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return 8; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    CrossoverSettings crossoverSettings;
};

/** "@Crossover4": a tree of three quad-pole splits: "Mid" first, then "Low" on its low output and
    "Hi" on its high output, into four bands. */
class Crossover4BandsEffect : public BandSplitEffect
{
public:
    static constexpr std::int32_t lowParameter = 5;
    static constexpr std::int32_t midParameter = 6;
    static constexpr std::int32_t highParameter = 7;
    static constexpr std::int32_t soloParameter = 8;

    class CrossoverSettings : public ReruPlugin::Settings
    {
    public:
        CrossoverSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minLowFreq = 20.0f;
        float maxLowFreq = 500.0f;
        float minMidFreq = 700.0f;
        float maxMidFreq = 3500.0f;
        float minHiFreq = 4000.0f;
        float maxHiFreq = 8000.0f;
        std::int64_t precision = 0;
    };

    class Voice : public BandSplitEffect::Voice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : BandSplitEffect::Voice(synth) {}
        void setParameter(std::int32_t index, float value) override;
        void reloadParameters() override;
        void prepare() override;

        QuadPoleSplit splitM; // "Mid"
        QuadPoleSplit splitA; // "Low"
        QuadPoleSplit splitB; // "Hi"
        CoefficientGlide glideM, glideA, glideB;
        bool lowDirty = false;
        bool midDirty = false;
        bool highDirty = false;

    protected:
        void applyPendingSplit() override;
        void split(const float* left, const float* right, float* const* bands, std::int32_t n) override;

    private:
        void splitPiece(const float* left, const float* right, float* const* bands, std::int32_t at,
                        std::int32_t n);
    };

    Crossover4BandsEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return 9; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    CrossoverSettings crossoverSettings;
};
} // namespace Reru
