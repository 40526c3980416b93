#pragma once

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/ButterFilter.h"
#include "modules/filters/ReruFilter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru::ReruButterFilter
{
/** What the 12 and 24 dB Butterworth modules share: "Cutoff", "Rez" and "HP", their texts and
    ranges, the settings and the cutoff mapping. */
class Engine : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t resonanceParameter = 6;
    static constexpr std::int32_t highpassParameter = 7;

    /** "midiTuning", "cutoffOffset" (semitones), "approximateCutoff", "monoInput". */
    class ButterFilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** The construction values first, then each key present. */
        bool readFromJson(picojson::value& value) override;
        /** What a state without settings gets: no MIDI tuning, no offset. */
        void resetToDefaults() override;
        void restoreConstructionValues();

        std::atomic<bool> midiTuning{true};
        std::atomic<float> cutoffOffset{12.0f};
        std::atomic<bool> approximateCutoff{false};
        std::atomic<bool> monoInput{false};
    };

    /** One voice filtering both channels as one two-lane vector with a shared coefficient set;
        the resonance drives a soft clip that follows a 10 ms smoother. */
    template <int Stages> class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** A released note leaves the filter running. */
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void reloadParameters() override;
        void startWithoutParent() override;
        void prepare() override;

        Vuvazi::Dsp::ButterFilter<VSimd<float, 2>, float, Stages> filter;
        bool coefficientsDirty = true;
        float smoothedResonance = 0.0f;
        float smoothingCoefficient = 0.0f;

    private:
        void updateSampleRate(float rate);
        void updateCoefficients();
    };

    Engine(ReruInstrument* owner, const std::string& uid);
    ~Engine() override;

    std::int32_t getNumParameters() override { return numEffectParameters + 3; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    bool isResponseParameter(std::int32_t index) override;

    /** Hz of a normalised cutoff under the current settings. */
    float getCutoffFrequency(float value) const;
    /** 1 with MIDI tuning, else 1.75. */
    float getTuningFactor() const;
    bool isApproximateCutoff() const { return butterSettings.approximateCutoff.load(); }
    bool isMonoInput() const { return butterSettings.monoInput.load(); }

    ButterFilterSettings butterSettings;

protected:
    /** The impulse response of Stages sections at the module's values (unsmoothed drive). */
    void computeImpulseResponseOf(int stages, std::vector<float>& out);
};

/** "Butter -12dB": one section. */
class ButterFilter12 : public Engine
{
public:
    using Engine::Engine;
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override { computeImpulseResponseOf(1, out); }
};

/** "Butter -24dB": two identical sections in series. */
class ButterFilter24 : public Engine
{
public:
    using Engine::Engine;
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override { computeImpulseResponseOf(2, out); }
};
} // namespace Reru::ReruButterFilter
