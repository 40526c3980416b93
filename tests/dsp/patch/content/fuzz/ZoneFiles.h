#pragma once

#include "dsp/patch/content/ZoneListMap.h"

#include <cstddef>
#include <cstdint>

namespace ZoneFuzz
{
/** Installs a path handler for the content managers made after it: a path ending in ".wav"
    opens a small WAV file in memory, a path containing "gone" opens nothing, and every other
    path opens the given bytes, so a map that names a map (itself included) reads the input again. */
void installZoneFiles(const uint8_t* data, size_t size);

/** Traps unless the zones are sorted, each plays a loaded sample with a finite gain above 0 and a
    finite tune, and lookups answer a zone that holds the key and velocity wherever one does. */
void checkZones(Duzar::Ruzave::ZoneListMap& map);
} // namespace ZoneFuzz
