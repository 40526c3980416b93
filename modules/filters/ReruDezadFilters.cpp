/*
 * Five filter modules share one implementation and differ in two things: the description that
 * names their parameters and the core type that does the filtering. The base answers questions
 * about names, defaults and texts from the description, while a voice hands parameter values to
 * its core and renders blocks with it. In each block the core is asked for a loop number, which
 * picks a sample loop compiled for it. The response curve takes a separate path: a temporary core
 * is set up from the module's values and fed an impulse, so playing voices are not disturbed.
 */
#include "modules/filters/ReruDezadFilters.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "modules/filters/FilterSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Reru::Filter
{
namespace
{
using Dezad::Voices::V;

// The position in the list is the mode number that getParameterDisplay looks up, so mode 4 reads
// "ANM_LPF1". Reordering the names would mislabel the modes.
const std::vector<std::string> ladderModes = {"LPF1",     "LPF2",     "LPF3",     "LPF4",
                                              "ANM_LPF1", "ANM_LPF2", "ANM_LPF3", "ANM_LPF4"};

const DezadFilterModule::Description& diodeDescription()
{
    // The mode index follows from the names: own parameters start at 5, so "Output", the fourth,
    // is 8. The object is static because modules keep a reference to it.
    static const DezadFilterModule::Description d{{"Cutoff", "Rez", "Bass Comp", "Output"}, 8, ladderModes};
    return d;
}
const DezadFilterModule::Description& korg35Description()
{
    // With no "Bass Comp" there are three names, which puts "Output" at 5 + 2 = 7.
    static const DezadFilterModule::Description d{
        {"Cutoff", "Rez", "Output"}, 7, {"LPF2", "HPF2", "ANM_LPF2"}};
    return d;
}
const DezadFilterModule::Description& moogDescription()
{
    static const DezadFilterModule::Description d{{"Cutoff", "Rez", "Bass Comp", "Output"}, 8, ladderModes};
    return d;
}
const DezadFilterModule::Description& svfDescription()
{
    // The trailing 7 is the switch index: "SEM" is the third name, 5 + 2, and is shown as on or
    // off.
    static const DezadFilterModule::Description d{
        {"Cutoff", "Rez", "SEM", "Output"}, 8, {"LPF2", "HPF2", "BPF2", "BSF2", "ANM_LPF2"}, 7};
    return d;
}
const DezadFilterModule::Description& va1Description()
{
    // Two names put "Output" at 6. The switch index is left out and stays -1.
    static const DezadFilterModule::Description d{
        {"Cutoff", "Output"}, 6, {"LPF1", "HPF1", "APF1", "ANM_LPF1"}};
    return d;
}

// Runs the core over a single 1 followed by zeros and keeps lane 0, since the response is one
// channel. The core must already have its rate, parameters and beginBlock behind it.
template <class Core, int Loop> void impulseLoop(Core& core, std::vector<float>& out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = core.template step<Loop>(V(i == 0 ? 1.0f : 0.0f))[0];
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Voices

template <class Core> void DezadFilterModule::Voice<Core>::prepare()
{
    core.setRate(module->getSampleRate());
    core.clearStates();
}

// Filters one block with the loop number fixed at compile time, so no mode is chosen per sample.
// Both inputs are read before either output is written, which lets the buffers be the same.
template <class Core>
template <int Loop>
void DezadFilterModule::Voice<Core>::renderBlock(float** inputs, float** outputs, std::int32_t offset,
                                                 std::int32_t frames, float wet)
{
    // The core in a local: the output buffers cannot alias its states inside the loop.
    Core c = core;
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const V w(wet);
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const V x(in0[i], in1[i]);
        const V y = c.template step<Loop>(x);
        // Mixes dry and wet: weight 0 returns x, 1 returns y, and x = 1, y = 0 at 0.25 gives 0.75.
        Vuvazi::Dsp::Lanes::storeLanes(x + (y - x) * w, out0 + i, out1 + i);
    }
    if (!c.finite())
    {
        // A non-finite or runaway state (a non-finite or absurd input) would stay in the filter
        // for ever: it is cleared, and what it wrote past the fault level is silenced rather than
        // handed to the rack, finite or not.
        c.clearStates();
        const float limit = Dezad::Voices::faultLevel;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // The comparison is negated on purpose: NaN fails every comparison, so "not within the
            // limit" catches it where "above the limit" would let it through.
            if (!(std::fabs(out0[i]) <= limit)) out0[i] = 0.0f;
            if (!(std::fabs(out1[i]) <= limit)) out1[i] = 0.0f;
        }
    }
    // The states go back after the check, so the next block continues from this one or from
    // cleared states.
    core = c;
}

// Prepares the core for the block, asks it which loop applies, then jumps to the matching
// renderBlock. A negative loop number returns before the table is indexed.
template <class Core>
bool DezadFilterModule::Voice<Core>::render(float** inputs, float** outputs, std::int32_t offset,
                                            std::int32_t frames)
{
    core.beginBlock();
    const int loop = core.loop();
    if (loop < 0) return true;
    const float wet = ReruFilter::voiceValue(modulations, dryWetParameter);
    using Block = void (Voice::*)(float**, float**, std::int32_t, std::int32_t, float);
    static constexpr auto blocks = []<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<Block, sizeof...(I)>{&Voice::template renderBlock<static_cast<int>(I)>...};
    }
    (std::make_index_sequence<Core::loops>{});
    (this->*blocks[static_cast<std::size_t>(loop)])(inputs, outputs, offset, frames, wet);
    return true;
}

// The template bodies live here and the header declares these instantiations extern, so a new core
// needs a line in both places.
template class DezadFilterModule::Voice<Dezad::Voices::DiodeCore>;
template class DezadFilterModule::Voice<Dezad::Voices::Korg35Core>;
template class DezadFilterModule::Voice<Dezad::Voices::MoogCore>;
template class DezadFilterModule::Voice<Dezad::Voices::SvfCore>;
template class DezadFilterModule::Voice<Dezad::Voices::Va1Core>;

// ---------------------------------------------------------------------------------------------
// Modules

DezadFilterModule::DezadFilterModule(ReruInstrument* owner, const std::string& uid, const Description& d)
    : ReruFilter(owner, uid), description(d)
{
}

std::int32_t DezadFilterModule::getNumParameters()
{
    return numEffectParameters + static_cast<std::int32_t>(description.names.size());
}

// Indices below the shared count, negative ones included, go to the base, so the subtraction
// cannot go below zero. Past the last own name the text is empty.
std::string DezadFilterModule::getParameterName(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    const auto own = static_cast<std::size_t>(index - numEffectParameters);
    return own < description.names.size() ? description.names[own] : std::string();
}

// A new module starts with its cutoff at note 63.5, half of 127, and its other own parameters at
// 0.
float DezadFilterModule::getParameterDefault(std::int32_t index)
{
    if (index == cutoffParameter) return 0.5f;
    if (index > cutoffParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string DezadFilterModule::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(cutoffFrequency(value));
    if (index == description.modeParameter)
    {
        // The number of names bounds the mode, 8 for the ladders and 3 for Korg35. A value outside
        // gives a negative mode and an empty text.
        const auto mode =
            Dezad::Voices::CoreBase::modeOf(value, static_cast<int>(description.modeNames.size()));
        return mode < 0 ? std::string() : description.modeNames[static_cast<std::size_t>(mode)];
    }
    if (index == description.switchParameter) return Vuvazi::formatOnOff(value);
    if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
    // Own parameters without a special text, such as "Rez", skip ReruEffect and use the general
    // display.
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

// Covers the same indices that impulseOf passes to the core. If the two ranges drifted apart, the
// curve would miss changes or be recomputed for nothing.
bool DezadFilterModule::isResponseParameter(std::int32_t index)
{
    return index >= cutoffParameter && index < getNumParameters();
}

float DezadFilterModule::cutoffFrequency(float value)
{
    return FilterSupport::noteToFrequency(value * 127.0f);
}

// Follows the order a voice uses: rate, parameters, beginBlock, then the loop number. The core is
// local and starts fresh, so earlier calls leave no trace in the result.
template <class Core> void DezadFilterModule::impulseOf(std::vector<float>& out)
{
    Core core;
    core.setRate(getSampleRate());
    for (std::int32_t i = cutoffParameter; i < getNumParameters(); ++i)
        core.setParameter(i, getParameter(i));
    core.beginBlock();
    const int loop = core.loop();
    if (loop < 0)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    using Impulse = void (*)(Core&, std::vector<float>&);
    static constexpr auto impulses = []<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<Impulse, sizeof...(I)>{&impulseLoop<Core, static_cast<int>(I)>...};
    }
    (std::make_index_sequence<Core::loops>{});
    impulses[static_cast<std::size_t>(loop)](core, out);
}

ReruDezadDiodeFilter::ReruDezadDiodeFilter(ReruInstrument* owner, const std::string& uid)
    : DezadFilterModule(owner, uid, diodeDescription())
{
}
// The type information is looked up on the first call and the reference kept for later ones.
const ReruPluginInfo& ReruDezadDiodeFilter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@AMBFDiode");
    return info;
}
Vuvazi::IVoiceManager* ReruDezadDiodeFilter::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}
// Uses the same core type as the Voice alias, so the curve describes the filter that is heard.
void ReruDezadDiodeFilter::computeImpulseResponse(std::vector<float>& out)
{
    impulseOf<Dezad::Voices::DiodeCore>(out);
}

ReruDezadKorg35Filter::ReruDezadKorg35Filter(ReruInstrument* owner, const std::string& uid)
    : DezadFilterModule(owner, uid, korg35Description())
{
}
const ReruPluginInfo& ReruDezadKorg35Filter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@AMBFKorg35");
    return info;
}
Vuvazi::IVoiceManager* ReruDezadKorg35Filter::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}
// The three own values, 5 to 7, reach Korg35Core through the loop in impulseOf.
void ReruDezadKorg35Filter::computeImpulseResponse(std::vector<float>& out)
{
    impulseOf<Dezad::Voices::Korg35Core>(out);
}

ReruDezadMoogFilter::ReruDezadMoogFilter(ReruInstrument* owner, const std::string& uid)
    : DezadFilterModule(owner, uid, moogDescription())
{
}
const ReruPluginInfo& ReruDezadMoogFilter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@AMBFMoog");
    return info;
}
Vuvazi::IVoiceManager* ReruDezadMoogFilter::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}
// Parameters and mode names equal those of the diode module; the core type is what sets the two
// apart.
void ReruDezadMoogFilter::computeImpulseResponse(std::vector<float>& out)
{
    impulseOf<Dezad::Voices::MoogCore>(out);
}

ReruDezadSVFFilter::ReruDezadSVFFilter(ReruInstrument* owner, const std::string& uid)
    : DezadFilterModule(owner, uid, svfDescription())
{
}
const ReruPluginInfo& ReruDezadSVFFilter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@AMBFSVF");
    return info;
}
Vuvazi::IVoiceManager* ReruDezadSVFFilter::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}
// "SEM" needs no special handling here, as impulseOf passes index 7 on like the other own values.
void ReruDezadSVFFilter::computeImpulseResponse(std::vector<float>& out)
{
    impulseOf<Dezad::Voices::SvfCore>(out);
}

ReruDezadVa1Filter::ReruDezadVa1Filter(ReruInstrument* owner, const std::string& uid)
    : DezadFilterModule(owner, uid, va1Description())
{
}
const ReruPluginInfo& ReruDezadVa1Filter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@AMBFVA1");
    return info;
}
Vuvazi::IVoiceManager* ReruDezadVa1Filter::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}
// Just two values are passed on, cutoff at 5 and mode at 6.
void ReruDezadVa1Filter::computeImpulseResponse(std::vector<float>& out)
{
    impulseOf<Dezad::Voices::Va1Core>(out);
}
} // namespace Reru::Filter
