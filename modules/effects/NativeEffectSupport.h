#pragma once

#include "engine/effects/ReruEffect.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Reru
{
struct ReruPluginInfo;

/** The registry's record of an engine-own effect type (an empty record for an unknown key). */
const ReruPluginInfo& nativeEffectTypeInfo(const char* key);

/** The voice's stored value of a parameter, 0 when it holds fewer values. */
float storedParameter(ReruPlugin::ReruVoice& voice, std::int32_t index);

/** A factor kept within +-1e30 (NaN gives 0): settings far beyond any sensible level (a curve end
    above 770 dB) would otherwise overflow to inf and send inf or NaN samples out of the module. */
float boundedFactor(float x);

/** Settings readers: a present member of the right JSON type replaces the value; any other
    type keeps it (the reader never guesses a number out of a text). */
void readNumber(const picojson::object& object, const char* key, float& value);
void readFlag(const picojson::object& object, const char* key, bool& value);
/** The object of a settings value, or an empty one for anything else. */
const picojson::object& settingsObject(const picojson::value& value);
} // namespace Reru
