// Arbitrary bytes as SFZ text: read directly and through the content manager, with every zone's
// sample answered by a small WAV in memory and every other file by the input itself.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/SampleMapSFZ.h"
#include "tests/dsp/patch/content/fuzz/ZoneFiles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    ZoneFuzz::installZoneFiles(data, size);
    content manager;
    // The bytes in a block of their own, so that the address checks see their exact end.
    std::vector<uint8_t> copy(data, data + size);
    {
        SampleMapSFZ map("/kit/map.sfz", copy.data(), copy.size(), &manager);
        ZoneFuzz::checkZones(map);
    }
    if (TarnContentItem* item = manager.load("/kit/map.sfz", true, false)) item->release();
    return 0;
}
