#pragma once

#include "modules/filters/SimpleFilter.h"

namespace Reru
{
/** c ≈ cos(2 pi w) of the cutoff value by the folded cubic sine; w from note 127·v ×1.75,
    above 0.499 taken as 0.499. */
float twoPoleCosineTerm(float normalisedCutoff);

/** The pole (or zero) pair state both modules share: delayed values of both channels, the
    radius r, the cosine term c, b1 = 2·c·r and b2 = r². */
struct PolePairState
{
    VSimd<float, 2> d1, d2;
    float r = 0.0f;
    float c = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;

    void update()
    {
        b2 = r * r;
        b1 = (c * r) * 2.0f;
    }
};

/** "2-Poles LP": a two-pole resonator, input scaled by 1 - r², a cubic soft clip inside the
    feedback loop. Parameter 6 sets the radius r = (2 - v)·v. */
class TwoPolesLowpassEffect : public SimpleFilter
{
public:
    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void prepare() override { pair.d1 = pair.d2 = VSimd<float, 2>(); }

        PolePairState pair;
    };

    /** 1 above 1.5, -1 below -1.5, else (s·(-4/27)·s + 1)·s. */
    static float clip(float s)
    {
        // Selects rather than branches, so the loop needs no jump per sample.
        const float cubic = (s * -0.14814815f * s + 1.0f) * s;
        const float high = s > 1.5f ? 1.0f : cubic;
        return s < -1.5f ? -1.0f : high;
    }

    using SimpleFilter::SimpleFilter;
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

/** "2-Zeroes HP": the matching two-zero section, zeros at the cutoff angle and radius r = v. */
class TwoZeroesHighpassEffect : public SimpleFilter
{
public:
    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void prepare() override { pair.d1 = pair.d2 = VSimd<float, 2>(); }

        PolePairState pair;
    };

    using SimpleFilter::SimpleFilter;
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void computeImpulseResponse(std::vector<float>& out) override;
};
} // namespace Reru
