/*
 * Passes one normalized input through a transfer law: an input window cuts and stretches it, a
 * curve bends it, and the result is scaled to the range from "Min" to "Max". The window comes from
 * the settings, which store it in MIDI units and derive the normalized bounds and factor used by
 * shapeValue; curve and range are parameters. mapValue applies the law with the current
 * parameters, and the drawn curve runs through the same shapeValue, so both follow one formula.
 */
#include "modules/modulators/ReruMidiModulator.h"

#include "engine/modules/PluginFactory.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
/** The cubic through (0, 0) and (1, 1) with slope e at 0 and 0 at 1. */
float cubic(float e, float t)
{
    // For the slopes used here, 1 to 3, the curve climbs from 0 to 1 without overshoot; e = 3
    // gives 1 - (1 - t)^3, so t = 0.5 becomes 0.875.
    return e * t + (3.0f - 2.0f * e) * t * t + (e - 2.0f) * t * t * t;
}

/** The module's "Min", "Max" and s = 2 x "Shape" - 1. */
struct LawParameters
{
    explicit LawParameters(ReruMidiModulator& module)
        : min(module.getParameter(ReruMidiModulator::minParameter)),
          max(module.getParameter(ReruMidiModulator::maxParameter)),
          shape(2.0f * module.getParameter(ReruMidiModulator::shapeParameter) - 1.0f)
    {
    }
    float min;
    float max;
    float shape;
};

/** The drawn transfer law: point i shows the output for input i x range / points. */
class TransferLawProvider : public Vuvazi::SampleProvider
{
public:
    // Without points the step is 0 instead of a division by zero. Four points over range 1 show
    // the inputs 0, 0.25, 0.5 and 0.75.
    TransferLawProvider(ReruMidiModulator& module, int points, int range)
        : module(module), numPoints(std::max(points, 0)),
          step(points > 0 ? static_cast<float>(range) / static_cast<float>(points) : 0.0f), law(module)
    {
        version = module.getDataVersion();
    }

    std::uint64_t size() override { return static_cast<std::uint64_t>(numPoints); }
    float getValue(std::uint64_t index) override
    {
        // Range and shape are a copy taken at the last notifyChanged, while the window is read
        // from the module's settings on each call.
        return law.min + (law.max - law.min) * module.shapeValue(static_cast<float>(index) * step, law.shape);
    }
    int getValueRange() override { return 0; }
    void notifyChanged() override
    {
        law = LawParameters(module);
        SampleProvider::notifyChanged();
    }

private:
    ReruMidiModulator& module;
    int numPoints;
    float step;
    LawParameters law;
};
} // namespace

// ---- settings

void ReruMidiModulator::MidiModulatorSettings::resetWindow()
{
    min = 0;
    max = 127;
    minNorm = 0.0f;
    maxNorm = 1.0f;
    scale = 1.0f;
}

void ReruMidiModulator::MidiModulatorSettings::resetToDefaults()
{
    resetWindow();
    if (extension != nullptr) extension->resetToDefaults();
}

void ReruMidiModulator::MidiModulatorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["min"] = picojson::value(min);
    object["max"] = picojson::value(max);
    if (extension != nullptr) extension->writeToJson(value);
}

bool ReruMidiModulator::MidiModulatorSettings::readFromJson(picojson::value& value)
{
    // Resetting first lets a missing key, or one that is not an integer, keep its default.
    resetWindow();
    if (value.is<picojson::object>())
    {
        const auto& object = value.get<picojson::object>();
        for (auto [key, field] : {std::pair<const char*, std::int64_t*>{"min", &min}, {"max", &max}})
        {
            const auto found = object.find(key);
            if (found != object.end() && found->second.is<std::int64_t>())
                *field = found->second.get<std::int64_t>();
        }
    }
    minNorm = static_cast<float>(min) / 127.0f;
    maxNorm = static_cast<float>(max) / 127.0f;
    // Equal bounds would divide by zero. For 32 to 96 the factor is 127 / 64, so input 64/127
    // lands at 0.5.
    scale = min == max ? 1.0f : 1.0f / (maxNorm - minNorm);
    if (extension != nullptr) extension->readFromJson(value);
    return true;
}

// ---- voice

ReruMidiModulator::Voice::Voice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth) {}

void ReruMidiModulator::Voice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    resetValue();
}

// ---- module

ReruMidiModulator::ReruMidiModulator(ReruInstrument* owner, const std::string& uid)
    : ReruModulator(owner, uid)
{
    settings = &midiSettings;
}

ReruMidiModulator::~ReruMidiModulator()
{
    // midiSettings is destroyed before the base class, which must not keep a pointer to it.
    settings = nullptr;
}

std::string ReruMidiModulator::getParameterName(std::int32_t index)
{
    if (index == minParameter) return "Min";
    if (index == maxParameter) return "Max";
    if (index == shapeParameter) return "Shape";
    return ReruModulator::getParameterName(index);
}

float ReruMidiModulator::getParameterDefault(std::int32_t index)
{
    if (index == minParameter) return 0.0f;
    if (index == maxParameter) return 1.0f;
    // 0.5 becomes s = 0, the straight line.
    if (index == shapeParameter) return 0.5f;
    return ReruModulator::getParameterDefault(index);
}

void ReruMidiModulator::setParameter(std::int32_t index, float value)
{
    // Stored before the notice, so a redraw that follows it reads the new value.
    ReruModulator::setParameter(index, value);
    if (index == minParameter || index == maxParameter || index == shapeParameter) dataChanged();
}

std::unique_ptr<Vuvazi::SampleProvider> ReruMidiModulator::getWaveformProvider(int, int numPoints, int range)
{
    return std::make_unique<TransferLawProvider>(*this, numPoints, range);
}

std::string ReruMidiModulator::getWaveformName(int)
{
    const ReruPluginInfo& info = getPluginInfo();
    return info.displayName != nullptr ? info.displayName : std::string();
}

float ReruMidiModulator::shapeValue(float x, float s) const
{
    const MidiModulatorSettings& w = midiSettings;
    float d = 0.0f;
    // With min at or above max the window is a step at min: 0 up to it, 1 above, and scale is
    // never used.
    if (!(x > w.minNorm)) // NaN too
        d = 0.0f;
    else if (x >= w.maxNorm)
        d = 1.0f;
    else
        d = (x - w.minNorm) * w.scale;
    float c = 0.0f;
    if (s >= 0.0f)
    {
        const float e = 1.0f + 2.0f * s;
        c = cubic(e, cubic(e, d));
    }
    else
    {
        // The positive curve turned about (0.5, 0.5): -s bends down as far as s bends up.
        const float e = 1.0f - 2.0f * s;
        c = 1.0f - cubic(e, cubic(e, 1.0f - d));
    }
    // The blend makes s = 0 exact. For s = 0.5 and d = 0.5, e is 2, c is 0.9375 and the result
    // 0.71875.
    return d + std::fabs(s) * (c - d);
}

float ReruMidiModulator::mapValue(float x)
{
    const LawParameters law(*this);
    return law.min + (law.max - law.min) * shapeValue(x, law.shape);
}
} // namespace Reru
