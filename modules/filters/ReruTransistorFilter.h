#pragma once

#include "engine/modules/ReruVoice.h"
#include "modules/filters/ReruFilter.h"
#include "modules/filters/dsp/TransistorFilter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru::ReruTransistorFilter
{
/** "Transistor": the four-stage transistor-ladder lowpass with its solved, soft-clipped
    feedback. Its warp is pi/2 times the normalised cutoff, so it sounds an octave below the
    cutoff it displays. */
class Engine : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t rezParameter = 6;

    /** "midiTuning" and "cutoffOffset". */
    class TransistorFilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** MIDI tuning and offset 12 first, then each key present. */
        bool readFromJson(picojson::value& value) override;
        /** What a state without settings gets: no MIDI tuning, no offset. */
        void resetToDefaults() override;

        std::atomic<bool> midiTuning{true};
        std::atomic<float> cutoffOffset{12.0f};
    };

    /** Both channels run as the lanes of one vector; coefficients follow "Cutoff" and "Rez" at
        the start of the render after a change. */
    class alignas(32) Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}

        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void prepare() override;

        Vuvazi::Dsp::TransistorFilter<float> filter;
        bool cutoffDirty = true;
        bool resonanceDirty = true;
    };

    Engine(ReruInstrument* owner, const std::string& uid);
    ~Engine() override;

    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** The ladder's response to 1, then 0, with every non-linear part and the output gain. */
    void computeImpulseResponse(std::vector<float>& out) override;
    bool isResponseParameter(std::int32_t index) override;

    /** Hz of a normalised cutoff: note 127 v + "cutoffOffset" of the default scale, times M. */
    float getCutoffFrequency(float value) const;
    /** M: 1 with MIDI tuning, else 1.75. */
    float getCutoffMultiplier() const;

    TransistorFilterSettings transistorSettings;
};
} // namespace Reru::ReruTransistorFilter
