#pragma once

#include "engine/modules/ReruVoice.h"
#include "modules/filters/ReruFilter.h"
#include "modules/filters/dsp/Dezipper.h"
#include "modules/filters/dsp/DualSvfWithFeedback.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru::Filter
{
/** "Zeroved Filter": the dual state-variable filter with band-pass feedback, low-, high- or
    band-pass at 12 or 24 dB, at one, two or four core steps per sample, with gliding cutoff and
    resonance. */
class ReruOtaFilter : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t rezParameter = 6;
    static constexpr std::int32_t twelveDbParameter = 7;
    static constexpr std::int32_t modeParameter = 8;

    class ReruOtaFilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** The defaults first, then each key present with the type written; a negative smoothing
            time reads as 0. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<bool> monoInput{false};
        /** 0, 1, 2: one, two, four core steps per sample; anything else builds no voices. */
        std::atomic<std::int64_t> oversample{1};
        std::atomic<bool> cutoffApproximation{true};
        std::atomic<float> cutoffOffset{12.0f};
        std::atomic<float> cutoffSmoothingTimeMs{50.0f};
        std::atomic<float> rezSmoothingTimeMs{20.0f};
    };

    /** The voice over one of the six cores (N steps per sample, polynomial or exact sine). */
    template <class Core> class alignas(32) Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}

        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** A released note leaves the filter running. */
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void startWithoutParent() override;
        void prepare() override;
        void settingsChanged() override { prepare(); }
        /** Smoothing times from the settings, both glides ended at their targets, coefficients
            from the targets; the filter states stay. */
        void restartSmoothing();

        Vuvazi::Dsp::Dezipper cutoff;
        Vuvazi::Dsp::Dezipper resonance;
        Core filter;
        bool monoInput = false;
        bool twelveDb = false;

    private:
        template <bool Mono, int Mode, bool TwelveDb, bool Glide>
        void renderBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                         float wet);
    };

    /** Truncation of 2v + 0.5: 0 LP, 1 HP, 2 BP. */
    static std::int32_t modeOf(float value);

    ReruOtaFilter(ReruInstrument* owner, const std::string& uid);
    ~ReruOtaFilter() override;

    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumParameters() override { return numEffectParameters + 4; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** Four polynomial core steps per sample whatever the settings, the resonance unscaled. */
    void computeImpulseResponse(std::vector<float>& out) override;
    bool isResponseParameter(std::int32_t index) override;

    /** Hz of a normalised cutoff: note 127 v + "cutoffOffset" of the default scale. */
    float getCutoffFrequency(float value) const;
    float getCutoffSmoothingTimeMs() const { return otaSettings.cutoffSmoothingTimeMs.load(); }
    float getRezSmoothingTimeMs() const { return otaSettings.rezSmoothingTimeMs.load(); }
    bool isMonoInput() const { return otaSettings.monoInput.load(); }

    ReruOtaFilterSettings otaSettings;
};

extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 1, true>>;
extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 1, false>>;
extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 2, true>>;
extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 2, false>>;
extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 4, true>>;
extern template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 4, false>>;
} // namespace Reru::Filter
