/*
 * Provides two modulators that react to changes of a "Value" parameter. The first works on control
 * ticks: note-on seeds the remembered value, then each tick compares against it, replaces it and
 * updates the two output fields. The second is driven by parameter changes, which set its output,
 * and by render passes, which clear it.
 */
#include "modules/modulators/ReruValueDifferentiator.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>

namespace Reru
{
namespace
{
const ReruPluginInfo& typeInfo(const char* key)
{
    // Static because a reference to it is returned; an unknown key yields this instead of a null
    // dereference.
    static const ReruPluginInfo none{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : none;
}
} // namespace

float ReruValueDifferentiator::Voice::value(std::int32_t index) const
{
    // A negative index turns into a huge unsigned number, so it fails the same bound check and
    // reads 0.
    return static_cast<std::size_t>(index) < modulations.size() ? modulations[static_cast<std::size_t>(index)]
                                                                : 0.0f;
}

void ReruValueDifferentiator::Voice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    // Seeded here so the first tick of the note measures no jump from the value left by an earlier
    // note.
    previous = value(valueParameter);
    trend = 0.0f;
    delta = 0.0f;
}

void ReruValueDifferentiator::Voice::computeOutput()
{
    const float v = value(valueParameter);
    const float p = previous;
    previous = v;
    const float gain = 1.0f + 999.0f * value(boostParameter);
    const float d = (v - p) * gain;
    // At Boost 0 a rise from 0.5 to 0.6 gives d = 0.1 and Delta 0.55; at Boost 1 the same rise
    // gives d = 100 and Delta 1.
    delta = d > 1.0f ? 1.0f : (std::max(d, -1.0f) + 1.0f) * 0.5f;
    // An unchanged value matches neither branch, so Trend keeps the direction of the last
    // movement.
    if (v > p)
        trend = 1.0f;
    else if (v < p)
        trend = 0.0f;
}

std::string ReruValueDifferentiator::getParameterName(std::int32_t index)
{
    if (index == valueParameter) return "Value";
    if (index == boostParameter) return "Boost";
    return ReruModulator::getParameterName(index);
}

float ReruValueDifferentiator::getParameterDefault(std::int32_t index)
{
    if (index == valueParameter) return 1.0f;
    if (index == boostParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

Vuvazi::IVoiceManager* ReruValueDifferentiator::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruValueDifferentiator::getPluginInfo()
{
    static const ReruPluginInfo& info = typeInfo("nDifferentiator");
    return info;
}

std::string ReruValueDifferentiator::getDefaultOutputName(std::int32_t index)
{
    if (index == 0) return "Trend";
    if (index == 1) return "Delta";
    return {};
}

bool ReruValuePulse::Voice::render(float**, float**, std::int32_t, std::int32_t)
{
    output = 0.0f;
    return true;
}

void ReruValuePulse::Voice::setParameter(std::int32_t index, float v)
{
    if (index != valueParameter) return;
    // With the output at 0.7, another 0.7 gives 0, while 0.4 replaces it with 0.4.
    output = output == v ? 0.0f : v;
}

std::string ReruValuePulse::getParameterName(std::int32_t index)
{
    if (index == valueParameter) return "Value";
    return ReruModulator::getParameterName(index);
}

float ReruValuePulse::getParameterDefault(std::int32_t index)
{
    if (index == valueParameter) return 1.0f;
    return ReruModulator::getParameterDefault(index);
}

Vuvazi::IVoiceManager* ReruValuePulse::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruValuePulse::getPluginInfo()
{
    static const ReruPluginInfo& info = typeInfo("nVPulse");
    return info;
}
} // namespace Reru
