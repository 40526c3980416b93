/*
 * Scales both channels by one smoothed factor. The settings own the curve, and gainAt turns a
 * normalised value into a factor; the voice's setParameter blends that factor with unity and hands
 * it to the smoother as a target, and render multiplies by the smoother's output. In linear mode
 * the curve reads cached factors, so deriveLinear has to run after any change to the three levels.
 * The glide's speed depends on both the settings and the sample rate, which is why the voice
 * refreshes it on construction, on a settings change and on a reload.
 */
#include "modules/effects/GainEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/GainConversions.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <cmath>

namespace Reru
{
void GainEffect::GainEffectSettings::resetToDefaults()
{
    // In effect silence: -1000 dB is a factor of 10^-50, too small for a float to hold.
    minGain = -1000.0f;
    maxGain = 6.0f;
    centerGain = 0.0f;
    linear = true;
    invert = false;
    dryWetDezipperTime = 50.0f;
    deriveLinear();
}

void GainEffect::GainEffectSettings::deriveLinear()
{
    minGainLinear = Vuvazi::Dsp::decibelsToLinear(minGain);
    centerGainLinear = Vuvazi::Dsp::decibelsToLinear(centerGain);
    maxGainLinear = Vuvazi::Dsp::decibelsToLinear(maxGain);
}

void GainEffect::GainEffectSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minGain"] = Vuvazi::makeFiniteJsonFloat(minGain);
    object["maxGain"] = Vuvazi::makeFiniteJsonFloat(maxGain);
    object["centerGain"] = Vuvazi::makeFiniteJsonFloat(centerGain);
    object["linear"] = picojson::value(linear);
    object["invert"] = picojson::value(invert);
    object["dryWetDezipperTime"] = Vuvazi::makeFiniteJsonFloat(dryWetDezipperTime);
}

// The order matters: the fallback for a missing centre needs both ends and the linear flag already
// read, and deriveLinear needs all three levels final.
bool GainEffect::GainEffectSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "minGain", minGain, -1000.0f, 48.0f);
    readNumber(object, "maxGain", maxGain, -1000.0f, 48.0f);
    readFlag(object, "linear", linear);
    const auto center = object.find("centerGain");
    if (center != object.end() && center->second.is<double>())
    {
        // Held like the ends: the curve's middle is a level as much as they are.
        centerGain = std::fmin(std::fmax(static_cast<float>(center->second.get<double>()), -1000.0f), 48.0f);
    }
    else if (linear)
    {
        // Without a stored centre the curve runs straight between its two ends.
        const float mean =
            (Vuvazi::Dsp::decibelsToLinear(minGain) + Vuvazi::Dsp::decibelsToLinear(maxGain)) * 0.5f;
        // A mean of 0 has no logarithm, so two silent ends get a finite centre. With ends of -1000
        // and 6 dB the mean factor is about 0.998, which is about -0.02 dB.
        centerGain = mean <= 0.0f ? -96.0f : Vuvazi::Dsp::linearToDecibels(mean);
    }
    else
    {
        // In decibel mode the straight line is the mean of the levels themselves: -24 and 6 dB
        // give -9 dB.
        centerGain = (minGain + maxGain) * 0.5f;
    }
    readFlag(object, "invert", invert);
    readNumber(object, "dryWetDezipperTime", dryWetDezipperTime);
    deriveLinear();
    return true;
}

// Two straight segments that meet at the centre, in factors or in decibels. With the default
// levels v = 0.75 lies in the upper half with t = 0.5, giving 1 + 0.5 * 0.995 = about 1.498.
// Exactly 0.5 belongs to the lower half with t = 1, which is the centre too. Values outside 0 to 1
// are not held and run on along the segments.
float GainEffect::GainEffectSettings::gainAt(float v) const
{
    const bool upper = v > 0.5f;
    const float t = upper ? 2.0f * v - 1.0f : 2.0f * v;
    float g = 0.0f;
    if (linear)
        g = upper ? centerGainLinear + t * (maxGainLinear - centerGainLinear)
                  : minGainLinear + t * (centerGainLinear - minGainLinear);
    else
        g = Vuvazi::Dsp::decibelsToLinear(upper ? centerGain + t * (maxGain - centerGain)
                                                : minGain + t * (centerGain - minGain));
    // Inversion flips the sign after the curve, so the levels themselves stay magnitudes.
    return invert ? -g : g;
}

GainEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    // Relies on the base constructor having set module.
    updateCoefficient();
}

void GainEffect::Voice::updateCoefficient()
{
    const auto* effect = static_cast<GainEffect*>(module);
    gain.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(effect->gainSettings.dryWetDezipperTime,
                                                                  module->getSampleRate());
}

// Both parameters feed one target, so a change to either recomputes it: the new value comes as the
// argument, the other one from storage. A curve factor of 0.25 at half "Dry/Wet" gives 1 - 0.75 *
// 0.5 = 0.625. With inversion the blend passes through 0: a factor of -1 at one half cancels the
// signal.
void GainEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index != dryWetParameter && index != gainParameter) return;
    const auto& settings = static_cast<GainEffect*>(module)->gainSettings;
    const float v = index == gainParameter ? value : storedParameter(*this, gainParameter);
    const float w = index == dryWetParameter ? value : storedParameter(*this, dryWetParameter);
    const float g = settings.gainAt(v);
    gain.setTarget(boundedFactor(1.0f + (g - 1.0f) * w));
}

// Refreshes only the glide's speed; the target changes when a parameter is next set.
void GainEffect::Voice::settingsChanged()
{
    updateCoefficient();
}

void GainEffect::Voice::reloadParameters()
{
    // Before the base pushes the parameters, so that the glides they start already use the current
    // sample rate.
    updateCoefficient();
    ReruVoice::reloadParameters();
}

bool GainEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Looked at once per block: a block that starts while gliding runs sample by sample to its
    // end. Each sample is read before its own output is written, so a channel may be processed in
    // place.
    if (gain.settled)
    {
        const float g = gain.target;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            outL[i] = inL[i] * g;
            outR[i] = inR[i] * g;
        }
        return true;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float g = gain.next();
        outL[i] = inL[i] * g;
        outR[i] = inR[i] * g;
    }
    gain.endBlock();
    return true;
}

GainEffect::GainEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &gainSettings;
}

std::string GainEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Gain"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float GainEffect::getParameterDefault(std::int32_t index)
{
    // The middle of the curve, which is centerGain: 0 dB with the default settings.
    if (index == gainParameter) return 0.5f;
    return ReruEffect::getParameterDefault(index);
}

bool GainEffect::isBipolarParameter(std::int32_t index)
{
    // Bipolar only when the ends mirror each other exactly, such as -12 and 12 dB; the centre
    // level plays no part.
    return index == gainParameter && gainSettings.minGain + gainSettings.maxGain == 0.0f;
}

std::string GainEffect::getParameterDisplay(std::int32_t index, float value)
{
    // An inverted curve returns negative factors, which have no decibel value, so the magnitude is
    // shown.
    if (index == gainParameter) return Vuvazi::Dsp::formatGain(std::fabs(gainSettings.gainAt(value)));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* GainEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& GainEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Gain");
    return info;
}
} // namespace Reru
