/*
 * Implements the module side of a two-oscillator synth voice: parameter names, defaults and
 * display text, the JSON form of its settings, and a waveform picture for displays. Indices below
 * numOscParameters go to the ReruOsc base; the rest look up a table by their offset from it.
 * Setting a level or saw sign calls dataChanged, and a waveform provider handed a new version then
 * reruns both oscillator cores into its buffer. The module owns the settings object, which the
 * base's settings also point to, so destruction has to follow a fixed order: voices, shared
 * pointer, object.
 */
#include "modules/oscillators/ZuvarOsc.h"

#include "engine/modules/OscSettings.h"
#include "engine/modules/PluginFactory.h"
#include "framework/SampleProvider.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/oscillators/ZuvarOscVoice.h"

#include <picojson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace Reru::Osc
{
namespace
{
struct OwnParameter
{
    const char* name;
    float defaultValue;
};

// Row i describes parameter numOscParameters + i, so the rows must keep the order of the Parameter
// enum. That enum starts at 11, and 11 + 43 rows give numParameters, 54. A parameter added in one
// place needs its row, enum entry and count changed together.
constexpr std::array<OwnParameter, 43> ownParameters{{
    {"Semitones1", 0.5f},
    {"Cents1", 0.5f},
    {"Fine1", 0.5f},
    {"Fixed1", 0.0f},
    {"SQR Level1", 1.0f},
    {"SAW Level1", 0.0f},
    {"TRI Level1", 0.0f},
    {"SIN Level1", 0.0f},
    {"Semitones2", 0.5f},
    {"Cents2", 0.5f},
    {"Fine2", 0.5f},
    {"Fixed2", 0.0f},
    {"SQR Level2", 0.0f},
    {"SAW Level2", 1.0f},
    {"TRI Level2", 0.0f},
    {"SIN Level2", 0.0f},
    {"PW1", 0.0f},
    {"PW2", 0.0f},
    {"NegSaw1", 0.0f},
    {"NegSaw2", 0.0f},
    {"OSC2->OSC1 FM", 0.0f},
    {"OSC2->OSC1 PWM", 0.0f},
    {"Linear FM", 1.0f},
    {"OSC1 Out", 1.0f},
    {"OSC2 Out", 0.0f},
    {"RingMod Out", 0.0f},
    {"Cutoff1", 1.0f},
    {"Res1", 0.0f},
    {"Cutoff2", 1.0f},
    {"Res2", 0.0f},
    {"Lowpass1Out", 1.0f},
    {"Hipass1Out", 0.0f},
    {"Bandpass1Out", 0.0f},
    {"BandpassInvert", 0.0f},
    {"Lowpass2Out", 1.0f},
    {"PreFilterSine1", 0.0f},
    {"PreFilterSine2", 0.0f},
    {"PreFilterRingMod", 0.0f},
    {"Filter2 PreMix In", 1.0f},
    {"Filter2 BandPass In", 0.0f},
    {"Filter2 Notch In", 0.0f},
    {"PreFilterNoise", 0.0f},
    {"Noise Color", 0.0f},
}};

const ReruPluginInfo& zuvarInfo()
{
    // The lookup runs once, on the first call, and its result is kept, null included.
    static const ReruPluginInfo* info = findModuleTypeInfo("@Zuvar");
    static const ReruPluginInfo fallback{"@Zuvar", "Zuvar Osc", "", 0xA, 0, 0.35f};
    return info != nullptr ? *info : fallback;
}

/** Nearest integer, ties to even; a value no parameter holds gives 0. */
std::int64_t nearest(double x)
{
    // NaN and infinities have to go before the cast, and the clamp keeps the cast within the
    // integer's range. In the default rounding mode 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2.
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(x, -1.0e9, 1.0e9)));
}

const char* onOff(float value)
{
    return value > 0.5f ? "ON" : "OFF";
}

/** The waveform of one oscillator, both cores run without modulation or smoothing; redrawn when
    the module's waveform version moves. */
class ZuvarWaveform : public Vuvazi::SampleProvider
{
public:
    ZuvarWaveform(ZuvarOsc& module, int selector, int count, int periods)
        : module(module), buffer(static_cast<std::size_t>(std::max(count, 0)), 0.0f), selector(selector),
          periods(periods)
    {
        // The initialiser list has already set the buffer, selector and periods that redraw reads.
        // With a module version of 0 the buffer stays at zeros until a later setVersion draws it.
        if (module.getDataVersion() != 0) setVersion(module.getDataVersion());
    }

    std::uint64_t size() override { return buffer.size(); }
    float getValue(std::uint64_t index) override { return index < buffer.size() ? buffer[index] : 0.0f; }
    // Returns true only when the picture was redrawn. Listeners are told last, so what they read
    // back is the new buffer.
    bool setVersion(int newVersion) override
    {
        if (newVersion == version) return false;
        version = newVersion;
        redraw();
        notifyChanged();
        return true;
    }

private:
    void redraw()
    {
        // Clearing comes before the early return, so a selector without an oscillator shows a flat
        // line and not old data.
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // Only oscillators 1 and 2 exist: another selector draws nothing.
        if (buffer.empty() || selector < 0 || selector > 1) return;
        const auto count = static_cast<std::int64_t>(buffer.size());
        const float c = static_cast<float>(
            ZuvarOsc::feedbackCoefficient(module.getSampleRate(), ZuvarOsc::drawingFeedbackX));
        // A period is a phase distance of 2, so periods cycles spread over count points need this
        // step: one period over 100 points moves 0.02 per point. setIncrements holds the step at
        // 0.5, which leaves at least four points per period.
        const float f = 2.0f * static_cast<float>(periods) / static_cast<float>(count);
        const auto p = [&](std::int32_t index) { return module.getParameter(index); };
        const float sawSigns[2] = {p(ZuvarOsc::negSaw1) > 0.5f ? 1.0f : -1.0f,
                                   p(ZuvarOsc::negSaw2) > 0.5f ? 1.0f : -1.0f};
        ZuvarCore cores[2];
        for (int k = 0; k < 2; ++k)
        {
            cores[k].restart();
            cores[k].setIncrements(std::max(f, 0.0f));
        }
        const bool hiq = module.getZuvarSettings().hiq;
        // The first count steps only let the feedback and the triangle's integrator settle from
        // their restart values; the second count steps are the ones stored.
        for (std::int64_t i = 0; i < 2 * count; ++i)
        {
            for (int k = 0; k < 2; ++k)
            {
                // The offsets first + 1 to first + 3 rely on the enum listing square, saw,
                // triangle and sine levels side by side for each oscillator.
                const std::int32_t first = k == 0 ? ZuvarOsc::sqrLevel1 : ZuvarOsc::sqrLevel2;
                const float sq = p(first);
                const float saw = sawSigns[k] * p(first + 1);
                const float tri = 2.0f * p(first + 2);
                const float sine = p(first + 3);
                const float out = hiq ? cores[k].step<true>(0.0f, 0.0f, c, sq, saw, tri, sine)
                                      : cores[k].step<false>(0.0f, 0.0f, c, sq, saw, tri, sine);
                if (k == selector && i >= count) buffer[static_cast<std::size_t>(i - count)] = out;
            }
        }
    }

    // A reference, not ownership: the module must outlive each provider that getWaveformProvider
    // hands out.
    ZuvarOsc& module;
    std::vector<float> buffer;
    int selector;
    int periods;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void ZuvarOsc::ZuvarSettings::writeToJson(picojson::value& value)
{
    // An existing object is kept and only these four keys are set, so entries that others wrote
    // into the same object survive.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["hiq"] = picojson::value(hiq);
    object["oversampleAmount"] = picojson::value(oversampleAmount);
    object["frequencySmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(frequencySmoothingTimeMs);
    object["levelSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(levelSmoothingTimeMs);
}

// Starting from the defaults means that a missing key, or one of the wrong type, ends at its
// default and not at the previous value. An oversampleAmount of 7 becomes 2. Input that is no
// object still returns true.
bool ZuvarOsc::ZuvarSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    if (auto found = object.find("hiq"); found != object.end() && found->second.is<bool>())
        hiq = found->second.get<bool>();
    // Renderers exist for 1, 2 and 4 sub-samples only.
    if (auto found = object.find("oversampleAmount");
        found != object.end() && found->second.is<std::int64_t>())
        oversampleAmount = std::clamp<std::int64_t>(found->second.get<std::int64_t>(), 0, 2);
    // A negative time would give a smoothing coefficient above 1, a glide that runs away.
    const auto readTime = [&](const char* key, float& field)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->second.is<double>()) return;
        const double time = found->second.get<double>();
        if (std::isfinite(time)) field = static_cast<float>(std::clamp(time, 0.0, 1.0e6));
    };
    readTime("frequencySmoothingTimeMs", frequencySmoothingTimeMs);
    readTime("levelSmoothingTimeMs", levelSmoothingTimeMs);
    return true;
}

void ZuvarOsc::ZuvarSettings::resetToDefaults()
{
    *this = ZuvarSettings();
}

// ---------------------------------------------------------------------------------------------
// Module

ZuvarOsc::ZuvarOsc(ReruInstrument* owner, const std::string& uid) : ReruOsc(owner, uid)
{
    resizeParameterValues(numParameters);
    // Naming the InternalPlugin version bypasses this class's override, so filling in the defaults
    // doesn't reach its dataChanged call.
    for (std::int32_t i = numOscParameters; i < numParameters; ++i)
        InternalPlugin::setParameter(i, getParameterDefault(i));
    settings = new ZuvarSettings();
    getOscSettings().extraSettings = settings;
}

ZuvarOsc::~ZuvarOsc()
{
    // The voices read the settings: they go first.
    setVoiceManager(nullptr);
    // The base destructor runs after this one, so the shared pointer is cleared before the object
    // behind it is deleted.
    getOscSettings().extraSettings = nullptr;
    delete settings;
}

const ReruPluginInfo& ZuvarOsc::getPluginInfo()
{
    return zuvarInfo();
}

Vuvazi::IVoiceManager* ZuvarOsc::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

std::string ZuvarOsc::getParameterName(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterName(index);
    if (index < numParameters) return ownParameters[static_cast<std::size_t>(index - numOscParameters)].name;
    return {};
}

float ZuvarOsc::getParameterDefault(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterDefault(index);
    if (index < numParameters)
        return ownParameters[static_cast<std::size_t>(index - numOscParameters)].defaultValue;
    return 0.0f;
}

bool ZuvarOsc::isBipolarParameter(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::isBipolarParameter(index);
    return (index >= semitones1 && index <= fine1) || (index >= semitones2 && index <= fine2);
}

std::string ZuvarOsc::getParameterDisplay(std::int32_t index, float value)
{
    if (index < numOscParameters) return ReruOsc::getParameterDisplay(index, value);
    const double v = value;
    switch (index)
    {
    case semitones1:
    case semitones2:
        // Mirrors the scaling in Voice::startBlock: 0.5 shows 0 and 1.0 shows 60 semitones. Only
        // the text is rounded: 0.504 shows 0 while the voice shifts by 0.48 semitones.
        return fmt::format("{}", nearest(120.0 * v) - 60);
    case cents1:
    case fine1:
    case cents2:
    case fine2:
        // For cents, 0.75 shows 50, which is the half semitone the voice adds. For fine the same
        // text counts hundredths of a cent, as its whole range is one cent either way.
        return fmt::format("{}", nearest(200.0 * v) - 100);
    case fixed1:
    case fixed2:
    case negSaw1:
    case negSaw2:
    case linearFm:
        return onOff(value);
    case noiseColor:
    {
        static constexpr const char* colours[3] = {"White", "Pink", "Red"};
        return colours[std::clamp<std::int64_t>(nearest(2.0 * v), 0, 2)];
    }
    default:
        return ReruOsc::getParameterDisplay(index, value);
    }
}

void ZuvarOsc::setParameter(std::int32_t index, float value)
{
    ReruOsc::setParameter(index, value);
    // The base call comes first so that a redraw finds the new value. Pitch, filter and mixer
    // parameters are left out, since the drawing doesn't read them.
    if ((index >= sqrLevel1 && index <= sinLevel1) || (index >= sqrLevel2 && index <= negSaw2)) dataChanged();
}

std::unique_ptr<Vuvazi::SampleProvider> ZuvarOsc::getWaveformProvider(int index, int numPoints,
                                                                      int numPeriods)
{
    return std::make_unique<ZuvarWaveform>(*this, index, numPoints, numPeriods);
}

// A cubic in x, evaluated by Horner's scheme, whose factors depend on the ratio r to 44100 Hz. At
// r = 1 they are 1, 0 and 0, which leaves x. At r = 2 they are 0.5, 0.25 and about 0.167, so
// 0.37427798 becomes about 0.231. The rate must be above 0, as r is a divisor.
double ZuvarOsc::feedbackCoefficient(double sampleRate, double x)
{
    const double r = sampleRate / 44100.0;
    const double k1 = 1.0 / r;
    const double k2 = (r - 1.0) * k1 * k1;
    const double k3 = 8.0 / (r + 1.0) - 2.0 * k2 - 4.0 * k1;
    return ((k3 * x + k2) * x + k1) * x;
}

float ZuvarOsc::cutoffHz(float value)
{
    return Vuvazi::TuningScale::getDefault().noteToFrequency(127.0f * value);
}
} // namespace Reru::Osc
