#pragma once

#include "engine/modules/ReruEffect.h"

#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Reru
{
struct ReruPluginInfo;

/** The registry's record of an engine-own effect type (an empty record for an unknown key). */
const ReruPluginInfo& nativeEffectTypeInfo(const char* key);

/** The voice's stored value of a parameter, 0 when it holds fewer values. In line: the effects
    read their mix with it at every block. */
inline float storedParameter(ReruPlugin::ReruVoice& voice, std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < voice.modulations.size()
               ? voice.modulations[static_cast<std::size_t>(index)]
               : 0.0f;
}

/** A factor kept within +-1e30 (NaN gives 0): settings far beyond any sensible level (a curve end
    above 770 dB) would otherwise overflow to inf and send inf or NaN samples out of the module. */
float boundedFactor(float x);

/** Settings readers: a present member of the right JSON type replaces the value; any other
    type keeps it (the reader never guesses a number out of a text). */
void readNumber(const picojson::object& object, const char* key, float& value);
/** The same, held to lowest .. highest: content is not trusted to stay in a setting's range, and
    a gain of a million decibels or a hold factor of minus a billion is no setting at all. */
void readNumber(const picojson::object& object, const char* key, float& value, float lowest, float highest);
void readFlag(const picojson::object& object, const char* key, bool& value);
/** A whole number: a JSON integer, or a number with no fraction, within the 32-bit range. */
void readInteger(const picojson::object& object, const char* key, std::int32_t& value);
/** The detectors' decay per sample of a time: with n the whole samples of the time at the rate
    (at least 1), the fourth-order series of exp(-1/n). A time under one sample counts as one, so
    a negative time never makes a coefficient above 1 that would let a detector diverge. */
float seriesCoefficient(float milliseconds, float sampleRate);

/** A time in milliseconds as "5.5 ms", "155 ms" or "1.50 s". */
std::string formatMilliseconds(float milliseconds);

/** A published measurement: within 0..1, and 0 for NaN. */
inline float clampUnit(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** The object of a settings value, or an empty one for anything else. */
const picojson::object& settingsObject(const picojson::value& value);
} // namespace Reru
