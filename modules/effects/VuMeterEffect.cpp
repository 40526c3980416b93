/*
 * Measures the left and right peaks of a rendered block and publishes them as module outputs. The
 * constructor creates the outputs and keeps pointers to them, createVoiceManager() hands the
 * settings to the provider, and a voice then clears the meter in prepare() and feeds it in
 * render(). The provider belongs to the module, so voices and displays share one meter. The output
 * buffers are not written.
 */
#include "modules/effects/VuMeterEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <algorithm>

namespace Reru
{
void VuMeterEffect::VuMeterEffectSettings::resetToDefaults()
{
    dbMode = false;
    dbMin = -96.0f;
    dbMax = 0.0f;
}

void VuMeterEffect::VuMeterEffectSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["dbMode"] = picojson::value(dbMode);
    object["dbMin"] = Vuvazi::makeFiniteJsonFloat(dbMin);
    object["dbMax"] = Vuvazi::makeFiniteJsonFloat(dbMax);
}

bool VuMeterEffect::VuMeterEffectSettings::readFromJson(picojson::value& value)
{
    // Starting from the defaults keeps values of an earlier load from surviving when the JSON
    // lacks a key.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readFlag(object, "dbMode", dbMode);
    readNumber(object, "dbMin", dbMin);
    readNumber(object, "dbMax", dbMax);
    return true;
}

bool VuMeterEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    auto* effect = static_cast<VuMeterEffect*>(module);
    const std::atomic<float>* levels = effect->provider.process(inputs, offset, frames);
    const float left = clampUnit(levels[0].load(std::memory_order_relaxed));
    const float right = clampUnit(levels[1].load(std::memory_order_relaxed));
    // Relaxed stores do because the three values are independent numbers; a reader may briefly see
    // a new left peak beside an old mono one.
    effect->peaks[0]->store(left, std::memory_order_relaxed);
    effect->peaks[1]->store(right, std::memory_order_relaxed);
    // With left 0.3 and right 0.8 this publishes 0.8: the louder channel, not a mix.
    effect->peaks[2]->store(std::max(left, right), std::memory_order_relaxed);
    return true;
}

void VuMeterEffect::Voice::prepare()
{
    static_cast<VuMeterEffect*>(module)->provider.reset(true);
}

VuMeterEffect::VuMeterEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    const char* names[] = {"Peak L", "Peak R", "Peak Mono"};
    for (int k = 0; k < 3; ++k)
    {
        addOutput(names[k], 0.0f);
        // Taken directly after addOutput(), while the new value is still the last one.
        peaks[k] = &values.back();
    }
    settings = &meterSettings;
}

std::string VuMeterEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Unused"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float VuMeterEffect::getParameterDefault(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return 0.0f;
}

Vuvazi::IVoiceManager* VuMeterEffect::createVoiceManager()
{
    // readFromJson() just fills the fields; the provider gets them here, before the voices are
    // built.
    provider.setDecibelRange(meterSettings.dbMin, meterSettings.dbMax);
    provider.setLogarithmic(meterSettings.dbMode);
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& VuMeterEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@FXVU");
    return info;
}
} // namespace Reru
