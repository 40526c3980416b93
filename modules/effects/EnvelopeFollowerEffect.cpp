/*
 * Tracks how loud the input is and publishes the result once per block, without ever writing to
 * the output buffers. The effect holds the settings, which give the real units of its normalised
 * parameters, and each voice holds its own envelope and coefficients. setParameter turns a value
 * into a coefficient or a factor through those settings, so a changed time or gain limit reaches a
 * voice only when the parameter is set again, while render reads the source selection afresh for
 * each block. prepare clears the envelope and the published value but leaves the coefficients
 * alone.
 */
#include "modules/effects/EnvelopeFollowerEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

#include <cmath>

namespace Reru
{
void EnvelopeFollowerEffect::EnvelopeFollowerSettings::resetToDefaults()
{
    sourceSelection = 0;
    minAttack = 0.0f;
    maxAttack = 150.0f;
    minRelease = 10.0f;
    maxRelease = 300.0f;
    maxGain = 24.0f;
}

// A value that is not yet an object is replaced by an empty one; an existing object keeps its
// other keys. The floats go through makeFiniteJsonFloat because picojson throws when given a NaN
// or an infinity.
void EnvelopeFollowerEffect::EnvelopeFollowerSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["sourceSelection"] = picojson::value(static_cast<std::int64_t>(sourceSelection));
    object["minAttack"] = Vuvazi::makeFiniteJsonFloat(minAttack);
    object["maxAttack"] = Vuvazi::makeFiniteJsonFloat(maxAttack);
    object["minRelease"] = Vuvazi::makeFiniteJsonFloat(minRelease);
    object["maxRelease"] = Vuvazi::makeFiniteJsonFloat(maxRelease);
    object["maxGain"] = Vuvazi::makeFiniteJsonFloat(maxGain);
}

bool EnvelopeFollowerEffect::EnvelopeFollowerSettings::readFromJson(picojson::value& value)
{
    // Defaults come first, so that nothing from an earlier load survives when a key is absent.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readInteger(object, "sourceSelection", sourceSelection);
    readNumber(object, "minAttack", minAttack);
    readNumber(object, "maxAttack", maxAttack);
    readNumber(object, "minRelease", minRelease);
    readNumber(object, "maxRelease", maxRelease);
    // The limit may be negative, which turns the pre-gain into a cut: at -48 the value 1 gives a
    // factor of about 0.004.
    readNumber(object, "maxGain", maxGain, -48.0f, 48.0f);
    return true;
}

void EnvelopeFollowerEffect::Voice::setParameter(std::int32_t index, float value)
{
    const auto* effect = static_cast<EnvelopeFollowerEffect*>(module);
    // Both time coefficients depend on the sample rate, so they have to be set again whenever it
    // changes.
    const float rate = module->getSampleRate();
    if (index == attackParameter)
        attack = seriesCoefficient(effect->attackMs(value), rate);
    else if (index == releaseParameter)
        release = seriesCoefficient(effect->releaseMs(value), rate);
    else if (index == preGainParameter)
        preGain = boundedFactor(std::exp(value * effect->followerSettings.maxGain * 0.115129255f));
}

void EnvelopeFollowerEffect::Voice::prepare()
{
    envelope = 0.0f;
    static_cast<EnvelopeFollowerEffect*>(module)->publish(0, 0.0f);
}

bool EnvelopeFollowerEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                           std::int32_t frames)
{
    auto* effect = static_cast<EnvelopeFollowerEffect*>(module);
    const std::int32_t selection = effect->followerSettings.sourceSelection;
    // The selection comes straight from the stored settings and is used below as a channel index,
    // so values outside 0 to 2 must leave here. The envelope is kept as it was; only the published
    // value drops to 0.
    if (selection < 0 || selection > 2)
    {
        effect->publish(0, 0.0f);
        return true;
    }
    const float g = preGain;
    const float a = attack;
    const float r = release;
    float e = envelope;
    // One-pole smoothing: c is the share of the distance to d that remains after a sample. With e
    // = 1, d = 0 and c = 0.9 the envelope falls to 0.9, then to 0.81. A level equal to the
    // envelope counts as release.
    const auto follow = [&](float d)
    {
        const float c = d <= e ? r : a;
        e = (e - d) * c + d;
    };
    if (selection == 2)
    {
        const float* left = inputs[0] + offset;
        const float* right = inputs[1] + offset;
        // The half makes this the mean of both channels: samples of 0.6 and -0.2 at a pre-gain of
        // 1 give 0.4. The added 1e-25 lets the envelope settle there in silence instead of
        // decaying into denormal numbers, which are slow to compute.
        const float half = g * 0.5f;
        for (std::int32_t i = 0; i < frames; ++i)
            follow(static_cast<float>(static_cast<double>((std::fabs(left[i]) + std::fabs(right[i])) * half) +
                                      1e-25));
    }
    else
    {
        const float* in = inputs[selection] + offset;
        for (std::int32_t i = 0; i < frames; ++i)
            follow(std::fabs(static_cast<float>(static_cast<double>(in[i] * g) + 1e-25)));
    }
    // A NaN or infinite sample would hold the envelope there for good.
    envelope = std::isfinite(e) ? e : 0.0f;
    // Takes the 1e-25 bias off again, so that silence publishes 0. Only the envelope at the
    // block's end is published, not its peaks within the block.
    effect->publish(0, clampUnit(e - 1e-25f));
    return true;
}

EnvelopeFollowerEffect::EnvelopeFollowerEffect(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid)
{
    addOutput("Env", 0.0f);
    // The base reaches the settings through this pointer; they are a member, so they live as long
    // as the effect.
    settings = &followerSettings;
}

std::string EnvelopeFollowerEffect::getParameterName(std::int32_t index)
{
    // Same order as the parameter constants. The names match the indexes 5 to 7 only while
    // numEffectParameters is 5.
    static const std::string names[] = {"Attack", "Release", "Pre-Gain"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float EnvelopeFollowerEffect::getParameterDefault(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    // The lower end of each own scale: with the default settings an attack of 0 ms, a release of
    // 10 ms and a pre-gain of 0 dB.
    return 0.0f;
}

std::pair<float, float> EnvelopeFollowerEffect::getParameterRange(std::int32_t index)
{
    switch (index)
    {
    case attackParameter:
        return {followerSettings.minAttack, followerSettings.maxAttack};
    case releaseParameter:
        return {followerSettings.minRelease, followerSettings.maxRelease};
    case preGainParameter:
        return {0.0f, followerSettings.maxGain};
    default:
        return {0.0f, 100.0f};
    }
}

// Uses the same conversions as the voice's setParameter, so the text matches what is heard. The
// pre-gain is linear in decibels: 0.5 with a limit of 24 shows "12.00 dB".
std::string EnvelopeFollowerEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return formatMilliseconds(attackMs(value));
    case releaseParameter:
        return formatMilliseconds(releaseMs(value));
    case preGainParameter:
        return fmt::format("{:.2f} dB", value * followerSettings.maxGain);
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* EnvelopeFollowerEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& EnvelopeFollowerEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@ENVFL");
    return info;
}
} // namespace Reru
