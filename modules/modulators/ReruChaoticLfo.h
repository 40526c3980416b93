#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** What the chaotic LFOs share: "Speed" and "Speed x" set how much attractor time passes per
    control tick, "Range", "Min" and "Max" map a state variable onto the output. */
class ReruChaoticLfo : public ReruModulator
{
public:
    static constexpr std::int32_t minParameter = 8;
    static constexpr std::int32_t maxParameter = 9;
    static constexpr std::int32_t speedParameter = 10;
    static constexpr std::int32_t speedMultiplierParameter = 11;
    static constexpr std::int32_t rangeParameter = 12;

    /** The free-running speed range and three attractor constants, saved under their keys. */
    class Settings : public ReruPlugin::Settings
    {
    public:
        struct Field
        {
            const char* key;
            float value;
        };
        Settings(Field c0, Field c1, Field c2);

        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minFreq = 0.1f;
        float maxFreq = 20.0f;
        /** The attractor constants, in their saved order. */
        float constants[3] = {};

    private:
        Field defaults[3];
    };

    /** A voice that holds its state and step; the attractor's subclass integrates. */
    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth, float seed);

        /** "Speed" and "Speed x" recompute the step. */
        void setParameter(std::int32_t index, float value) override;
        /** Restarts the attractor at its seed. */
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void reprepare() override;
        void tempoChanged(float beatsPerMinute) override;
        void tempoSyncChanged(bool on) override;
        /** One tick of the attractor; a state that is no longer finite restarts at the seed. */
        void computeOutput() override;
        float getOutput(std::int32_t index) override;

        float x;
        float y;
        float z;
        float step = 1.0f;

    protected:
        virtual void integrate() = 0;
        /** The state variable output index maps. */
        virtual float variable(std::int32_t index) const = 0;
        float parameter(std::int32_t index) const;
        void recomputeStep();
        void reseed() { x = y = z = seed; }

    private:
        float seed;
    };

    ReruChaoticLfo(ReruInstrument* owner, const std::string& uid, Settings& lfoSettings, float stepFactor);
    ~ReruChaoticLfo() override;

    std::int32_t getNumParameters() override { return 13; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;

    /** Hz of a "Speed" value: the tempo-synced division's rate, else minFreq + (maxFreq -
        minFreq) x s^4. */
    float speedToFrequency(float s) const;
    /** Attractor time per control tick for "Speed" and "Speed x" values. */
    float stepOf(float speed, float multiplier);
    /** Min + (Max - Min) x ((0.1 x Range x v + 1) x 0.5 held to 0..1). */
    static float mapOutput(float v, float min, float max, float range);

    Settings& lfoSettings;
    const float stepFactor;
};

/** "LorenzLfo": the Lorenz attractor in 32 Euler sub-steps per tick; outputs "V1" (x) and "V2" (y). */
class ReruLorenzLFO : public ReruChaoticLfo
{
public:
    class ReruLorenzLfoSettings : public ReruChaoticLfo::Settings
    {
    public:
        ReruLorenzLfoSettings();
        float& sigma() { return constants[0]; }
        float& r() { return constants[1]; }
        float& b() { return constants[2]; }
    };

    class Voice : public ReruChaoticLfo::Voice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruChaoticLfo::Voice(synth, 0.5f) {}
        /** Copies sigma, r and b from the settings. */
        void settingsChanged() override;

        float sigma = 10.0f;
        float r = 28.0f;
        float b = 8.0f / 3.0f;

    protected:
        void integrate() override;
        float variable(std::int32_t index) const override { return index == 0 ? x : index == 1 ? y : z; }
    };

    ReruLorenzLFO(ReruInstrument* owner, const std::string& uid);
    ~ReruLorenzLFO() override;

    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return 2; }
    std::string getDefaultOutputName(std::int32_t index) override;

    ReruLorenzLfoSettings lorenzSettings;
};

/** "RosslerLfo": the Rossler attractor in one Euler step per tick; outputs "v1" (x), "v2" (y)
    and "v3" (z - 0.5). */
class ReruRosslerLFO : public ReruChaoticLfo
{
public:
    class ReruRosslerLfoSettings : public ReruChaoticLfo::Settings
    {
    public:
        ReruRosslerLfoSettings();
        float& a() { return constants[0]; }
        float& b() { return constants[1]; }
        float& c() { return constants[2]; }
    };

    class Voice : public ReruChaoticLfo::Voice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruChaoticLfo::Voice(synth, 1.0f) {}
        /** Copies a, b and c from the settings. */
        void settingsChanged() override;

        float a = 0.15f;
        float b = 0.2f;
        float c = 10.0f;

    protected:
        void integrate() override;
        float variable(std::int32_t index) const override
        {
            return index == 0 ? x : index == 1 ? y : z - 0.5f;
        }
    };

    ReruRosslerLFO(ReruInstrument* owner, const std::string& uid);
    ~ReruRosslerLFO() override;

    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return 3; }
    std::string getDefaultOutputName(std::int32_t index) override;

    ReruRosslerLfoSettings rosslerSettings;
};
} // namespace Reru
