#pragma once

#include "dsp/patch/content/ZoneListMap.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class content;

/** A sample map read from a Halion program (".fxp"): a zone per sample entry, its sample looked
    for beside the program and in its "samples" folder. Every field is read only where the entry
    and the file hold it; a zone whose fields do not fit is left out. */
class SampleMapHalion : public ZoneListMap
{
public:
    /** Reads size bytes of the program at path. Without zones when nothing usable is found. */
    SampleMapHalion(const char* path, const uint8_t* bytes, size_t size, content* manager);

    /** Writes the zone count, each zone's 40-byte record (its two links as 0) and then each zone's
        sample data. True when every byte was written; false for a map without zones. */
    bool write(const char* path) const;
};
} // namespace Duzar::Ruzave
