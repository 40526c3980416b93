/*
 * Uses the Lorenz and Rossler systems as modulation sources. Each voice holds a point (x, y, z),
 * which computeOutput moves along by one step per call and getOutput maps into the Min to Max
 * range. The step is cached and worked out anew when the speed, its multiplier or the tempo
 * changes, while the system's constants are copied from the settings into the voice. The shared
 * base does the stepping, mapping and parameters; each derived class supplies its equations,
 * constants and step factor.
 */
#include "modules/modulators/ReruChaoticLfo.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <fmt/format.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
// ---- settings

ReruChaoticLfo::Settings::Settings(Field c0, Field c1, Field c2) : defaults{c0, c1, c2}
{
    // Reads defaults, which the initialiser list has already filled.
    resetToDefaults();
}

void ReruChaoticLfo::Settings::resetToDefaults()
{
    minFreq = 0.1f;
    maxFreq = 20.0f;
    for (int i = 0; i < 3; ++i)
        constants[i] = defaults[i].value;
}

void ReruChaoticLfo::Settings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minFreq"] = Vuvazi::makeFiniteJsonFloat(minFreq);
    object["maxFreq"] = Vuvazi::makeFiniteJsonFloat(maxFreq);
    // The keys come from the defaults, so one routine saves "sigma", "r", "b" for one system and
    // "a", "b", "c" for the other.
    for (int i = 0; i < 3; ++i)
        object[defaults[i].key] = Vuvazi::makeFiniteJsonFloat(constants[i]);
}

bool ReruChaoticLfo::Settings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // Integers count as numbers (10 as 10.0); other types, and numbers a float cannot hold, as absent.
    const auto number = [&](const char* key, float& field)
    {
        const auto found = object.find(key);
        if (found == object.end() || !found->second.is<double>()) return;
        const auto narrowed = static_cast<float>(found->second.get<double>());
        if (std::isfinite(narrowed)) field = narrowed;
    };
    number("minFreq", minFreq);
    number("maxFreq", maxFreq);
    for (int i = 0; i < 3; ++i)
        number(defaults[i].key, constants[i]);
    return true;
}

// ---- voice

ReruChaoticLfo::Voice::Voice(Vuvazi::InternalSynth* synth, float seed)
    : ModulatorVoice(synth), x(seed), y(seed), z(seed), seed(seed)
{
}

float ReruChaoticLfo::Voice::parameter(std::int32_t index) const
{
    // The list can be shorter than the index, in which case the parameter reads as 0.
    return modulations.size() > static_cast<std::size_t>(index) ? modulations[static_cast<std::size_t>(index)]
                                                                : 0.0f;
}

void ReruChaoticLfo::Voice::recomputeStep()
{
    step = static_cast<ReruChaoticLfo*>(module)->stepOf(parameter(speedParameter),
                                                        parameter(speedMultiplierParameter));
}

void ReruChaoticLfo::Voice::setParameter(std::int32_t index, float)
{
    // The value passed in is ignored: the step is worked out from the voice's modulated values.
    // Other parameters need nothing here, because getOutput reads them afresh.
    if (index == speedParameter || index == speedMultiplierParameter) recomputeStep();
}

void ReruChaoticLfo::Voice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    // Each note-on starts the trajectory over, so equal notes with equal settings follow the same
    // path.
    reseed();
}

void ReruChaoticLfo::Voice::reprepare()
{
    ModulatorVoice::reprepare();
    // Copies the system's constants into the voice, which integrate reads instead of the settings.
    settingsChanged();
}

void ReruChaoticLfo::Voice::tempoChanged(float)
{
    // With tempo sync on, the speed comes from the tempo, so the cached step would be out of date.
    recomputeStep();
}

void ReruChaoticLfo::Voice::tempoSyncChanged(bool)
{
    recomputeStep();
}

void ReruChaoticLfo::Voice::computeOutput()
{
    integrate();
    // A runaway that left the floats (infinite or NaN) would send NaN out: it starts over.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) reseed();
}

float ReruChaoticLfo::Voice::getOutput(std::int32_t index)
{
    return mapOutput(variable(index), parameter(minParameter), parameter(maxParameter),
                     parameter(rangeParameter));
}

// ---- module

ReruChaoticLfo::ReruChaoticLfo(ReruInstrument* owner, const std::string& uid, Settings& lfoSettings,
                               float stepFactor)
    : ReruModulator(owner, uid), lfoSettings(lfoSettings), stepFactor(stepFactor)
{
    settings = &lfoSettings;
}

ReruChaoticLfo::~ReruChaoticLfo()
{
    // The settings belong to the derived class and are already destroyed here, so the base
    // destructor must not find a pointer to them.
    settings = nullptr;
}

std::string ReruChaoticLfo::getParameterName(std::int32_t index)
{
    static const char* const names[] = {"Unused", "Min", "Max", "Speed", "Speed x", "Range"};
    // The table's six entries start at index 7, so rangeParameter may be at most 12. The defaults
    // below follow the same layout.
    if (index >= 7 && index <= rangeParameter) return names[index - 7];
    return ReruModulator::getParameterName(index);
}

float ReruChaoticLfo::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 0.5f};
    if (index >= 7 && index <= rangeParameter) return defaults[index - 7];
    return ReruModulator::getParameterDefault(index);
}

std::pair<float, float> ReruChaoticLfo::getParameterRange(std::int32_t index)
{
    if (index != speedParameter) return ReruModulator::getParameterRange(index);
    if (isTempoSyncOn()) return {getTempoSyncTime(0.0f), getTempoSyncTime(1.0f)};
    return {lfoSettings.minFreq, lfoSettings.maxFreq};
}

std::string ReruChaoticLfo::getParameterDisplay(std::int32_t index, float value)
{
    if (index == speedParameter)
    {
        if (getParameter(1) > 0.5f) return getTempoSyncDisplay(value);
        // Shows the frequency after the multiplier, so the text of Speed also depends on "Speed
        // x".
        return fmt::format("{:.2f} Hz", speedToFrequency(value) *
                                            getRateMultiplier(getParameter(speedMultiplierParameter)));
    }
    if (index == speedMultiplierParameter) return getRateMultiplierLabel(value);
    return ReruModulator::getParameterDisplay(index, value);
}

float ReruChaoticLfo::speedToFrequency(float s) const
{
    if (isTempoSyncOn()) return getTempoSyncTime(s);
    const float s2 = s * s;
    // The fourth power gives most of the control's travel to slow rates. With 0.1 to 20 Hz, a
    // speed of 0.5 gives 0.1 + 19.9 x 0.0625 = 1.34 Hz, and 1 gives 20 Hz.
    return lfoSettings.minFreq + (lfoSettings.maxFreq - lfoSettings.minFreq) * (s2 * s2);
}

float ReruChaoticLfo::stepOf(float speed, float multiplier)
{
    // The step is the length of one control period in seconds, times the frequency, the multiplier
    // and the system's factor.
    const float period = static_cast<float>(getControlPeriod());
    const float step = stepFactor * (period * getInverseSampleRate()) * speedToFrequency(speed) *
                       getRateMultiplier(multiplier);
    // A step of 0 holds the point still, where an infinite or NaN step would spoil it at once.
    return std::isfinite(step) ? step : 0.0f;
}

float ReruChaoticLfo::mapOutput(float v, float min, float max, float range)
{
    // Centres the variable on 0.5 and scales it by the range. With range 0.5, v = 0 gives 0.5, v =
    // 10 gives 0.75, and v = 20 or more is held at 1. NaN would pass both limits below, which is
    // why computeOutput checks for it beforehand. A min above max turns the output upside down.
    float t = (0.1f * range * v + 1.0f) * 0.5f;
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    return min + (max - min) * t;
}

// ---- Lorenz

ReruLorenzLFO::ReruLorenzLfoSettings::ReruLorenzLfoSettings()
    : Settings({"sigma", 10.0f}, {"r", 28.0f}, {"b", 8.0f / 3.0f})
{
}

void ReruLorenzLFO::Voice::settingsChanged()
{
    auto& s = static_cast<ReruLorenzLFO*>(module)->lorenzSettings;
    sigma = s.sigma();
    r = s.r();
    b = s.b();
}

void ReruLorenzLFO::Voice::integrate()
{
    // 0.03125 is 1/32: the step is split into 32 smaller Euler steps, which follow the curve more
    // closely than one large step.
    const float h = step * 0.03125f;
    float px = x;
    float py = y;
    float pz = z;
    for (int i = 0; i < 32; ++i)
    {
        // All three new values are computed from the old point before any is stored. The origin is
        // a point of rest: from x = y = z = 0 nothing ever moves.
        const float nx = px + (py - px) * sigma * h;
        const float ny = py + (px * r - py - px * pz) * h;
        const float nz = pz + (px * py - b * pz) * h;
        px = nx;
        py = ny;
        pz = nz;
    }
    x = px;
    y = py;
    z = pz;
}

// The base constructor receives a reference to a member that is constructed only after it, so it
// may keep the address but must not read the settings.
ReruLorenzLFO::ReruLorenzLFO(ReruInstrument* owner, const std::string& uid)
    : ReruChaoticLfo(owner, uid, lorenzSettings, 1.0f)
{
}

ReruLorenzLFO::~ReruLorenzLFO() = default;

std::string ReruLorenzLFO::getDefaultOutputName(std::int32_t index)
{
    // The other indices get an empty name.
    return index == 0 ? "V1" : index == 1 ? "V2" : std::string();
}

Vuvazi::IVoiceManager* ReruLorenzLFO::createVoiceManager()
{
    // Voice here is this class's nested voice, which supplies the Lorenz equations, and not the
    // base's.
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruLorenzLFO::getPluginInfo()
{
    static const ReruPluginInfo none{};
    static const ReruPluginInfo* info = findModuleTypeInfo("LorenzLfo");
    return info != nullptr ? *info : none;
}

// ---- Rossler

ReruRosslerLFO::ReruRosslerLfoSettings::ReruRosslerLfoSettings()
    : Settings({"a", 0.15f}, {"b", 0.2f}, {"c", 10.0f})
{
}

void ReruRosslerLFO::Voice::settingsChanged()
{
    auto& s = static_cast<ReruRosslerLFO*>(module)->rosslerSettings;
    a = s.a();
    b = s.b();
    c = s.c();
}

void ReruRosslerLFO::Voice::integrate()
{
    // A single Euler step per call, without the subdivision used for Lorenz.
    const float h = step;
    // From (1, 1, 1) with the default constants and h = 0.01, the new point is (0.98, 1.0115,
    // 0.912). Storing x before ny and nz are computed would change the result.
    const float nx = x + (-z - y) * h;
    const float ny = y + (a * y + x) * h;
    const float nz = z + ((x - c) * z + b) * h;
    x = nx;
    y = ny;
    z = nz;
}

// The factor makes each step 2.91 times as long as the Lorenz step at the same speed.
ReruRosslerLFO::ReruRosslerLFO(ReruInstrument* owner, const std::string& uid)
    : ReruChaoticLfo(owner, uid, rosslerSettings, 2.91f)
{
}

ReruRosslerLFO::~ReruRosslerLFO() = default;

std::string ReruRosslerLFO::getDefaultOutputName(std::int32_t index)
{
    static const char* const names[] = {"v1", "v2", "v3"};
    // All three variables have a name here; the bounds test keeps other indices out of the table.
    return index >= 0 && index < 3 ? names[index] : std::string();
}

Vuvazi::IVoiceManager* ReruRosslerLFO::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruRosslerLFO::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // The lookup happens once, so the key has to be registered before the first call.
    static const ReruPluginInfo* info = findModuleTypeInfo("RosslerLfo");
    return info != nullptr ? *info : none;
}
} // namespace Reru
