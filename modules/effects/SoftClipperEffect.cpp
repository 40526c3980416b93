/*
 * Drives a stereo signal into a soft-clipping curve and blends the result with the dry input. A
 * change of "Drive" sets a new target gain in the voice, and render glides to it sample by sample,
 * or takes a cheaper loop once the gain has settled. The same gain and clipping functions also
 * draw the transfer curve for display, so the picture follows the sound. The effect announces a
 * drive change so that the curve can be refreshed.
 */
#include "modules/effects/SoftClipperEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/GainConversions.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/CurvePointsProvider.h"
#include "modules/effects/NativeEffectSupport.h"

namespace Reru
{
void SoftClipperEffect::SoftClipperSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["driveSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(driveSmoothingTimeMs);
}

bool SoftClipperEffect::SoftClipperSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    readNumber(settingsObject(value), "driveSmoothingTimeMs", driveSmoothingTimeMs);
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
    if (!(driveSmoothingTimeMs > 0.0f)) driveSmoothingTimeMs = 0.0f;
    return true;
}

void SoftClipperEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index != driveParameter) return;
    drive.setTarget(driveGain(value));
    // A zero coefficient means no smoothing, so the gain takes its new value at once instead of
    // waiting for render to move it.
    if (drive.coefficient == 0.0f) drive.jumpToTarget();
}

void SoftClipperEffect::Voice::prepare()
{
    // The coefficient depends on the setting and the sample rate and is worked out here alone, so
    // a change of either reaches the voice at its next prepare.
    drive.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(
        static_cast<SoftClipperEffect*>(module)->clipperSettings.driveSmoothingTimeMs,
        module->getSampleRate());
    // A starting voice begins at the current drive rather than gliding from the gain it last used.
    drive.jumpToTarget();
}

bool SoftClipperEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                      std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (drive.settled)
    {
        // With the gain at rest, one value serves the whole block and the per-sample smoothing
        // step is skipped.
        const float k = drive.target;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l + (softClip(k * l) - l) * w;
            outR[i] = r + (softClip(k * r) - r) * w;
        }
        return true;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        // Advanced once per frame and shared by both channels; a call for each channel would
        // double the speed of the glide and give left and right different gains.
        const float k = drive.next();
        const float l = inL[i];
        const float r = inR[i];
        outL[i] = l + (softClip(k * l) - l) * w;
        outR[i] = r + (softClip(k * r) - r) * w;
    }
    drive.endBlock();
    return true;
}

SoftClipperEffect::SoftClipperEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &clipperSettings;
}

std::string SoftClipperEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Drive"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float SoftClipperEffect::getParameterDefault(std::int32_t index)
{
    if (index == driveParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

void SoftClipperEffect::setParameter(std::int32_t index, float value)
{
    // The base call comes before the notice, so that a redraw prompted by it finds the new drive
    // through getParameter.
    ReruEffect::setParameter(index, value);
    if (index == driveParameter) dataChanged();
}

std::string SoftClipperEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == driveParameter) return Vuvazi::Dsp::formatGain(driveGain(value));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* SoftClipperEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& SoftClipperEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@SoftClipper");
    return info;
}

void SoftClipperEffect::transferCurve(float* points, int n)
{
    // Uses the parameter's target value, not a voice's gliding gain, and leaves "Dry/Wet" out, so
    // the curve shows the fully wet shape.
    const float k = driveGain(getParameter(driveParameter));
    // The points start at -1 and stop one step short of 1: n = 4 samples the inputs -1, -0.5, 0
    // and 0.5.
    const float step = 2.0f / static_cast<float>(n);
    float x = -1.0f;
    for (int i = 0; i < n; ++i)
    {
        points[i] = softClip(k * x);
        x += step;
    }
}

std::unique_ptr<Vuvazi::SampleProvider> SoftClipperEffect::getWaveformProvider(int index, int numPoints,
                                                                               int numPeriods)
{
    auto provider = std::make_unique<CurvePointsProvider<SoftClipperEffect>>(this, numPoints);
    const int version = getDataVersion();
    // Version 0 is not handed over; the provider then keeps the version it was built with.
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru
