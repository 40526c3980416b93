#pragma once

#include "engine/modules/ReruVoice.h"
#include "modules/filters/ReruFilter.h"
#include "modules/filters/dsp/Dezipper.h"
#include "modules/filters/dsp/XPanderFilter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** The core of one of the 18 voice classes: N sub-steps, cutoff approximation A, model B. */
template <int N, int A, int B> using XPanderCore = Vuvazi::Dsp::XPanderFilter<N, A, B, VSimd<float, 2>>;

/** "XPander Filter": the oversampled four-stage ladder whose output mixes its taps in one of 12
    modes, with a morph towards a second mode, and gliding cutoff, resonance, morph and
    "Dry/Wet". The settings choose the voice class once, when the voices are built. */
class XPanderFilterEffect : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t rezParameter = 6;
    static constexpr std::int32_t modeParameter = 7;
    static constexpr std::int32_t secondModeParameter = 8;
    static constexpr std::int32_t morphParameter = 9;
    static constexpr float maxCutoffHz = 18000.0f;

    class ReruXPanderFilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** The defaults first, then each key present with the kind written; the older boolean
            "cutoffApproximation" stands in for "cutoffApproximationMode"; a negative smoothing
            time reads as 0; an oversample of 2 or more is stored as 2. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<std::int64_t> cutoffApproximationMode{0};
        std::atomic<float> cutoffSmoothingTimeMs{50.0f};
        std::atomic<float> rezSmoothingTimeMs{20.0f};
        std::atomic<float> morphSmoothingTimeMs{20.0f};
        std::atomic<float> dryWetSmoothingTimeMs{20.0f};
        /** 0 or 1: two sub-steps, 2: four; a negative value builds no voices. */
        std::atomic<std::int64_t> oversample{1};
        std::atomic<std::int64_t> distortionModel{0};
    };

    /** One voice over one core. Each block runs the routine that steps only what still glides;
        once everything has settled, processSettled costs only the filter itself. */
    template <class Core>
    class alignas(32) Voice : public ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>
    {
    public:
        using Base = ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>;
        using Mode = Vuvazi::Dsp::XPanderMode;

        explicit Voice(Vuvazi::InternalSynth* synth);

        std::int32_t getNumChannels() override { return 2; }
        /** Always true: the filter never ends a note. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** Smoothing times from the settings, "Dry/Wet" settled at the voice's value. */
        void settingsChanged() override;
        void startWithoutParent() override;
        /** A silent core and every glide at its target; a pending mode change stays pending. */
        void prepare() override;

        /** The current mix: mode A + (mode B - mode A) morph. */
        void morphModes(float amount) { mix = Vuvazi::Dsp::morphXPanderModes(*modeA, *modeB, amount); }
        /** Cutoff, resonance and morph at their targets with the coefficients that follow, and
            "Dry/Wet" settled at the voice's value with its smoothing time. */
        void snapToTargets();

        // The block routines, named after what they step per sample; each processes samples
        // index .. index + count - 1 of both channels.
        void processFilterMorphDryWet(float** inputs, float** outputs, std::int32_t index,
                                      std::int32_t count);
        void processFilterMorph(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void processFilterDryWet(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void processFilter(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void processMorphDryWet(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void processMorph(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void processSettled(float** inputs, float** outputs, std::int32_t index, std::int32_t count);

        Core filter;
        bool modeChanged = false;
        Mode mix{};
        const Mode* modeA = &Vuvazi::Dsp::kXPanderModes[0];
        const Mode* modeB = &Vuvazi::Dsp::kXPanderModes[0];
        /** Normalised cutoff: Hz over the processing rate, at most 0.49. */
        Vuvazi::Dsp::Dezipper cutoff;
        Vuvazi::Dsp::Dezipper rez;
        Vuvazi::Dsp::Dezipper morph;

    private:
        template <bool StepFilter, bool StepMorph, bool StepDryWet>
        void processBlock(float** inputs, float** outputs, std::int32_t index, std::int32_t count);
        void applyPendingModeChange();
    };

    /** The normalised mode value's name, "LP1" .. "Phaser". */
    static const char* modeName(float value);
    /** Hz of a normalised cutoff: note 134 v of the default scale, at most 18000. */
    static float cutoffFrequency(float value);

    XPanderFilterEffect(ReruInstrument* owner, const std::string& uid);
    ~XPanderFilterEffect() override;

    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumParameters() override { return numEffectParameters + 5; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** The class of the settings' oversampling, approximation and model; none for a negative
        oversampling. */
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** One un-oversampled ladder (tangent gain, model 0, nu at most 0.499) at the module's
        current values, whatever the settings. */
    void computeImpulseResponse(std::vector<float>& out) override;
    bool isResponseParameter(std::int32_t index) override;

    std::int32_t getCutoffApproximationMode() const
    {
        return static_cast<std::int32_t>(xpanderSettings.cutoffApproximationMode.load());
    }
    float getCutoffSmoothingTimeMs() const { return xpanderSettings.cutoffSmoothingTimeMs.load(); }
    float getRezSmoothingTimeMs() const { return xpanderSettings.rezSmoothingTimeMs.load(); }
    float getMorphSmoothingTimeMs() const { return xpanderSettings.morphSmoothingTimeMs.load(); }
    float getDryWetSmoothingTimeMs() const { return xpanderSettings.dryWetSmoothingTimeMs.load(); }

    ReruXPanderFilterSettings xpanderSettings;
};

extern template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 2>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 2>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 2>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 0>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 1>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 2>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 2>>;
extern template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 2>>;
} // namespace Reru
