#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "nDifferentiator": compares its "Value" once per control tick with the previous tick's and
    offers "Trend" (1 after a rise, 0 after a fall) and "Delta" (the change times
    1 + 999 x "Boost", clamped to -1..1 and mapped onto 0..1, 0.5 for no change). */
class ReruValueDifferentiator : public ReruModulator
{
public:
    static constexpr std::int32_t valueParameter = 7;
    static constexpr std::int32_t boostParameter = 8;

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;

        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void computeOutput() override;
        float getOutput(std::int32_t index) override { return index == 0 ? trend : delta; }

        // At rest, and reporting 0, until the first note-on and tick.
        float previous = 0.0f;
        float trend = 0.0f;
        float delta = 0.0f;

    private:
        float value(std::int32_t index) const;
    };

    using ReruModulator::ReruModulator;

    std::int32_t getNumParameters() override { return 9; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return 2; }
    std::string getDefaultOutputName(std::int32_t index) override;
};

/** "nVPulse": each new "Value" that reaches a voice becomes its output until the voice's next
    render pass, which sets it back to 0; the same value arriving twice in between cancels. */
class ReruValuePulse : public ReruModulator
{
public:
    static constexpr std::int32_t valueParameter = 7;

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;

        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        float getOutput(std::int32_t) override { return output; }

        float output = 0.0f;
    };

    using ReruModulator::ReruModulator;

    std::int32_t getNumParameters() override { return 8; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
};
} // namespace Reru
