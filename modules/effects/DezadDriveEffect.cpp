/*
 * Saturates a stereo signal with a rational curve and draws the same curve for the editor. The
 * oversample setting selects a voice type when the voices are built; its render then runs curve
 * and gain inside the oversampler and mixes the result with the dry input. A change of Drive
 * raises the data version, which tells a display to have its points recomputed by transferCurve.
 * Audio and display share the drive factor, the gain and the 1.05 limit.
 */
#include "modules/effects/DezadDriveEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/CurvePointsProvider.h"
#include "modules/effects/NativeEffectSupport.h"

#include <cmath>

namespace Reru
{
float driveOutputGain(float k)
{
    // p is the level a full-scale input comes out at: render multiplies driveCurve(k * x) by this
    // gain, and at x = 1 the division cancels the curve, leaving p, about 0.6 for k = 2. Callers
    // pass a k of at least 1.05, so the divisor is not 0.
    const float p = (((0.0001783854f * k - 0.005281829f) * k + 0.05881076f) * k - 0.2979094f) * k + 0.999996f;
    return p / driveCurve(k);
}

namespace
{
/** A whole number under the key: a JSON integer, or a number without a fraction in range. */
void readWholeNumber(const picojson::object& object, const char* key, std::int64_t& value)
{
    const auto found = object.find(key);
    if (found == object.end()) return;
    // Integers are tested first because picojson also answers true to is<double> for them, and a
    // trip through double would round those beyond 2^53.
    if (found->second.is<std::int64_t>())
    {
        value = found->second.get<std::int64_t>();
        return;
    }
    if (!found->second.is<double>()) return;
    const double number = found->second.get<double>();
    // The range is checked before the cast, which is undefined for a double that does not fit; a
    // NaN fails the comparisons. So 2.0 is taken as 2, while 2.5 leaves the value alone.
    if (number >= -9.2e18 && number <= 9.2e18 && std::trunc(number) == number)
        value = static_cast<std::int64_t>(number);
}
} // namespace

void DezadDriveEffect::DezadDriveSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["oversample"] = picojson::value(oversample);
}

bool DezadDriveEffect::DezadDriveSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    // The value is not held to 0 .. 3 here: a stored 7 is kept, and createVoiceManager answers it
    // with null.
    readWholeNumber(settingsObject(value), "oversample", oversample);
    return true;
}

template <class O>
bool DezadDriveEffect::Voice<O>::render(float** inputs, float** outputs, std::int32_t offset,
                                        std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const float k = driveFactor(storedParameter(*this, driveParameter));
    // Below a factor of 1.05 the curve is left out altogether, "Dry/Wet" included.
    if (!(static_cast<double>(k) >= 1.05) || frames <= 0) return true;
    const Lanes factor(k);
    const Lanes gain(driveOutputGain(k));
    const Lanes mix(w);
    // Handed to the oversampler so that the curve runs at the raised rate, with the harmonics it
    // adds filtered before the rate comes down.
    auto shape = [&factor, &gain](Lanes x) { return driveCurve(factor * x) * gain; };
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The state lives in locals through the block: the outputs cannot alias it.
    O o = oversampler;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const Lanes x(inL[i], inR[i]);
        const Lanes y = o.process(x, shape);
        const Lanes out = x + (y - x) * mix;
        outL[i] = out[0];
        outR[i] = out[1];
    }
    oversampler = o;
    return true;
}

// render is defined in this source, so each oversampler needs its instantiation here, matching the
// extern declarations in the header; a new one needs both.
template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample1X>;
template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample2X>;
template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample4X>;
template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample8X>;

DezadDriveEffect::DezadDriveEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &driveSettings;
}

std::string DezadDriveEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Drive"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DezadDriveEffect::getParameterDefault(std::int32_t index)
{
    // A Drive of 0.5 is a factor of 5.5.
    if (index == driveParameter) return 0.5f;
    return ReruEffect::getParameterDefault(index);
}

void DezadDriveEffect::setParameter(std::int32_t index, float value)
{
    ReruEffect::setParameter(index, value);
    // Raised after the value is stored, since transferCurve reads Drive back from the module.
    if (index == driveParameter) dataChanged();
}

Vuvazi::IVoiceManager* DezadDriveEffect::createVoiceManager()
{
    // Each setting has its own voice type, so a change takes effect only once the voices are built
    // again.
    switch (driveSettings.oversample)
    {
    case 0:
        return new Vuvazi::VoiceManager<Voice<Oversample1X>>(this);
    case 1:
        return new Vuvazi::VoiceManager<Voice<Oversample2X>>(this);
    case 2:
        return new Vuvazi::VoiceManager<Voice<Oversample4X>>(this);
    case 3:
        return new Vuvazi::VoiceManager<Voice<Oversample8X>>(this);
    default:
        return nullptr;
    }
}

const ReruPluginInfo& DezadDriveEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@AMBDRV");
    return info;
}

void DezadDriveEffect::transferCurve(float* points, int n)
{
    const float k = driveFactor(getParameter(driveParameter));
    // The same test in double as in render, so that the drawn curve turns into a straight line
    // exactly where the audio passes unshaped.
    const bool shaped = static_cast<double>(k) >= 1.05;
    const float gain = shaped ? driveOutputGain(k) : 1.0f;
    const float step = 2.0f / static_cast<float>(n);
    // With n = 4 the inputs are -1, -0.5, 0 and 0.5; the end point 1 is left out.
    float x = -1.0f;
    for (int i = 0; i < n; ++i)
    {
        points[i] = shaped ? driveCurve(k * x) * gain : x;
        x += step;
    }
}

std::unique_ptr<Vuvazi::SampleProvider> DezadDriveEffect::getWaveformProvider(int index, int numPoints,
                                                                              int numPeriods)
{
    auto provider = std::make_unique<CurvePointsProvider<DezadDriveEffect>>(this, numPoints);
    // The provider starts with all points at 0; handing it the current version makes it compute
    // the curve.
    const int version = getDataVersion();
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru
