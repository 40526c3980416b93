#include "modules/effects/DecimatorEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

namespace Reru
{
void DecimatorEffect::DecimatorSettings::resetToDefaults()
{
    maxDownsamplingAmount = 32.0f;
    oversample = false;
}

void DecimatorEffect::DecimatorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["maxDownsamplingAmount"] = picojson::value(static_cast<double>(maxDownsamplingAmount));
    object["oversample"] = picojson::value(oversample);
}

bool DecimatorEffect::DecimatorSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "maxDownsamplingAmount", maxDownsamplingAmount);
    readFlag(object, "oversample", oversample);
    return true;
}

void DecimatorEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == amountParameter) factor = static_cast<DecimatorEffect*>(module)->factorOf(value);
}

void DecimatorEffect::Voice::prepare()
{
    phase = 0.0f;
    held[0] = held[1] = 0.0f;
    previous[0] = previous[1] = 0.0f;
    oversampling[0] = Oversampling();
    oversampling[1] = Oversampling();
}

void DecimatorEffect::Voice::step(float left, float right)
{
    phase += 1.0f;
    if (phase >= 0.0f)
    {
        // The weight on the new point is the phase itself, and the phase restarts at 1 - factor.
        held[0] = phase * left + (1.0f - phase) * previous[0];
        held[1] = phase * right + (1.0f - phase) * previous[1];
        phase = 1.0f - factor;
    }
    previous[0] = left;
    previous[1] = right;
}

bool DecimatorEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const bool oversample = static_cast<DecimatorEffect*>(module)->decimatorSettings.oversample;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (!oversample)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float l = inL[i];
            const float r = inR[i];
            step(l, r);
            outL[i] = l + (held[0] - l) * w;
            outR[i] = r + (held[1] - r) * w;
        }
        return true;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float x[2] = {inL[i], inR[i]};
        float points[2][4];
        for (int c = 0; c < 2; ++c)
        {
            const float p = oversampling[c].previousInput;
            points[c][1] = (p + x[c]) * 0.5f;
            points[c][0] = (p + points[c][1]) * 0.5f;
            points[c][2] = (points[c][1] + x[c]) * 0.5f;
            points[c][3] = x[c];
            oversampling[c].previousInput = x[c];
        }
        float fourTimes[2][4];
        for (int k = 0; k < 4; ++k)
        {
            float m[2];
            for (int c = 0; c < 2; ++c)
            {
                m[c] = (oversampling[c].previousPoint + points[c][k]) * 0.5f;
                oversampling[c].previousPoint = points[c][k];
            }
            step(m[0], m[1]);
            const float a[2] = {held[0], held[1]};
            step(points[0][k], points[1][k]);
            for (int c = 0; c < 2; ++c)
                fourTimes[c][k] = oversampling[c].eightToFour.process(a[c], held[c]);
        }
        float y[2];
        for (int c = 0; c < 2; ++c)
        {
            Oversampling& o = oversampling[c];
            const float z1 = o.fourToTwo.process(fourTimes[c][0], fourTimes[c][1]);
            const float z2 = o.fourToTwo.process(fourTimes[c][2], fourTimes[c][3]);
            y[c] = o.twoToOne.process(z1, z2);
        }
        outL[i] = x[0] + (y[0] - x[0]) * w;
        outR[i] = x[1] + (y[1] - x[1]) * w;
    }
    return true;
}

DecimatorEffect::DecimatorEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &decimatorSettings;
}

std::string DecimatorEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Amount", "Unused"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DecimatorEffect::getParameterDefault(std::int32_t index)
{
    if (index == amountParameter || index == unusedParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string DecimatorEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == amountParameter) return fmt::format("{:2f}", factorOf(value));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* DecimatorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& DecimatorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Decimator");
    return info;
}
} // namespace Reru
