#pragma once

#include "dsp/patch/content/ZoneListMap.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class content;

/** A sample map read from SFZ text: a zone per region that names a sample, with the group's
    opcodes as the region's defaults. Samples load through the content manager, relative to the
    text's folder and never outside it. */
class SampleMapSFZ : public ZoneListMap
{
public:
    /** Reads size bytes of text (or up to a zero byte) from the file at path. Without zones when
        no region loads a sample. */
    SampleMapSFZ(const char* path, const uint8_t* bytes, size_t size, content* manager);
};
} // namespace Duzar::Ruzave
