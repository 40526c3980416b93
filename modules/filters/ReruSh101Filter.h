#pragma once

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/Sh101Filter.h"
#include "modules/filters/ReruFilter.h"
#include "modules/filters/dsp/Dezipper.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru::Filter
{
/** "SH101 Filter": a resonant four-pole low-pass from two state-variable stages with softly
    saturated feedback, noise in proportion to the resonance and a cross-fade from the two-pole
    to the four-pole output, at one, two or four core steps per sample. */
class ReruSh101Filter : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t rezParameter = 6;
    static constexpr std::int32_t twelveDbParameter = 7;

    class ReruSh101FilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** The defaults first, then each key present; a negative smoothing time reads as 0. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<std::int64_t> oversample{1};
        std::atomic<bool> cutoffApproximation{true};
        std::atomic<float> cutoffOffset{12.0f};
        std::atomic<float> cutoffSmoothingTimeMs{50.0f};
        std::atomic<float> rezSmoothingTimeMs{20.0f};
        std::atomic<float> xfadeSmoothingTimeMs{20.0f};
    };

    /** The voice over one of the six cores; both channels run as the lanes of one vector. */
    template <class Core> class alignas(32) Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}

        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void startWithoutParent() override;
        void prepare() override;
        void settingsChanged() override { prepare(); }
        /** Smoothing times from the settings, every glide ended at its target, coefficients from
            the targets; the filter states stay. */
        void restartSmoothing();

        Vuvazi::Dsp::Dezipper cutoff;
        Vuvazi::Dsp::Dezipper resonance;
        Vuvazi::Dsp::Dezipper crossfade;
        Core filter;

    private:
        template <bool Glide>
        void renderBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                         float mix);
    };

    ReruSh101Filter(ReruInstrument* owner, const std::string& uid);
    ~ReruSh101Filter() override;

    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumParameters() override { return numEffectParameters + 3; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** Two exact core steps per sample on an impulse of 2.65, scaled back by 1/2.65, with the raw
        "Rez" (down to k = 0), whatever the settings. */
    void computeImpulseResponse(std::vector<float>& out) override;
    bool isResponseParameter(std::int32_t index) override;

    /** Hz of a normalised cutoff: note 127 v + "cutoffOffset" of the default scale. */
    float getCutoffFrequency(float value) const;

    ReruSh101FilterSettings sh101Settings;
};

using Sh101Lanes = VSimd<float, 2>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 1, true>>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 1, false>>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 2, true>>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 2, false>>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 4, true>>;
extern template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 4, false>>;
} // namespace Reru::Filter
