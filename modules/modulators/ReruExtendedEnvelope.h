#pragma once

#include "dsp/foundation/StageEnvelope.h"
#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/ISampleDataProviderInterface.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Reru
{
/** "@ADSRxt": every voice runs a six-stage envelope (delay, attack, decay 1 to a break level,
    decay 2 to the sustain level, sustain, release) whose stage times come from its parameters,
    scaled by "Timescale" and optionally fitted into a tempo division. Three outputs: "Env",
    "Stage" and "Inverted". A layer adopts it as its main envelope. In single-voice mode the one
    voice follows the notes by the global triggering mode of its settings. */
class ReruExtendedEnvelope : public ReruModulator, public Vuvazi::ISampleDataProviderInterface
{
public:
    enum Parameter : std::int32_t
    {
        delayParameter = 7,
        attackParameter = 8,
        decay1Parameter = 9,
        decay2Parameter = 10,
        decay1LevelParameter = 11,
        sustainParameter = 12,
        releaseParameter = 13,
        attackCurveParameter = 14,
        decay1CurveParameter = 15,
        decay2CurveParameter = 16,
        releaseCurveParameter = 17,
        timescaleParameter = 18,
        retriggerParameter = 19,
        modeParameter = 20,
        syncParameter = 21,
        legatoParameter = 22,
        numParameters = 23
    };

    class ExtendedSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        bool forceZeroDisplay = true;
        float maxDelayTime = 5000.0f;
        float maxAttackTime = 15000.0f;
        float minAttackTime = 0.25f;
        float minDecay1Time = 1.0f;
        float maxDecay1Time = 25000.0f;
        float minDecay2Time = 1.0f;
        float maxDecay2Time = 25000.0f;
        float maxReleaseTime = 25000.0f;
        float minReleaseTime = 1.0f;
        bool realtimeTimeChanges = true;
        std::int64_t globalTriggeringMode = 0;
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        void setParameter(std::int32_t index, float value) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity) override;
        /** Legato: "TrueLegato Retrigger" restarts on every change ("Note On/Restore") or only on
            a new key, not on the return to a key still held ("Note On"). */
        void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity, bool restored) override;
        void settingsChanged() override;
        void startWithoutParent() override;
        void tempoChanged(float beatsPerMinute) override;
        void computeOutput() override;
        float getOutput(std::int32_t index) override;
        /** The fade's own, then the parent is told whether the level is held at 1. */
        void startFadeOut(float step) override;
        void resetFade() override;
        /** The modulator voice's update, with the envelope's step and finite check called
            directly. */
        void controlUpdate() final;
        /** controlUpdate's steps in line, for the module's tick over its voices (defined beside
            it, where alone it is called). */
        inline void updateAtTick();

        /** The stage's length from its time parameter, and its curve factor again. */
        void updateStageTime(std::int32_t index);
        void updateTimes();
        void updateSyncFactor(float syncValue);
        /** At note start every parameter arrives in turn: a stage time or curve computed in the
            pass from the slots, the scale and the sync factor is not computed again while none
            of them moved. */
        void beginNoteStartParameters(bool slotsHold) override;
        void endNoteStartParameters() override;

        Duzar::Ruzave::FM6::StageEnvelope envelope;
        float output = 0.0f;
        bool realtimeTimeChanges = true;
        float scale = 0.0f;
        float syncFactor = 1.0f;

    protected:
        /** The three outputs are finite exactly when the level is: the stage is a whole number
            and 1 - level is finite for every finite level. */
        bool hasNonFiniteOutput() override { return !std::isfinite(output); }

    private:
        ReruExtendedEnvelope& owner() const;
        /** computeOutput's step: the envelope's next level, and the parent told when its being
            exactly 1 changed. */
        inline void stepLevel();
        float value(std::int32_t index) const;
        void updateCurve(std::int32_t curveIndex);
        /** Tells the parent voice when the level's being exactly 1 while not finished changed. */
        void tellParentOfLevel();
        /** True in a note start's pass whose slots hold when the stage times and curves of the
            mask were computed in it, each from the values they hold now. */
        bool computedInPass(std::uint32_t mask) const
        {
            return noteStartSlotsHold && (computedInNoteStart & mask) == mask;
        }

        /** Set through a note start's pass over slots that hold; then a parameter index's bit
            in computedInNoteStart marks its stage time or curve computed in the pass. */
        bool noteStartSlotsHold = false;
        /** What the parent voice was last told by tellParentOfLevel. */
        bool toldHeldAtOne = false;
        /** Whether the level computed last was exactly 1: a new level tells the parent only when
            this changes, since it holds the level back otherwise. */
        bool levelAtOne = false;
        std::uint32_t computedInNoteStart = 0;
    };

    ReruExtendedEnvelope(ReruInstrument* owner, const std::string& uid);
    ~ReruExtendedEnvelope() override;

    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    void setParameter(std::int32_t index, float value) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return 3; }
    std::string getDefaultOutputName(std::int32_t index) override;
    bool canBeMainEnvelope() override { return true; }
    /** A rack creates the envelope with one voice per note. */
    std::uint8_t getDefaultProcessingLevel() override { return isProcessingLevelSupported(0) ? 0 : 1; }
    void processMidiMessage(const std::uint8_t* midiData) override;

    int getNumWaveforms() override { return 1; }
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return getName(); }

    /** The time in milliseconds of a time parameter's value: min + (max - min) x v^3, never
        below 0. */
    float timeOf(std::int32_t index, float value) const;
    /** The factor of a "Timescale" value: 0.25 .. 4. */
    static float timescaleOf(float value);
    /** The curve factor of a curve value for a stage of the length. */
    static float curveFactorOf(float curveValue, std::int64_t length);
    /** The seconds of the division the "Sync" value selects at the current tempo (0 unsynced). */
    float syncSeconds(float syncValue) const;
    bool isSingleVoice() const { return processingLevel.load() != 0; }

    ExtendedSettings envelopeSettings;

protected:
    /** Each active voice's update called directly, without the look-up of each voice's update,
        when the manager is the envelope's own. */
    void updateVoicesAtTick(Vuvazi::IVoiceManager* manager) override;

private:
    std::pair<float, float> timeRange(std::int32_t index) const;
    void ensureDivisions();
};
} // namespace Reru
