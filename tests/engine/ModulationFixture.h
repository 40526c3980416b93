#pragma once

#include "EngineFixture.h"
#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/OscSettings.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ModulationTest
{
/** A modulator voice whose output is a settable value; computeOutput copies next into it. */
class ProbeModulatorVoice : public Reru::ReruModulator::ModulatorVoice
{
public:
    using ModulatorVoice::ModulatorVoice;
    float getOutput(std::int32_t index) override { return output; }
    void computeOutput() override
    {
        ++computed;
        output = next;
    }

    float output = 0.0f;
    float next = 1.0f;
    int computed = 0;
};

/** "@ProbeMod": both processing levels, seven parameters. */
class ProbeModulator : public Reru::ReruModulator
{
public:
    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    ProbeModulatorVoice* runningVoice();
};

/** A sound source that adds its level to both channels and finishes after lifeBlocks renders
    (never when 0). */
class ProbeOscVoice : public Reru::ReruOsc::OscVoice
{
public:
    using OscVoice::OscVoice;
    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void updateFrequency(float keyTrackedNote) override
    {
        ++frequencyUpdates;
        lastKey = keyTrackedNote;
    }

    int renders = 0;
    int frequencyUpdates = 0;
    float lastKey = -1.0f;
};

/** "@ProbeOsc": a sound source over ProbeOscVoice; value is what each voice adds per sample. */
class ProbeOsc : public Reru::ReruOsc
{
public:
    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;

    float value = 0.25f;
    int lifeBlocks = 0;
};

/** "@ProbeFx": an effect that halves what passes through it. */
class ProbeEffect : public Reru::ReruEffect
{
public:
    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return 4; }
    std::string getParameterName(std::int32_t index) override { return "P" + std::to_string(index); }
    Vuvazi::IVoiceManager* createVoiceManager() override;
};

void registerProbeModules();

/** A layer that keeps the play state the sound sources read. */
class ProbeLayer : public Reru::ReruLayer
{
public:
    using ReruLayer::ReruLayer;
    std::int32_t getHeldNoteCount() const override { return held; }
    float getSharedGlideOffset() const override { return sharedGlide; }
    void setSharedGlideOffset(float semitones) override { sharedGlide = semitones; }
    float getPitchBendOffset(std::int32_t channel) const override { return bend; }
    bool hasMainEnvelope() const override { return envelope != nullptr; }
    void adoptMainEnvelope(Reru::ReruModulator* modulator) override { envelope = modulator; }

    std::int32_t held = 0;
    float sharedGlide = 0.0f;
    float bend = 0.0f;
    Reru::ReruModulator* envelope = nullptr;
};

/** Three racks of modules placed in an instrument, as a layer holds them. */
struct ProbeRacks
{
    explicit ProbeRacks(Reru::ReruInstrument* instrument);
    ~ProbeRacks();

    /** Adds a module of the key to the rack, placed and with its voices built. */
    template <class Rack>
    Reru::ReruPlugin* add(Rack& rack, const std::string& key, const std::string& uid, std::uint8_t level = 0);

    Reru::ReruInstrument* instrument;
    Reru::OscsStack oscRack;
    Reru::EffectsStack effectRack;
    Reru::ModulatorsStack modulatorRack;
};

template <class Rack>
Reru::ReruPlugin* ProbeRacks::add(Rack& rack, const std::string& key, const std::string& uid,
                                  std::uint8_t level)
{
    auto* module = rack.addPlugin(key, uid);
    if (module == nullptr) return nullptr;
    module->setParentInstrument(instrument);
    module->setProcessingLevel(level);
    module->rebuildVoices(false, true);
    return module;
}

/** A macro voice over shared racks, without a layer unless given one. */
class ProbeMacroVoice : public Reru::MacroVoice<Reru::ReruPlugin::ReruVoice>, public Reru::LayerVoicePitch
{
public:
    ProbeMacroVoice(Reru::ReruPlugin* module, ProbeRacks& racks);

    std::int32_t getNumChannels() override { return 2; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    Reru::LayerPlayState* getLayerState() override { return layer; }
    Reru::EffectsStack* getEffectsRack() override { return &racks.effectRack; }
    Reru::OscsStack* getOscillatorsRack() override { return &racks.oscRack; }
    Reru::ModulatorsStack* getModulatorsRack() override { return &racks.modulatorRack; }
    float getTransposeContribution(float) override { return transpose; }
    float getFineTuneContribution() override { return fineTune; }
    float getPitchShiftContribution() override { return pitchShift; }

    ProbeRacks& racks;
    Reru::ReruLayer* layer = nullptr;
    float transpose = 0.0f;
    float fineTune = 0.0f;
    float pitchShift = 0.0f;
};

/** A two-channel scratch set for renderChildVoices. */
struct ChildChannels
{
    explicit ChildChannels(std::int32_t frames);
    std::vector<float> data[4];
    Reru::MacroVoiceBase::ChildBuffers buffers;
};
} // namespace ModulationTest
