#include "engine/modules/ReruOsc.h"

#include "engine/modules/OscSettings.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruPluginVoiceWalk.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/state/JsonText.h"

#include <fmt/format.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
constexpr std::int32_t firstOwnParameter = ReruOsc::fadeInParameter;
constexpr std::int32_t lastOwnParameter = ReruOsc::keytrackHighParameter;
// This is ln(10) / 20, so exp(decibels * gainBoostToGain) equals 10^(decibels / 20): a boost of 6
// gives a gain of about 1.995.
constexpr float gainBoostToGain = 0.115129255f;

bool isOwnParameter(std::int32_t index)
{
    return index >= firstOwnParameter && index <= lastOwnParameter;
}

// The index must already have passed isOwnParameter, as the array is read without a check. The
// names follow the order of the Parameter enum: pitchParameter is 5, less the first own index 2,
// which picks entry 3, "Pitch".
const std::string& ownParameterName(std::int32_t index)
{
    static const std::string names[] = {"Fadein",      "Level",      "Pan",          "Pitch",      "Tune",
                                        "Pitch Shift", "Portamento", "Keytrack low", "Keytrack hi"};
    return names[index - firstOwnParameter];
}

/** Snaps a 0..1 value to steps of 1/steps; a range without steps leaves it alone. */
void snapToSteps(float& value, std::int64_t steps)
{
    // Equal or reversed bounds give no usable step count, and zero would divide by zero below.
    // With 48 steps, 0.51 becomes 24.98 after adding the half, truncates to 24 and ends as 0.5.
    if (steps <= 0) return;
    const auto d = static_cast<float>(steps);
    value = std::trunc(value * d + 0.5f) / d;
}

// The pointer refers into the value passed in, so it lasts only while that object is left
// unchanged. Null means either a missing member or a value that is no object.
const picojson::value* memberOf(const picojson::value& value, const char* key)
{
    if (!value.is<picojson::object>()) return nullptr;
    const auto& object = value.get<picojson::object>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// Leaves out untouched on failure, which lets callers keep a default by ignoring the result.
bool readInteger(const picojson::value& object, const char* key, std::int64_t& out)
{
    const picojson::value* member = memberOf(object, key);
    double number = 0.0;
    if (member == nullptr || !Vuvazi::readJsonNumber(*member, number) || !std::isfinite(number)) return false;
    // The clamp keeps the conversion to an integer defined and leaves ample room for negating a
    // bound or subtracting two. Fractions are dropped: 12.7 becomes 12.
    out = static_cast<std::int64_t>(std::clamp(number, -1.0e9, 1.0e9));
    return true;
}

/** A stored integer member (not a float); false when absent or of another kind. */
bool readStoredInteger(const picojson::value& object, const char* key, std::int64_t& out)
{
    const picojson::value* member = memberOf(object, key);
    if (member == nullptr || !member->is<std::int64_t>()) return false;
    out = member->get<std::int64_t>();
    return true;
}

bool readFloat(const picojson::value& object, const char* key, float& out)
{
    const picojson::value* member = memberOf(object, key);
    double number = 0.0;
    if (member == nullptr || !Vuvazi::readJsonNumber(*member, number) || !std::isfinite(number)) return false;
    out = static_cast<float>(number);
    return true;
}

bool readBool(const picojson::value& object, const char* key, bool& out)
{
    const picojson::value* member = memberOf(object, key);
    if (member == nullptr || !member->is<bool>()) return false;
    out = member->get<bool>();
    return true;
}
} // namespace

void ReruOsc::OscSettings::resetToDefaults()
{
    ReruPlugin::Settings* extra = extraSettings;
    *this = OscSettings();
    // The assignment above replaced this pointer along with the other fields; putting it back
    // keeps the attached extra settings, which are then reset in place.
    extraSettings = extra;
    if (extraSettings != nullptr) extraSettings->resetToDefaults();
}

// The gain is left out because readFromJson derives it from gainBoost. Bounds are written as
// separate minimum and maximum members, although reading also accepts a single symmetric range.
void ReruOsc::OscSettings::writeToJson(picojson::value& value)
{
    // Anything but an object is replaced; an existing object keeps its other members.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["transposeMin"] = picojson::value(transposeMin);
    object["transposeMax"] = picojson::value(transposeMax);
    object["pitchMin"] = picojson::value(pitchMin);
    object["pitchMax"] = picojson::value(pitchMax);
    object["maxPortaTime"] = Vuvazi::makeFiniteJsonFloat(maxPortaTime);
    object["fixedRatePortamento"] = picojson::value(fixedRatePortamento);
    object["gainBoost"] = Vuvazi::makeFiniteJsonFloat(gainBoost);
    object["skipRenderingIfZeroLevel"] = picojson::value(skipRenderingIfZeroLevel);
    object["quantizeKeyTrack"] = picojson::value(quantizeKeyTrack);
    object["quantizePitch"] = picojson::value(quantizePitch);
    if (extraSettings != nullptr) extraSettings->writeToJson(value);
}

// Returns true whatever the input holds: members that are absent or of the wrong kind leave the
// defaults, and a value that is no object yields defaults throughout for the fields read here.
bool ReruOsc::OscSettings::readFromJson(picojson::value& value)
{
    // The reset must come first, as the reads below write only the members they find.
    resetToDefaults();
    std::int64_t range = 0;
    // A single range takes precedence over separate bounds: 12 gives -12 to 12, and any
    // transposeMin or transposeMax beside it is ignored.
    if (readInteger(value, "transposeRange", range))
    {
        transposeMax = range;
        transposeMin = -range;
    }
    else
    {
        readInteger(value, "transposeMin", transposeMin);
        readInteger(value, "transposeMax", transposeMax);
    }
    if (readInteger(value, "pitchRange", range))
    {
        pitchMax = range;
        pitchMin = -range;
    }
    else
    {
        readInteger(value, "pitchMin", pitchMin);
        readInteger(value, "pitchMax", pitchMax);
    }
    readFloat(value, "maxPortaTime", maxPortaTime);
    readBool(value, "fixedRatePortamento", fixedRatePortamento);
    readBool(value, "skipRenderingIfZeroLevel", skipRenderingIfZeroLevel);
    // The linear gain must follow every loaded boost, since normalizing and displaying the level
    // use gain while the range uses gainBoost.
    if (readFloat(value, "gainBoost", gainBoost)) gain = std::exp(gainBoost * gainBoostToGain);
    // Set explicitly so that data without this member means off, whatever default the reset gave;
    // quantizePitch is treated the same way.
    quantizeKeyTrack = false;
    readBool(value, "quantizeKeyTrack", quantizeKeyTrack);
    quantizePitch = false;
    readBool(value, "quantizePitch", quantizePitch);
    if (extraSettings != nullptr) extraSettings->readFromJson(value);
    return true;
}

ReruOsc::ReruOsc(ReruInstrument* owner, const std::string& uid)
    : ReruPlugin(owner, uid), oscSettings(new OscSettings())
{
    // The base class reaches the same object through its own pointer; ownership stays with
    // oscSettings.
    settings = oscSettings;
}

ReruOsc::~ReruOsc()
{
    // The voices read the settings: they go first.
    setVoiceManager(nullptr);
    // Cleared before the delete so the base destructor, which runs afterwards, does not find a
    // dangling pointer. A pointer to some other object is left alone.
    if (settings == oscSettings) settings = nullptr;
    delete oscSettings;
}

void ReruOsc::start()
{
    ReruPlugin::start();
    // Forgets the previous glide note, so none carries over from before the start.
    lastNote = 255;
}

void ReruOsc::stop()
{
    ReruPlugin::stop();
}

std::string ReruOsc::getParameterName(std::int32_t index)
{
    return isOwnParameter(index) ? ownParameterName(index) : ReruPlugin::getParameterName(index);
}

// Defaults are normalized values: 0.5 is the middle of the range, which is 0 for tune and centre
// for pan. The key-tracking pair spans the full range, and fade-in is left to the base.
float ReruOsc::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case levelParameter:
    case panParameter:
    case pitchParameter:
    case tuneParameter:
    case pitchShiftParameter:
        return 0.5f;
    case portamentoParameter:
    case keytrackLowParameter:
        return 0.0f;
    case keytrackHighParameter:
        return 1.0f;
    default:
        return ReruPlugin::getParameterDefault(index);
    }
}

std::pair<float, float> ReruOsc::getParameterRange(std::int32_t index)
{
    const OscSettings& s = *oscSettings;
    switch (index)
    {
    case levelParameter:
        return {-100.0f, s.gainBoost};
    case panParameter:
        return {-100.0f, 100.0f};
    case pitchParameter:
        return {static_cast<float>(s.transposeMin), static_cast<float>(s.transposeMax)};
    case tuneParameter:
        return {-50.0f, 50.0f};
    case pitchShiftParameter:
        return {static_cast<float>(s.pitchMin), static_cast<float>(s.pitchMax)};
    case portamentoParameter:
        return {0.0f, std::trunc(s.maxPortaTime)};
    case keytrackLowParameter:
    case keytrackHighParameter:
        return {0.0f, 127.0f};
    default:
        return {0.0f, 100.0f};
    }
}

bool ReruOsc::isBipolarParameter(std::int32_t index)
{
    return index == panParameter || index == pitchParameter || index == tuneParameter ||
           index == pitchShiftParameter;
}

// Converts decibels to the stored linear level, the inverse of the level display: at a gain of 1,
// -6 dB becomes about 0.501. Results above the boost limit are held at 1.
float ReruOsc::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != levelParameter) return ReruPlugin::normalizeParameterValue(index, value);
    const float linear = std::pow(10.0f, value / 20.0f) / oscSettings->gain;
    // NaN is tested separately because std::clamp would let it through.
    return std::isnan(linear) ? 0.0f : std::clamp(linear, 0.0f, 1.0f);
}

void ReruOsc::adjustParameterValue(std::int32_t index, float& value)
{
    ReruPlugin::adjustParameterValue(index, value);
    const OscSettings& s = *oscSettings;
    // One step per whole value: bounds of -24 and 24 give 48 steps. Pitch is always snapped, pitch
    // shift only when quantizePitch is set.
    if (index == pitchParameter)
        snapToSteps(value, s.transposeMax - s.transposeMin);
    else if ((index == keytrackLowParameter || index == keytrackHighParameter) && s.quantizeKeyTrack)
        value = std::trunc(value * 127.0f) / 127.0f;
    else if (index == pitchShiftParameter && s.quantizePitch)
        snapToSteps(value, s.pitchMax - s.pitchMin);
}

std::string ReruOsc::getParameterDisplay(std::int32_t index, float value)
{
    const OscSettings& s = *oscSettings;
    switch (index)
    {
    case fadeInParameter:
        // The cube gives finer control near zero: 0.5 yields 0.0125 and 1 yields 0.1.
        return Vuvazi::formatTime(value * value * value * 0.1f);
    case levelParameter:
    {
        if (value == 0.0f) return "-oo";
        const float g = value * s.gain;
        // The threshold is 10^(-150 / 20), so the floor of -150 meets the logarithm without a
        // jump.
        const float decibels = g < 3.1622776e-8f ? -150.0f : 20.0f * std::log10(g);
        return fmt::format("{:.1f} dB", decibels);
    }
    case panParameter:
    {
        const auto p = static_cast<std::int32_t>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 100.0f));
        if (p == 0) return "L";
        if (p == 100) return "R";
        if (p == 50) return "C";
        // The left share comes first: 0.25 reads "75:25".
        return fmt::format("{:02d}:{:02d}", 100 - p, p);
    }
    case pitchParameter:
    {
        const auto d = static_cast<float>(s.transposeMax - s.transposeMin);
        // Rounds as snapToSteps does, so the text matches the snapped value: with bounds of -24
        // and 24, 0.75 gives 36 steps and reads "12".
        return fmt::format("{}", s.transposeMin + static_cast<std::int64_t>(std::trunc(d * value + 0.5f)));
    }
    case tuneParameter:
    {
        const auto c = static_cast<std::int32_t>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 100.0f));
        // The centre is handled apart because the sign format would print "+0"; 0.6 reads "+10".
        return c == 50 ? std::string("0") : fmt::format("{:+}", c - 50);
    }
    case pitchShiftParameter:
    {
        const float e = static_cast<float>(s.pitchMin) + static_cast<float>(s.pitchMax - s.pitchMin) * value;
        return fmt::format("{}", static_cast<std::int64_t>(std::round(e)));
    }
    case portamentoParameter:
        if (value == 0.0f) return "Off";
        // Any value above zero starts from one hundredth of the longest time: with maxPortaTime at
        // 1000, the smallest settings show about 10 ms, while exactly zero is "Off".
        return fmt::format("{} ms",
                           static_cast<std::int64_t>(std::trunc((value * 0.99f + 0.01f) * s.maxPortaTime)));
    case keytrackLowParameter:
    case keytrackHighParameter:
        // The clamp keeps the note within 0 to 127 before the narrowing cast; 0.5 gives note 64.
        return getNoteName(
            static_cast<std::uint8_t>(std::trunc(std::clamp(value, 0.0f, 1.0f) * 127.0f + 0.5f)));
    default:
        return ReruPlugin::getParameterDisplay(index, value);
    }
}

std::optional<float> ReruOsc::readParameterText(std::int32_t index, const std::string& text)
{
    if (index == panParameter) return Vuvazi::readBalance(text);
    if (index == levelParameter)
    {
        const auto decibels = Vuvazi::readDecibels(text);
        if (!decibels) return std::nullopt;
        // Silence is stored as 0, the value that getParameterDisplay shows as "-oo".
        if (std::isinf(*decibels)) return 0.0f;
        return normalizeParameterValue(index, static_cast<float>(*decibels));
    }
    return ReruPlugin::readParameterText(index, text);
}

void ReruOsc::getProgramState(picojson::object& program, bool asState)
{
    ReruPlugin::getProgramState(program, asState);
    // Only the presence of this member matters when loading; ncop records how many own parameters
    // the array holds.
    program["keyTrackValid"] = picojson::value(true);
    program["ncop"] = picojson::value(ownParameterCount);
}

bool ReruOsc::setProgramState(picojson::value& program, bool asState)
{
    if (!ReruPlugin::setProgramState(program, asState)) return false;
    // Must follow the base load, which would otherwise be free to overwrite the full range set
    // here.
    if (memberOf(program, "keyTrackValid") == nullptr)
    {
        setParameter(keytrackLowParameter, 0.0f);
        setParameter(keytrackHighParameter, 1.0f);
    }
    return true;
}

// A missing or non-integer count proves nothing, so the decision then falls to the base class.
bool ReruOsc::needsParameterArrayFix(const picojson::value& state)
{
    std::int64_t stored = 0;
    if (readStoredInteger(state, "ncop", stored) && stored != ownParameterCount) return true;
    return ReruPlugin::needsParameterArrayFix(state);
}

void ReruOsc::fixParameterArray(picojson::array& values, const picojson::value& state)
{
    ReruPlugin::fixParameterArray(values, state);
    std::int64_t stored = 0;
    // No version stored more own parameters than today, nor fewer than none.
    if (!readStoredInteger(state, "ncop", stored) || stored < 0 || stored >= ownParameterCount) return;
    const auto position =
        std::min<std::size_t>(static_cast<std::size_t>(stored + numBaseParameters), values.size());
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(position),
                  static_cast<std::size_t>(ownParameterCount - stored), picojson::value(std::string("-")));
}
void ReruOsc::updateVoicesAtTick(Vuvazi::IVoiceManager* manager)
{
    if (manager == nullptr || !voicesAreModuleVoices.load(std::memory_order_relaxed))
    {
        ReruPlugin::updateVoicesAtTick(manager);
        return;
    }
    // The walk of the plain tick, with the look at an oscillator voice's
    // fields taken before its call.
    forEachActiveVoiceOf(manager,
                         [](ReruVoice* voice)
                         {
                             if (!voice->isOscillatorVoice)
                                 voice->controlUpdate();
                             else if (auto* oscVoice = static_cast<OscVoice*>(voice);
                                      !oscVoice->controlUpdateDoesNothing())
                                 oscVoice->controlUpdate();
                         });
}
} // namespace Reru
