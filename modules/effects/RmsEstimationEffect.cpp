/*
 * Measures the level of an effect's input and offers it as a modulation output. The voice turns
 * the "Window" parameter into a smoothing coefficient in setParameter, and render feeds each input
 * sample's power into a one-pole average with it. The average lives in the voice and carries over
 * from block to block, while the chosen input and the window range come from the effect's
 * settings. The published value is therefore updated once per render call, after the block's last
 * sample.
 */
#include "modules/effects/RmsEstimationEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <cmath>

namespace Reru
{
void RmsEstimationEffect::RmsEstimationSettings::resetToDefaults()
{
    sourceSelection = 0;
    minWindow = 1.0f;
    maxWindow = 10.0f;
}

void RmsEstimationEffect::RmsEstimationSettings::writeToJson(picojson::value& value)
{
    // A value that is already an object is kept, so keys put there by others survive.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["sourceSelection"] = picojson::value(static_cast<std::int64_t>(sourceSelection));
    object["minWindow"] = Vuvazi::makeFiniteJsonFloat(minWindow);
    object["maxWindow"] = Vuvazi::makeFiniteJsonFloat(maxWindow);
}

bool RmsEstimationEffect::RmsEstimationSettings::readFromJson(picojson::value& value)
{
    // Starting from the defaults keeps a setting absent from the JSON from holding the value of an
    // earlier load.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readInteger(object, "sourceSelection", sourceSelection);
    readNumber(object, "minWindow", minWindow);
    readNumber(object, "maxWindow", maxWindow);
    return true;
}

void RmsEstimationEffect::Voice::setParameter(std::int32_t index, float value)
{
    // Window runs linearly between the two settings: with 1 and 10 ms, a value of 0.5 gives 5.5
    // ms.
    if (index == windowParameter)
        window = seriesCoefficient(static_cast<RmsEstimationEffect*>(module)->windowMs(value),
                                   module->getSampleRate());
}

bool RmsEstimationEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                        std::int32_t frames)
{
    auto* effect = static_cast<RmsEstimationEffect*>(module);
    const std::int32_t selection = effect->rmsSettings.sourceSelection;
    // The stored mean square is left as it was, so measuring resumes from it once a valid source
    // is chosen.
    if (selection < 0 || selection > 2)
    {
        effect->publish(0, 0.0f);
        return true;
    }
    const float c = window;
    float m = meanSquare;
    if (selection == 2)
    {
        const float* left = inputs[0] + offset;
        const float* right = inputs[1] + offset;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float p =
                static_cast<float>(static_cast<double>(left[i] * left[i] + right[i] * right[i]) + 1e-25);
            // The same as m * c + p * (1 - c): with c = 0.99, a mean of 0 and a power of 1 give
            // 0.01 after one sample. The tiny offset in p keeps the mean from decaying into
            // denormal floats during silence.
            m = (m - p) * c + p;
        }
    }
    else
    {
        const float* in = inputs[selection] + offset;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // Doubling makes one channel read like the same signal on both: 0.5 gives 2 * 0.25 =
            // 0.5, as 0.25 + 0.25 does above.
            const float p = 2.0f * in[i] * in[i] + 1e-25f;
            m = (m - p) * c + p;
        }
    }
    // A NaN or infinite sample would hold the mean square there for good.
    meanSquare = std::isfinite(m) ? m : 1e-25f;
    // A steady full-scale input has a mean of 2 and a root of about 1.41, hence the clamp.
    effect->publish(0, clampUnit(std::sqrt(meanSquare)));
    return true;
}

RmsEstimationEffect::RmsEstimationEffect(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid)
{
    addOutput("RMS", 0.0f);
    settings = &rmsSettings;
}

std::string RmsEstimationEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Window"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float RmsEstimationEffect::getParameterDefault(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return 0.0f;
}

std::string RmsEstimationEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == windowParameter) return formatMilliseconds(windowMs(value));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* RmsEstimationEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& RmsEstimationEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@RMSEST");
    return info;
}
} // namespace Reru
