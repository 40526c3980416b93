/*
 * Reduces the bit depth of a stereo signal. Parameter changes reach Voice::setParameter, which
 * turns them into a step count and a drive factor, using the settings as they stand at that call,
 * and caches both with their inverses so that the audio loops only multiply. Voice::render reads
 * those cached values, the smoothed mix and the oversample setting, and picks one of three loops.
 * The module supplies the settings, the curves behind the two knobs and their display text.
 */
#include "modules/effects/BitCrushEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/GainConversions.h"
#include "framework/dsp/SmoothedValue.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
void BitCrushEffect::BitCrushSettings::resetToDefaults()
{
    // These values repeat the member initialisers in the header; change both together.
    lowresScaling = false;
    maxGain = 18.0f;
    oversample = false;
    dryWetDezipperTime = 50.0f;
}

void BitCrushEffect::BitCrushSettings::writeToJson(picojson::value& value)
{
    // Anything but an object is replaced by an empty one, while an existing object keeps its other
    // keys.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["lowresScaling"] = picojson::value(lowresScaling);
    object["maxGain"] = Vuvazi::makeFiniteJsonFloat(maxGain);
    object["oversample"] = picojson::value(oversample);
    object["dryWetDezipperTime"] = Vuvazi::makeFiniteJsonFloat(dryWetDezipperTime);
}

bool BitCrushEffect::BitCrushSettings::readFromJson(picojson::value& value)
{
    // Resetting first means that no value of the earlier settings survives a restore.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readFlag(object, "lowresScaling", lowresScaling);
    readNumber(object, "maxGain", maxGain, -48.0f, 48.0f);
    readFlag(object, "oversample", oversample);
    readNumber(object, "dryWetDezipperTime", dryWetDezipperTime);
    return true;
}

BitCrushEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : VoiceWithDryWetDezipper(synth)
{
    dryWet.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(
        static_cast<BitCrushEffect*>(module)->crushSettings.dryWetDezipperTime, module->getSampleRate());
}

void BitCrushEffect::Voice::setParameter(std::int32_t index, float value)
{
    auto* effect = static_cast<BitCrushEffect*>(module);
    if (index == dryWetParameter)
    {
        VoiceWithDryWetDezipper::setParameter(index, value);
    }
    else if (index == bitsParameter)
    {
        // Same curve as bitsOf, so the two must change together or the display no longer matches
        // the sound. Squaring gives the low bit depths more of the knob's travel: 0.5 becomes
        // 0.25, about 2.21 bits instead of 4.90.
        const float u = effect->crushSettings.lowresScaling ? value * value : value;
        // The inner power gives the bits, the outer one the steps per unit: u = 0 is 1 bit and 2
        // steps, u = 1 about 24 bits and 2^24 steps.
        levels = std::exp2(std::exp2(u * 4.5849624f));
        inverseLevels = 1.0f / levels;
    }
    else if (index == gainParameter)
    {
        // Bounded both ways, so that neither the drive nor its inverse overflows.
        gain = std::clamp(effect->gainOf(value), 1e-30f, 1e30f);
        inverseGain = 1.0f / gain;
    }
}

void BitCrushEffect::Voice::prepare()
{
    // Clears the decimators and the interpolation start points, so no earlier sound leaks into the
    // next. A settings change comes through here too.
    for (Channel& channel : channels)
        channel = Channel();
    dryWet.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(
        static_cast<BitCrushEffect*>(module)->crushSettings.dryWetDezipperTime, module->getSampleRate());
    rePrepareDryWet();
}

// Takes one sample at twice the input rate, quantises four points on the line from the previous
// one and decimates them back to one. From p = 0 to s = 1 the points are 0.25, 0.5, 0.75 and 1.
// Both pairs pass through the same inner1, so they must stay in time order.
float BitCrushEffect::Voice::innerStage(Channel& channel, float s)
{
    const float p = channel.previousInner;
    const float q2 = (p + s) * 0.5f;
    const float q1 = (p + q2) * 0.5f;
    const float q3 = (q2 + s) * 0.5f;
    channel.previousInner = s;
    const float z1 = channel.inner1.process(quantise(q1), quantise(q2));
    const float z2 = channel.inner1.process(quantise(q3), quantise(s));
    return channel.inner2.process(z1, z2);
}

float BitCrushEffect::Voice::oversampled(Channel& channel, float x)
{
    // The drive comes before the interpolation. With the last driven sample at 0 and g = 1, m is
    // 0.5, and the two inner stages quantise at 0.125, 0.25 and so on up to 1: eight points per
    // input sample.
    const float g = x * gain;
    const float m = (channel.previousDriven + g) * 0.5f;
    channel.previousDriven = g;
    const float r1 = innerStage(channel, m);
    const float r2 = innerStage(channel, g);
    // The wet signal keeps the drive gain on this path.
    return channel.outer.process(r1, r2);
}

bool BitCrushEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const bool oversample = static_cast<BitCrushEffect*>(module)->crushSettings.oversample;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (!oversample && dryWet.settled)
    {
        // The common case: a constant mix, one quantisation per sample, loops the compiler can
        // vectorise.
        const float w = dryWet.target;
        for (int c = 0; c < 2; ++c)
        {
            const float* in = c == 0 ? inL : inR;
            float* out = c == 0 ? outL : outR;
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const float x = in[i];
                // With 2 steps, gain 1 and w = 0.5, an input of 0.7 scales to 1.4, truncates to 1,
                // returns as 0.5 and mixes to 0.6.
                out[i] = x + (quantise(x * gain) * inverseGain - x) * w;
            }
        }
        return true;
    }
    // Taken before the loops advance the smoother, because endBlock is due only for a block that
    // began with the mix still moving. A settled mix gets this far only when oversampling.
    const bool wasSettled = dryWet.settled;
    if (!oversample)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float w = dryWet.next();
            // Both inputs are read before either output is written, so processing in place works.
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l + (quantise(l * gain) * inverseGain - l) * w;
            outR[i] = r + (quantise(r * gain) * inverseGain - r) * w;
        }
    }
    else
    {
        // The filter state lives in locals through the block: the outputs cannot alias it.
        Channel left = channels[0];
        Channel right = channels[1];
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float w = dryWet.next();
            const float l = inL[i];
            const float r = inR[i];
            const float yl = oversampled(left, l);
            const float yr = oversampled(right, r);
            outL[i] = l + (yl - l) * w;
            outR[i] = r + (yr - r) * w;
        }
        // Carries the filter state over to the next block; without it every block would restart
        // from stale history.
        channels[0] = left;
        channels[1] = right;
    }
    if (!wasSettled) dryWet.endBlock();
    return true;
}

BitCrushEffect::BitCrushEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &crushSettings;
}

float BitCrushEffect::bitsOf(float v) const
{
    const float u = crushSettings.lowresScaling ? v * v : v;
    return std::exp2(u * 4.5849624f);
}

float BitCrushEffect::gainOf(float v) const
{
    // maxGain is in decibels at full knob: v = 1 with 18 gives a factor of about 7.94, and v = 0
    // gives 1 whatever maxGain is.
    return std::exp(v * crushSettings.maxGain * 0.115129255f);
}

std::string BitCrushEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Bits", "Gain"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    // The names follow the inherited parameters, so their order must match bitsParameter and
    // gainParameter. An index past the end gives an empty string.
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float BitCrushEffect::getParameterDefault(std::int32_t index)
{
    if (index == bitsParameter) return 0.5f;
    if (index == gainParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string BitCrushEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == bitsParameter) return fmt::format("{:.2f}", bitsOf(value));
    if (index == gainParameter) return Vuvazi::Dsp::formatGain(gainOf(value));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* BitCrushEffect::createVoiceManager()
{
    // The voices cast their module to BitCrushEffect unchecked, so Voice must only be created for
    // this module type.
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& BitCrushEffect::getPluginInfo()
{
    // The lookup runs once, on the first call, and all instances share the result.
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Bitcrush");
    return info;
}
} // namespace Reru
