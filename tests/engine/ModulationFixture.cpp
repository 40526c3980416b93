/*
 * Implements the probe modules: a modulator, a constant sound source and a halving effect, each
 * with a voice manager over its own voice type. registerProbeModules has to run first, since
 * ProbeRacks::add creates modules by key through the racks. The voices are kept simple enough that
 * a test can predict every sample.
 */
#include "ModulationFixture.h"

#include "framework/modules/VoiceManager.h"

namespace ModulationTest
{
namespace
{
// These records need static lifetime: the registries get their addresses and getPluginInfo returns
// references to them.
constexpr Reru::ReruPluginInfo probeModInfo{"@ProbeMod", "ProbeMod", "", EngineTest::bothLevels, 0, 1.0f};
constexpr Reru::ReruPluginInfo probeOscInfo{"@ProbeOsc", "ProbeOsc", "", EngineTest::bothLevels, 0, 1.0f};
constexpr Reru::ReruPluginInfo probeFxInfo{"@ProbeFx", "ProbeFx", "", EngineTest::bothLevels, 0, 1.0f};

/** The events hub of the instrument's modules (none without an instrument). */
Vuvazi::LocalEvents* hubOf(Reru::ReruInstrument* instrument)
{
    // Called from the ProbeRacks initialisers, so a null instrument must give a null hub instead
    // of being dereferenced.
    return instrument != nullptr ? instrument->getOwner() : nullptr;
}

// Returns Base rather than M so that the function pointer has the type its family's registry
// takes.
template <class M, class Base> Base* make(Reru::ReruInstrument* owner, const std::string& uid)
{
    return new M(owner, uid);
}

class HalvingVoice : public Reru::ReruPlugin::ReruVoice
{
public:
    using ReruVoice::ReruVoice;
    std::int32_t getNumChannels() override { return 2; }
    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        // Replaces the output rather than adding to it: 0.8 in gives 0.4 out. Each sample is read
        // before the same index is written, so inputs and outputs may be the same buffers.
        for (std::int32_t c = 0; c < 2; ++c)
            for (std::int32_t i = 0; i < frames; ++i)
                outputs[c][offset + i] = inputs[c][offset + i] * 0.5f;
        return true;
    }
};
} // namespace

const Reru::ReruPluginInfo& ProbeModulator::getPluginInfo()
{
    return probeModInfo;
}

Vuvazi::IVoiceManager* ProbeModulator::createVoiceManager()
{
    return new Vuvazi::VoiceManager<ProbeModulatorVoice>(this);
}

ProbeModulatorVoice* ProbeModulator::runningVoice()
{
    // Held while the manager is read. The answer is null without a manager, without an active
    // voice or for another voice type; a caller should not keep it across a rebuild of the voices.
    VoiceManagerUse use(*this);
    return use.manager != nullptr ? dynamic_cast<ProbeModulatorVoice*>(use.manager->getLastActiveVoice())
                                  : nullptr;
}

bool ProbeOscVoice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    auto* owner = static_cast<ProbeOsc*>(module);
    for (std::int32_t c = 0; c < 2; ++c)
        for (std::int32_t i = 0; i < frames; ++i)
            outputs[c][offset + i] += owner->value;
    ++renders;
    // Counts renders, not samples, and includes the current one: with lifeBlocks 2 the first
    // render answers true and the second false. 0 means no end.
    return owner->lifeBlocks == 0 || renders < owner->lifeBlocks;
}

const Reru::ReruPluginInfo& ProbeOsc::getPluginInfo()
{
    return probeOscInfo;
}

Vuvazi::IVoiceManager* ProbeOsc::createVoiceManager()
{
    return new Vuvazi::VoiceManager<ProbeOscVoice>(this);
}

const Reru::ReruPluginInfo& ProbeEffect::getPluginInfo()
{
    return probeFxInfo;
}

Vuvazi::IVoiceManager* ProbeEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<HalvingVoice>(this);
}

void registerProbeModules()
{
    ::getModulatorFactory().getRegistry().registerCreator(
        "@ProbeMod", &make<ProbeModulator, Reru::ReruModulator>, &probeModInfo);
    ::getOscFactory().getRegistry().registerCreator("@ProbeOsc", &make<ProbeOsc, Reru::ReruOsc>,
                                                    &probeOscInfo);
    ::getEffectFactory().getRegistry().registerCreator("@ProbeFx", &make<ProbeEffect, Reru::ReruEffect>,
                                                       &probeFxInfo);
}

ProbeRacks::ProbeRacks(Reru::ReruInstrument* instrument)
    : instrument(instrument), oscRack(hubOf(instrument), instrument, nullptr),
      effectRack(hubOf(instrument), instrument, nullptr),
      modulatorRack(hubOf(instrument), instrument, nullptr)
{
}

ProbeRacks::~ProbeRacks()
{
    // Modulators go first, while the sound sources and effects are still in their racks.
    modulatorRack.removeAllPlugins();
    oscRack.removeAllPlugins();
    effectRack.removeAllPlugins();
}

ProbeMacroVoice::ProbeMacroVoice(Reru::ReruPlugin* module, ProbeRacks& racks)
    : MacroVoice(module), racks(racks)
{
    reserveChildLists(16, 16, 16);
}

ChildChannels::ChildChannels(std::int32_t frames)
{
    for (int c = 0; c < 4; ++c)
    {
        // The buffers point into these vectors, so the vectors must not be resized afterwards.
        data[c].assign(static_cast<std::size_t>(frames), 0.0f);
        buffers.channels[c] = data[c].data();
    }
    // Capacity is in samples per channel, so a block rendered through this set must not exceed
    // frames.
    buffers.capacity = frames;
}
} // namespace ModulationTest
