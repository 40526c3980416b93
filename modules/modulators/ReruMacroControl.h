#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "modules/modulators/OutputDisplay.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
/** "lMAC": four controls, each a parameter (7..10) and an output that follows it through its own
    smoother. A control can be a switch (types 1, 2) or bipolar (types 3, 5), show step labels or
    a text borrowed from a link target or another module, and run a script when set above half
    way. In linked mode control 2 follows control 1 while control 0 is on. */
class ReruMacroControl : public ReruModulator
{
public:
    static constexpr std::int32_t numControls = 4;
    static constexpr std::int32_t firstControlParameter = 7;

    class ReruMacroControlSettings : public ReruPlugin::Settings, public OutputDisplaySettings<4>
    {
    public:
        ReruMacroControlSettings() { resetToDefaults(); }

        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** Whether control k has a script, readable from the audio thread. */
        bool hasScript(std::int32_t k) const
        {
            return k >= 0 && k < numControls && scriptPresent[k].load(std::memory_order_acquire);
        }
        /** Sets control k's script text and its flag. */
        void setScript(std::int32_t k, std::string text);

        std::array<std::int64_t, numControls> types{};
        std::array<std::string, numControls> scripts;
        std::array<float, numControls> smoothingMs{};
        bool linkedMode = false;
        bool disconnectKnob2InLinkedMode = true;

    private:
        void refreshScriptFlags();
        std::array<std::atomic<bool>, numControls> scriptPresent{};
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        struct Smoother
        {
            float coefficient = 0.0f;
            float current = 0.0f;
            float target = 0.0f;
            float threshold = 0.000001f;
            bool settled = true;
        };

        explicit Voice(Vuvazi::InternalSynth* synth);

        /** A control write: linked mode first, then the control's glide and script. */
        void setParameter(std::int32_t index, float value) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        /** New coefficients from the settings; every smoother settles on its target. */
        void settingsChanged() override;
        void computeOutput() override;
        float getOutput(std::int32_t index) override;

        std::array<float, numControls> outputs{};
        std::array<Smoother, numControls> smoothers{};
        /** Set once a tick found every smoother settled; cleared by a glide. */
        bool idle = true;

    protected:
        /** Every output is one of the four values: they are read in place. */
        bool hasNonFiniteOutput() override;

    private:
        ReruMacroControl& owner() const { return *static_cast<ReruMacroControl*>(module); }
        void retarget(std::int32_t k, float value);
    };

    ReruMacroControl(ReruInstrument* owner, const std::string& uid);
    ~ReruMacroControl() override;

    std::int32_t getNumParameters() override { return firstControlParameter + numControls; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    void adjustParameterValue(std::int32_t index, float& value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return numControls; }
    std::string getDefaultOutputName(std::int32_t index) override;
    bool hasCustomOutputNames() override { return true; }

    /** Queues control k's script for the message thread when it has one: only this module's
        handle and k travel, through the shell's fixed ring (a full ring drops and counts). The
        message thread reads the text then, and skips a module that has gone. Any thread. */
    void runControlScript(std::int32_t k);
    /** The smoothing coefficient of a time in milliseconds at the module's control rate; 0 for
        0 ms or a negative time. */
    float coefficientOf(float milliseconds);
    /** Replaces the control types by the first four entries and settles every voice, with the
        audio processing held. Message thread. */
    void setControlTypes(const std::vector<std::int32_t>& newTypes);
    /** Per control, the number of step labels minus one, or 100 without labels. */
    std::vector<std::int32_t> getControlSteps() const;

    /** Scripts that could not be queued because the ring was full or the shell had none. */
    std::uint64_t getDroppedScriptCount() const { return droppedScripts.load(std::memory_order_relaxed); }

    /** Runs a queued control script on the message thread; handle is the module's serial
        number. */
    static void runQueuedControlScript(void* handle, void* control);

    ReruMacroControlSettings macroSettings;

private:
    std::atomic<std::uint64_t> droppedScripts{0};
};
} // namespace Reru
