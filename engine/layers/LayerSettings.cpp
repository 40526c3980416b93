/*
 * Sets, saves and loads the settings of a layer as a JSON object keyed by field name. Loading
 * starts from the defaults, so a key that is absent or of the wrong kind leaves its default in
 * place, and numbers are held to fixed ranges on the way in. The fade times also have stored
 * inverses, which LayerVoice multiplies into its per-sample steps. Those inverses are derived and
 * not saved, so they have to be recomputed whenever a time changes.
 */
#include "engine/layers/ReruLayer.h"

#include "framework/state/JsonText.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Reru
{
namespace
{
// LayerVoice multiplies the result by 1000 / sample rate to get a fade step. For 3 ms at 44100 Hz
// that is 0.02268 * 0.3333 = 0.00756 per sample, a full fade in about 132 samples. A time of 0
// gives 0, which noteOff and restore take as no fade at all.
float inverseOf(float milliseconds)
{
    return milliseconds != 0.0f ? 1.0f / milliseconds : 0.0f;
}

/** Reads one member of the kind it is written with; a number is also taken for an integer
    field and an integer for a number field. Other kinds keep the default. */
struct MemberReader
{
    // Held by reference, so the JSON object must outlive the reader.
    const picojson::object& object;

    const picojson::value* find(const char* key) const
    {
        const auto found = object.find(key);
        return found != object.end() ? &found->second : nullptr;
    }
    void read(const char* key, bool& out) const
    {
        // A number is not taken for a flag: a 1 stored here leaves the default.
        if (const picojson::value* v = find(key); v != nullptr && v->is<bool>()) out = v->get<bool>();
    }
    void read(const char* key, std::int64_t& out) const
    {
        const picojson::value* v = find(key);
        if (v == nullptr) return;
        if (v->is<std::int64_t>())
            out = v->get<std::int64_t>();
        else if (double d = 0.0; Vuvazi::readJsonNumber(*v, d))
        {
            // Outside the 64-bit range a conversion would be undefined: keep the default.
            if (d > -9.2e18 && d < 9.2e18) out = static_cast<std::int64_t>(d);
        }
    }
    void read(const char* key, float& out) const
    {
        double number = 0.0;
        if (const picojson::value* v = find(key); v != nullptr && Vuvazi::readJsonNumber(*v, number))
            out = static_cast<float>(number);
    }
    /** Reads an integer or a number held to [low, high]; a value outside is noted. Other kinds
        keep the default. */
    template <class T> void read(const char* key, T& out, T low, T high) const
    {
        const picojson::value* v = find(key);
        if (v == nullptr) return;
        double number = 0.0;
        // The integer kind is asked first because picojson also answers is<double>() with true for
        // an integer.
        if (v->is<std::int64_t>())
            number = static_cast<double>(v->get<std::int64_t>());
        else if (v->is<double>())
            number = v->get<double>();
        else
            return;
        // Written as a negation so that a NaN lands here too; it then fails the comparison with
        // high and becomes low. With a range of 1..1024, 5000 is stored as 1024 and -3 as 1.
        if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high)))
        {
            Vuvazi::noteOutOfRange(key);
            out = number > static_cast<double>(high) ? high : low;
            return;
        }
        // The range test comes before the conversion, so a number cannot overflow the integer type
        // here. Fractions are cut toward zero: 7.9 is read as 7.
        if constexpr (std::is_integral_v<T>)
            out = v->is<std::int64_t>() ? static_cast<T>(v->get<std::int64_t>()) : static_cast<T>(number);
        else
            out = static_cast<T>(number);
    }
};

// The ranges a layer's settings are held to when a state is read: wide enough for any sound
// content makes, narrow enough that no time, count or level overflows in a voice.
constexpr std::int64_t mostVoices = 1024;
// Bounds both the zone number of a layer and the setting for the number of zones.
constexpr std::int64_t mostExclusiveZones = 1024;
// Counts semitones in one direction, since applyRanges uses the value with both signs: 96 allows
// -96..96.
constexpr std::int64_t widestSemitoneRange = 96;
constexpr float longestTimeMs = 60000.0f;
// Both ends of the dB range are held to these same two limits, so their order needs a test of its
// own after reading.
constexpr float lowestDb = -240.0f;
constexpr float highestDb = 48.0f;
constexpr std::int64_t mostClones = 1024;
} // namespace

void ReruLayer::LayerSettings::resetToDefaults()
{
    polyphony = 16;
    polyphonyLinux = 16;
    monoBehavior = true;
    trueLegato = false;
    useParametersForPolyAndTrueLegato = false;
    portamentoRestoredVoices = false;
    portamentoIsLegato = false;
    exclusiveZone = 0;
    useParameterForExclusiveZone = false;
    maxExclusiveZones = 64;
    globalPitchShiftRange = 12;
    globalTransposeRange = 12;
    fineTuneRange50 = true;
    quantizeGlobalPitch = false;
    quantizeGlobalTranspose = false;
    alwaysPlaying = false;
    dontMixIntoOutput = false;
    passMidiToGlobalEffects = false;
    passMidiToGlobalModulators = false;
    levelDezipperTimeMs = 10.0f;
    noEnvFadeoutTimeMs = 3.0f;
    restoredVoiceFadeinTimeMs = 3.0f;
    stealVoiceFadeOutTimeMs = 3.0f;
    stealRepeatedVoices = false;
    fastVoiceStealing = false;
    dbMode = false;
    dbMin = -96.0f;
    dbMax = 0.0f;
    // The one accepted value outside the note numbers 0..127.
    autoTriggerNoteNum = -1;
    autoTriggerNoteNumChannel = 0;
    autoTriggerNoteNumSkipMidiPlayers = false;
    numClones = 0;
    // writeToJson leaves out exactly this key range, so a change of these defaults must be made
    // there as well, or saved layers would load with other keys.
    keyLow = 0;
    keyHigh = 127;
    // Has to follow the assignments of the times, from which the inverses are taken.
    computeInverses();
    Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::layerSwitched);
}

// Call this after changing one of these three times, or voices go on fading at the old speed. The
// dezipper time has no stored inverse.
void ReruLayer::LayerSettings::computeInverses()
{
    noEnvFadeoutInverse = inverseOf(noEnvFadeoutTimeMs);
    restoredVoiceFadeinInverse = inverseOf(restoredVoiceFadeinTimeMs);
    stealVoiceFadeOutInverse = inverseOf(stealVoiceFadeOutTimeMs);
}

void ReruLayer::LayerSettings::writeToJson(picojson::value& value)
{
    // An object passed in keeps its members under other keys; a value of another kind is replaced
    // by an empty object.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& o = value.get<picojson::object>();
    // Whole numbers are stored as 64-bit integers, so they come back through the reader's integer
    // branch without passing into a float field's conversion.
    const auto integer = [](std::int64_t v) { return picojson::value(v); };
    const auto number = [](float v) { return Vuvazi::makeFiniteJsonFloat(static_cast<double>(v)); };
    o["polyphony"] = integer(polyphony);
    o["polyphonyLinux"] = integer(polyphonyLinux);
    o["monoBehavior"] = picojson::value(monoBehavior);
    o["trueLegato"] = picojson::value(trueLegato);
    o["useParametersForPolyAndTrueLegato"] = picojson::value(useParametersForPolyAndTrueLegato);
    o["portamentoRestoredVoices"] = picojson::value(portamentoRestoredVoices);
    o["portamentoIsLegato"] = picojson::value(portamentoIsLegato);
    o["exclusiveZone"] = integer(exclusiveZone);
    o["useParameterForExclusiveZone"] = picojson::value(useParameterForExclusiveZone);
    o["maxExclusiveZones"] = integer(maxExclusiveZones);
    o["globalPitchShiftRange"] = integer(globalPitchShiftRange);
    o["globalTransposeRange"] = integer(globalTransposeRange);
    o["fineTuneRange50"] = picojson::value(fineTuneRange50);
    o["quantizeGlobalPitch"] = picojson::value(quantizeGlobalPitch);
    o["quantizeGlobalTranspose"] = picojson::value(quantizeGlobalTranspose);
    o["alwaysPlaying"] = picojson::value(alwaysPlaying);
    o["dontMixIntoOutput"] = picojson::value(dontMixIntoOutput);
    o["passMidiToGlobalEffects"] = picojson::value(passMidiToGlobalEffects);
    o["passMidiToGlobalModulators"] = picojson::value(passMidiToGlobalModulators);
    o["levelDezipperTimeMs"] = number(levelDezipperTimeMs);
    o["noEnvFadeoutTimeMs"] = number(noEnvFadeoutTimeMs);
    o["restoredVoiceFadeinTimeMs"] = number(restoredVoiceFadeinTimeMs);
    o["stealVoiceFadeOutTimeMs"] = number(stealVoiceFadeOutTimeMs);
    o["stealRepeatedVoices"] = picojson::value(stealRepeatedVoices);
    o["fastVoiceStealing"] = picojson::value(fastVoiceStealing);
    o["dbMode"] = picojson::value(dbMode);
    o["dbMin"] = number(dbMin);
    o["dbMax"] = number(dbMax);
    o["autoTriggerNoteNum"] = integer(autoTriggerNoteNum);
    o["autoTriggerNoteNumChannel"] = integer(autoTriggerNoteNumChannel);
    o["autoTriggerNoteNumSkipMidiPlayers"] = picojson::value(autoTriggerNoteNumSkipMidiPlayers);
    o["numClones"] = integer(numClones);
    // Only a narrowed range is written: the states of every layer that plays all keys stay as
    // they were.
    if (keyLow != 0 || keyHigh != 127)
    {
        // Both ends are written even if only one was narrowed: 0..60 stores 0 and 60. When the
        // pair is absent, reading falls back to 0..127.
        o["keyLow"] = integer(keyLow);
        o["keyHigh"] = integer(keyHigh);
    }
}

// Succeeds for every input. A value that is not an object is read as an empty one, which gives the
// defaults except for fineTuneRange50.
bool ReruLayer::LayerSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    // Static so that the reader's reference has something lasting to refer to when the value is
    // not an object.
    static const picojson::object empty;
    const MemberReader r{value.is<picojson::object>() ? value.get<picojson::object>() : empty};
    // The field and both bounds must have one and the same type for the template to be deduced,
    // hence the explicit std::int64_t around the literals.
    r.read("polyphony", polyphony, std::int64_t(1), mostVoices);
    r.read("polyphonyLinux", polyphonyLinux, std::int64_t(1), mostVoices);
    r.read("monoBehavior", monoBehavior);
    r.read("trueLegato", trueLegato);
    r.read("useParametersForPolyAndTrueLegato", useParametersForPolyAndTrueLegato);
    r.read("portamentoRestoredVoices", portamentoRestoredVoices);
    r.read("portamentoIsLegato", portamentoIsLegato);
    r.read("exclusiveZone", exclusiveZone, std::int64_t(0), mostExclusiveZones);
    r.read("useParameterForExclusiveZone", useParameterForExclusiveZone);
    r.read("maxExclusiveZones", maxExclusiveZones, std::int64_t(1), mostExclusiveZones);
    // A negative range would swap the minimum and maximum that applyRanges derives from it.
    r.read("globalPitchShiftRange", globalPitchShiftRange, std::int64_t(0), widestSemitoneRange);
    r.read("globalTransposeRange", globalTransposeRange, std::int64_t(0), widestSemitoneRange);
    // Settings written before this key existed meant the wider range.
    fineTuneRange50 = false;
    // With the key absent, a stored tune of 0.75 means +0.5 semitone; in the narrow range it would
    // mean +0.25.
    r.read("fineTuneRange50", fineTuneRange50);
    r.read("quantizeGlobalPitch", quantizeGlobalPitch);
    r.read("quantizeGlobalTranspose", quantizeGlobalTranspose);
    r.read("alwaysPlaying", alwaysPlaying);
    r.read("dontMixIntoOutput", dontMixIntoOutput);
    r.read("passMidiToGlobalEffects", passMidiToGlobalEffects);
    r.read("passMidiToGlobalModulators", passMidiToGlobalModulators);
    r.read("levelDezipperTimeMs", levelDezipperTimeMs, 0.0f, longestTimeMs);
    r.read("noEnvFadeoutTimeMs", noEnvFadeoutTimeMs, 0.0f, longestTimeMs);
    r.read("restoredVoiceFadeinTimeMs", restoredVoiceFadeinTimeMs, 0.0f, longestTimeMs);
    r.read("stealVoiceFadeOutTimeMs", stealVoiceFadeOutTimeMs, 0.0f, longestTimeMs);
    r.read("stealRepeatedVoices", stealRepeatedVoices);
    r.read("fastVoiceStealing", fastVoiceStealing);
    r.read("dbMode", dbMode);
    r.read("dbMin", dbMin, lowestDb, highestDb);
    r.read("dbMax", dbMax, lowestDb, highestDb);
    // Each end was held to its limits separately, so the pair can still be out of order. A state
    // holding only a dbMin of 0 meets the default dbMax of 0 and ends here. Both ends are replaced
    // together, which gives a valid pair whichever one was wrong.
    if (!(dbMin < dbMax))
    {
        // An empty or upside-down range would divide by zero in the meter.
        Vuvazi::noteOutOfRange("dbMax");
        dbMin = -96.0f;
        dbMax = 0.0f;
    }
    r.read("autoTriggerNoteNum", autoTriggerNoteNum, std::int64_t(-1), std::int64_t(127));
    r.read("autoTriggerNoteNumChannel", autoTriggerNoteNumChannel, std::int64_t(0), std::int64_t(15));
    r.read("autoTriggerNoteNumSkipMidiPlayers", autoTriggerNoteNumSkipMidiPlayers);
    r.read("numClones", numClones, std::int64_t(0), mostClones);
    r.read("keyLow", keyLow, std::int64_t(0), std::int64_t(127));
    r.read("keyHigh", keyHigh, std::int64_t(0), std::int64_t(127));
    // The inverses from resetToDefaults belong to the default times. A stored steal time of 20 ms
    // needs 0.05 in place of the 0.333 left from 3 ms.
    computeInverses();
    // The reset above already bumped this epoch, but at that point the fields held defaults; this
    // bump covers the values just read.
    Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::layerSwitched);
    return true;
}
} // namespace Reru
