#pragma once

#include "modules/filters/SimpleFilter.h"

#include <atomic>

namespace Reru
{
/** "RC multi (fast)": an RC smoother in lowpass, highpass and bandpass modes whose coefficient
    is a cubic of the normalised cutoff, with an optional glide of cutoff changes and an
    optional mono input. */
class OneZeroLowpassEffect : public SimpleFilter
{
public:
    /** "monoInput" and "cutoffSmoothingTimeMs". */
    class OneZeroLowpassSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** A negative glide time reads as 0: a glide must converge. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<bool> monoInput{false};
        std::atomic<float> cutoffSmoothingTimeMs{0.0f};
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void startWithoutParent() override;
        void prepare() override;
        void settingsChanged() override { prepare(); }
        /** Ends any glide at the target, with the glide pole of the current settings. */
        void snap();

        float a = 0.52925f;
        VSimd<float, 2> x1, lp, hp;
        float k = 0.0f;
        float current = 0.0f;
        float target = 0.0f;
        float step = 1e-6f;
        bool settled = true;
        std::int32_t mode = 0;

    private:
        template <bool Mono, bool Glide, int Mode>
        void renderBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                         float wet);
    };

    /** ((1.448·w - 3.482)·w + 2.897)·w. */
    static float coefficient(float w) { return ((1.448f * w - 3.482f) * w + 2.897f) * w; }
    /** The mode of a value: 0 LowPass, 1 HiPass, 2 Bandpass. */
    static std::int32_t modeOf(float value);

    OneZeroLowpassEffect(ReruInstrument* owner, const std::string& uid);
    ~OneZeroLowpassEffect() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void computeImpulseResponse(std::vector<float>& out) override;

    /** The normalised cutoff of a value. */
    float normalisedCutoff(float value) const;

    OneZeroLowpassSettings rcSettings;
};
} // namespace Reru
