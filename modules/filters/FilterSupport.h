#pragma once

#include "engine/modules/ReruPluginInfo.h"

#include <picojson.h>

#include <cstdint>

namespace Reru::FilterSupport
{
/** The registry's record of a filter type (an empty record when the key has none). */
const ReruPluginInfo& typeInfo(const char* key);

/** Hz of a note of the process-wide default scale, never the instrument's tuning. */
float noteToFrequency(float note);
/** The note of a frequency on the default scale. */
float frequencyToNote(float hz);

/** The cutoff of the simple filters: note 127·v of the default scale, times 1.75. */
inline float simpleCutoffHz(float v)
{
    return noteToFrequency(127.0f * v) * 1.75f;
}

/** Settings readers: the key's value when it has the type written, else false (kept default). */
bool readBool(const picojson::object& object, const char* key, bool& out);
bool readFloat(const picojson::object& object, const char* key, float& out);
/** An integer, or a number with no fraction within the 64-bit range; a fractional number keeps
    the default. */
bool readInteger(const picojson::object& object, const char* key, std::int64_t& out);
/** The object inside a value, made an object first when it is anything else. */
picojson::object& asObject(picojson::value& value);
} // namespace Reru::FilterSupport
