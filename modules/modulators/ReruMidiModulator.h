#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/ISampleDataProviderInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
/** The base of the modulators that pass one input through a transfer law: an input window in
    MIDI units ("min", "max" of the settings), a curve ("Shape") and an output range ("Min" to
    "Max"). Its voices compute only when an input or a parameter reaches them, never per tick.
    It draws its transfer law for the waveform displays. */
class ReruMidiModulator : public ReruModulator, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t minParameter = 7;
    static constexpr std::int32_t maxParameter = 8;
    static constexpr std::int32_t shapeParameter = 9;

    /** The input window; the subclass's own settings ride along as an extension, their keys
        beside "min" and "max" in one object. */
    class MidiModulatorSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::int64_t min = 0;
        std::int64_t max = 127;
        float minNorm = 0.0f;
        float maxNorm = 1.0f;
        float scale = 1.0f;
        ReruPlugin::Settings* extension = nullptr;

    private:
        void resetWindow();
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        /** The parameters reach the voice, then the subclass's start value. */
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void computeOutput() override {}
        float getOutput(std::int32_t) override { return output; }
        virtual void resetValue() {}

        float output = 0.0f;
        float input = 0.0f;

    protected:
        ReruMidiModulator& owner() const { return *static_cast<ReruMidiModulator*>(module); }
    };

    ReruMidiModulator(ReruInstrument* owner, const std::string& uid);
    ~ReruMidiModulator() override;

    std::int32_t getNumParameters() override { return 10; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** Stores the value; a new "Min", "Max" or "Shape" raises the drawn curve's version. */
    void setParameter(std::int32_t index, float value) override;

    int getNumWaveforms() override { return 1; }
    /** A new curve of numPoints points over inputs 0 .. range (exclusive). */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints, int range) override;
    std::string getWaveformName(int index) override;

    /** The transfer law of input x with the module's current "Min", "Max" and "Shape". */
    float mapValue(float x);
    /** The window and curve of input x for shape s in -1..1: a value in 0..1. */
    float shapeValue(float x, float s) const;

    MidiModulatorSettings midiSettings;
};
} // namespace Reru
