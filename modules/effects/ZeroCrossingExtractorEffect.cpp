/*
 * Turns the sign of the incoming audio into a published value of 0 or 1. The constructor adds the
 * output and exposes the settings; render() then reads the chosen source from the module's
 * settings on every call, so a new selection needs no rebuilt voice. A sign change that comes and
 * goes within one call is not seen.
 */
#include "modules/effects/ZeroCrossingExtractorEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"

namespace Reru
{
void ZeroCrossingExtractorEffect::ZeroCrossingExtractorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["sourceSelection"] =
        picojson::value(static_cast<std::int64_t>(sourceSelection));
}

bool ZeroCrossingExtractorEffect::ZeroCrossingExtractorSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    readInteger(settingsObject(value), "sourceSelection", sourceSelection);
    return true;
}

bool ZeroCrossingExtractorEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                                std::int32_t frames)
{
    auto* effect = static_cast<ZeroCrossingExtractorEffect*>(module);
    // An empty block has no first frame to read; the value published last stays.
    if (frames <= 0) return true;
    float s = 0.0f;
    switch (effect->zeroCrossingSettings.sourceSelection)
    {
    case 0:
        s = inputs[0][offset];
        break;
    case 1:
        s = inputs[1][offset];
        break;
    case 2:
        // The sum can differ in sign from one channel: 0.25 and -0.5 give -0.25, which publishes
        // 0.
        s = inputs[0][offset] + inputs[1][offset];
        break;
    // An unknown source leaves s at 0, so 0 is published rather than an old value kept.
    default:
        break;
    }
    // Strictly above zero: silence gives 0, and so does NaN, since the comparison fails.
    effect->publish(0, s > 0.0f ? 1.0f : 0.0f);
    return true;
}

ZeroCrossingExtractorEffect::ZeroCrossingExtractorEffect(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid)
{
    addOutput("ZeroCrossings", 0.0f);
    settings = &zeroCrossingSettings;
}

Vuvazi::IVoiceManager* ZeroCrossingExtractorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ZeroCrossingExtractorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@ZCEXT");
    return info;
}
} // namespace Reru
