/*
 * Glides an output towards the "Amount" value, with x as the target, y as the filter state and a
 * as the share of the distance left after one step. A voice's setParameter changes the target or
 * the coefficient, computeOutput makes the step, and noteOn jumps straight to the amount. The
 * coefficient comes from "Time" by way of timeOf and coefficientOf. When the settings leave only
 * one possible time, the module's precomputed fixedCoefficient is used instead, so it has to be
 * refreshed after the settings change.
 */
#include "modules/modulators/ReruSmoother.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
void ReruSmoother::SmootherSettings::resetToDefaults()
{
    *this = SmootherSettings();
}

void ReruSmoother::SmootherSettings::writeToJson(picojson::value& value)
{
    picojson::object object;
    object["minDelayTime"] = Vuvazi::makeFiniteJsonFloat(minDelayTime);
    object["maxDelayTime"] = Vuvazi::makeFiniteJsonFloat(maxDelayTime);
    object["displayFromTarget"] = picojson::value(displayFromTarget);
    value = picojson::value(std::move(object));
}

bool ReruSmoother::SmootherSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // A missing, non-numeric or non-finite entry leaves the field at the default set above.
    const auto number = [&](const char* key, float& field)
    {
        const auto found = object.find(key);
        if (found != object.end() && found->second.is<double>() && std::isfinite(found->second.get<double>()))
            field = static_cast<float>(found->second.get<double>());
    };
    number("minDelayTime", minDelayTime);
    number("maxDelayTime", maxDelayTime);
    const auto flag = object.find("displayFromTarget");
    if (flag != object.end() && flag->second.is<bool>()) displayFromTarget = flag->second.get<bool>();
    return true;
}

ReruSmoother::Voice::Voice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth)
{
    // At rest until the first parameter push: settled at 0, gliding at the default Time.
    if (auto* smoother = dynamic_cast<ReruSmoother*>(module))
        a = smoother->coefficientOf(smoother->timeOf(smoother->getParameterDefault(timeParameter)));
}

void ReruSmoother::Voice::setParameter(std::int32_t index, float v)
{
    auto* smoother = static_cast<ReruSmoother*>(module);
    if (index == timeParameter)
    {
        // With equal limits "Time" has no influence, and the precomputed coefficient spares the
        // exponential.
        const SmootherSettings& s = smoother->smootherSettings;
        a = s.minDelayTime != s.maxDelayTime ? smoother->coefficientOf(smoother->timeOf(v))
                                             : smoother->fixedCoefficient;
    }
    else if (index == amountParameter)
    {
        x = v;
        // Measured from the current y, so a new target in mid-glide continues from where the
        // output is. Going from 0 to 1 gives 0.002; the lower bound keeps the threshold above 0,
        // which the strict comparison in computeOutput could never get below.
        threshold = std::max(std::fabs(v - y) * 0.002f, 0.000001f);
        settled = v == y;
    }
}

void ReruSmoother::Voice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    const float amount = modulations.size() > static_cast<std::size_t>(amountParameter)
                             ? modulations[static_cast<std::size_t>(amountParameter)]
                             : 0.0f;
    // Target, state and output are set together, so a new note starts at its amount instead of
    // gliding from the previous note's value.
    y = x = output = amount;
    settled = true;
}

void ReruSmoother::Voice::computeOutput()
{
    if (settled)
    {
        output = x;
        return;
    }
    // With x = 1, y = 0 and a = 0.9 the steps give 0.1, then 0.19. With a = 0 the target is
    // reached in one step.
    const float b = x + a * (y - x);
    settled = std::fabs(x - b) < threshold;
    // Adding and taking away a tiny value flushes what a float cannot hold to 0.
    y = settled ? x : (b + 1e-24f) - 1e-24f;
    // On the settling tick the output is still b, within the threshold of the target; the next
    // tick returns x exactly.
    output = b;
}

ReruSmoother::ReruSmoother(ReruInstrument* owner, const std::string& uid) : ReruModulator(owner, uid)
{
    settings = &smootherSettings;
    refreshFixedCoefficient();
}

ReruSmoother::~ReruSmoother()
{
    // smootherSettings is destroyed before the base class, so the base must not keep pointing at
    // it.
    settings = nullptr;
}

std::string ReruSmoother::getParameterName(std::int32_t index)
{
    if (index == timeParameter) return "Time";
    if (index == amountParameter) return "Amount";
    return ReruModulator::getParameterName(index);
}

float ReruSmoother::getParameterDefault(std::int32_t index)
{
    if (index == timeParameter) return 0.5f;
    if (index == amountParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

float ReruSmoother::timeOf(float v) const
{
    const SmootherSettings& s = smootherSettings;
    // The cube gives short times more of the control's travel: with the default limits, 0.5 means
    // 1 + 999 x 0.125 = 125.875 ms.
    const float t = s.minDelayTime + (s.maxDelayTime - s.minDelayTime) * v * v * v;
    // A negative time would make the filter diverge: read it as no smoothing.
    return std::isfinite(t) && t > 0.0f ? t : 0.0f;
}

float ReruSmoother::coefficientOf(float milliseconds) const
{
    // Written as a negation so that NaN also counts as no smoothing.
    if (!(milliseconds > 0.0f)) return 0.0f;
    const float period = static_cast<float>(std::max(const_cast<ReruSmoother*>(this)->getControlPeriod(), 1));
    const float ticksPerSecond = getSampleRate() / period;
    // After the given time a share of exp(-2 pi), about 0.0019, of the distance is left, just
    // under the 0.2 % at which a voice settles. At 48000 Hz and a period of 64 there are 750 ticks
    // per second, so 100 ms are 75 ticks and a is about 0.92.
    const float a = std::exp(-6.2831855f / (milliseconds * 0.001f * ticksPerSecond));
    // The period is at least 1, but a sample rate of 0 still divides by zero above; that ends as
    // exp(-infinity) = 0, no smoothing.
    return std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
}

void ReruSmoother::refreshFixedCoefficient()
{
    // With different limits the old coefficient stays, as voices do not read it then.
    if (smootherSettings.minDelayTime == smootherSettings.maxDelayTime)
        fixedCoefficient = coefficientOf(std::max(smootherSettings.minDelayTime, 0.0f));
}

std::string ReruSmoother::getParameterDisplay(std::int32_t index, float v)
{
    if (index == timeParameter) return Vuvazi::formatTime(timeOf(v) * 0.001f);
    if (index == amountParameter && smootherSettings.displayFromTarget)
    {
        std::string text = formatParameterValue(0, v);
        // An empty text falls through to the base display.
        if (!text.empty()) return text;
    }
    return ReruModulator::getParameterDisplay(index, v);
}

bool ReruSmoother::setProgramState(picojson::value& program, bool asState)
{
    const bool accepted = ReruModulator::setProgramState(program, asState);
    // Comes after the base call, which may have changed the delay limits, and runs whether or not
    // the state was accepted.
    refreshFixedCoefficient();
    return accepted;
}

Vuvazi::IVoiceManager* ReruSmoother::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruSmoother::getPluginInfo()
{
    static const ReruPluginInfo none{};
    static const ReruPluginInfo* info = findModuleTypeInfo("@SMO");
    return info != nullptr ? *info : none;
}
} // namespace Reru
