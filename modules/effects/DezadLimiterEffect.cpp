#include "modules/effects/DezadLimiterEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"
#include "modules/effects/ZeroInput.h"

#include <fmt/format.h>

#include <cmath>

namespace Reru
{
DezadLimiterEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    detector.init(module->getSampleRate());
}

void DezadLimiterEffect::Voice::reloadParameters()
{
    const float rate = module->getSampleRate();
    if (rate > 0.0f && rate != detector.sampleRate) detector.init(rate);
    ReruVoice::reloadParameters();
}

void DezadLimiterEffect::Voice::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        detector.attack = detector.coefficientOf(attackSeconds(value));
        break;
    case releaseParameter:
        detector.release = detector.coefficientOf(releaseSeconds(value));
        break;
    case thresholdParameter:
        threshold = std::exp((value - 1.0f) * 24.0f * 0.115129255f);
        break;
    default:
        break;
    }
}

bool DezadLimiterEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Zeros give zeros whatever the gain: at rest only the detector could move, and it does not.
    const bool zeroInput = isZeroInput(inL, inR, frames);
    if (resting && zeroInput && held() == restingState)
    {
        writeZeroOutput(inputs, outputs, offset, frames);
        return true;
    }
    const Held before = held();
    const float t = threshold;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float l = inL[i];
        const float r = inR[i];
        const float level = detector.step(std::fabs((l + r) * 0.5f));
        // Only a level above the threshold divides, so a threshold that sank to 0 never gives 0 / 0.
        const float gain = level > t ? t / level : 1.0f;
        outL[i] = l + (l * gain - l) * w;
        outR[i] = r + (r * gain - r) * w;
    }
    resting = zeroInput && held() == before;
    if (resting) restingState = before;
    return true;
}

std::string DezadLimiterEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Attack", "Release", "Threshold"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DezadLimiterEffect::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {1.0f, 1.0f, 0.9375f};
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return index < getNumParameters() ? defaults[index - numEffectParameters] : 0.0f;
}

std::string DezadLimiterEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return Vuvazi::formatTime(attackSeconds(value));
    case releaseParameter:
        return Vuvazi::formatTime(releaseSeconds(value));
    case thresholdParameter:
        return fmt::format("{:.1f} dB", (value - 1.0f) * 24.0f);
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* DezadLimiterEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& DezadLimiterEffect::getPluginInfo()
{
    // The registry lists the limiter under "@AMBLMT" (and makes it under "@AMBMT" too), but the
    // module's own key, which stored instruments and panel presets carry, is "@AMBMT": files
    // written by either name load, and what is written is the module's key.
    static const ReruPluginInfo info = []
    {
        ReruPluginInfo copy = nativeEffectTypeInfo("@AMBLMT");
        copy.key = "@AMBMT";
        return copy;
    }();
    return info;
}
} // namespace Reru
