/*
 * Looks a value up on a curve whose heights are ordinary parameters, so each voice can bend the
 * curve with its own modulation. On each computeOutput a voice passes its modulated values to
 * interpolate, which takes the mode and point count from the one settings object that the voices
 * share. The display code calls the same function with the module's own parameter values. The base
 * class reaches the settings through a pointer that the constructor sets and the destructor
 * clears.
 */
#include "modules/modulators/ReruCurveInterpolator.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace Reru
{
void ReruCurveInterpolator::ReruCurveInterpolatorSettings::resetToDefaults()
{
    interpolationMode = 0;
    npts = 16;
    dt = false;
}

void ReruCurveInterpolator::ReruCurveInterpolatorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["interpolationMode"] = Vuvazi::makeFiniteJsonFloat(interpolationMode);
    object["npts"] = Vuvazi::makeFiniteJsonFloat(npts);
    object["dt"] = picojson::value(dt);
}

bool ReruCurveInterpolator::ReruCurveInterpolatorSettings::readFromJson(picojson::value& value)
{
    // Starting from the defaults means a missing or mistyped key ends at its default and not at
    // the value held before the load.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // Written as reals, read as integer or real; a real far outside 64 bits counts as absent.
    const auto integer = [&](const char* key, std::int64_t& field)
    {
        const auto found = object.find(key);
        if (found == object.end()) return;
        // picojson also answers is<double> for an integer, so the integer test goes first and
        // keeps large values exact.
        if (found->second.is<std::int64_t>())
            field = found->second.get<std::int64_t>();
        else if (found->second.is<double>())
        {
            const double number = found->second.get<double>();
            // The bound stays below 2^63, so the cast is defined; it drops the fraction, and 1.9
            // reads as 1.
            if (std::isfinite(number) && std::fabs(number) < 9.0e18)
                field = static_cast<std::int64_t>(number);
        }
    };
    integer("interpolationMode", interpolationMode);
    integer("npts", npts);
    const auto flag = object.find("dt");
    if (flag != object.end() && flag->second.is<bool>()) dt = flag->second.get<bool>();
    return true;
}

void ReruCurveInterpolator::Voice::computeOutput()
{
    const auto& values = modulations;
    output = static_cast<ReruCurveInterpolator*>(module)->interpolate(
        values.data(), values.size(), values.size() > inputParameter ? values[inputParameter] : 0.0f);
}

ReruCurveInterpolator::ReruCurveInterpolator(ReruInstrument* owner, const std::string& uid)
    : ReruModulator(owner, uid)
{
    settings = &interpolatorSettings;
}

ReruCurveInterpolator::~ReruCurveInterpolator()
{
    // Members are destroyed before the base class destructor runs, so the base must not be left
    // with this pointer.
    settings = nullptr;
}

float ReruCurveInterpolator::interpolate(const float* levels, std::size_t count, float x) const
{
    const auto mode = static_cast<std::int32_t>(interpolatorSettings.interpolationMode);
    // Only 16 heights exist: a point count outside 2..16 would read past them.
    const std::int32_t n = std::clamp(static_cast<std::int32_t>(interpolatorSettings.npts), 2, numLevels);
    // std::clamp lets NaN through, and casting NaN to an integer below would be undefined.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    const auto p = [&](std::int32_t k)
    {
        const auto index = static_cast<std::size_t>(firstLevelParameter + k);
        return index < count ? levels[index] : 0.0f;
    };
    // Splits x into a segment i and a fraction f. With n = 5, x = 0.6 gives s = 2.4, so i = 2 and
    // f = 0.4.
    const float s = x * static_cast<float>(n - 1);
    const auto i = std::min(static_cast<std::int32_t>(s), n - 1);
    const float f = s - static_cast<float>(i);
    // At x = 1 there is no right neighbour, so the last height is returned directly. Between
    // heights 0.2 and 0.6, f = 0.4 gives 0.36.
    if (mode == 0) return i == n - 1 ? p(n - 1) : p(i) + f * (p(i + 1) - p(i));
    // The cubic needs a, b, c, d, four heights in a row around the segment b to c. Past an end,
    // mode 1 repeats the end height and other modes mirror: first heights 0.2 and 0.5 give a =
    // -0.1.
    const float b = p(i);
    const float c = i < n - 1 ? p(i + 1) : mode == 1 ? b : 2.0f * b - p(i - 1);
    const float a = i > 0 ? p(i - 1) : mode == 1 ? b : 2.0f * b - p(1);
    const float d = i < n - 2 ? p(i + 2) : mode == 1 ? c : 2.0f * c - b;
    float result =
        b +
        0.5f * f * ((c - a) + f * (2.0f * a - 5.0f * b + 4.0f * c - d) + f * f * (3.0f * (b - c) + d - a));
    // The cubic meets b at f = 0 and c at f = 1 but can overshoot between them: heights 0, 1, 1, 0
    // reach 1.125 at f = 0.5.
    if (result > 1.0f) result = 1.0f;
    if (result < 0.0f) result = 0.0f;
    return result;
}

std::string ReruCurveInterpolator::getParameterName(std::int32_t index)
{
    if (index == inputParameter) return "Input";
    if (index >= firstLevelParameter && index < getNumParameters())
        return "Level" + std::to_string(index - firstLevelParameter + 1);
    if (index >= getNumParameters()) return {};
    return ReruModulator::getParameterName(index);
}

float ReruCurveInterpolator::getParameterDefault(std::int32_t index)
{
    // The defaults climb from 0 at index 8 to 1 at index 23, so with 16 points an untouched curve
    // returns its input.
    if (index >= firstLevelParameter && index < getNumParameters())
        return static_cast<float>(index - firstLevelParameter) / 15.0f;
    if (index >= inputParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

std::string ReruCurveInterpolator::getParameterDisplay(std::int32_t index, float value)
{
    if (index == inputParameter && interpolatorSettings.dt)
    {
        // The array uses parameter indices, as a voice's values do, because interpolate finds the
        // heights at index 8 and up.
        std::array<float, firstLevelParameter + numLevels> levels{};
        for (std::int32_t i = 0; i < getNumParameters(); ++i)
            levels[static_cast<std::size_t>(i)] = getParameter(i);
        return formatParameterValue(0, interpolate(levels.data(), levels.size(), value));
    }
    return ReruModulator::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* ReruCurveInterpolator::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruCurveInterpolator::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up once, on the first call; a type not found then keeps answering the empty info.
    static const ReruPluginInfo* info = findModuleTypeInfo("lInterp");
    return info != nullptr ? *info : none;
}
} // namespace Reru
