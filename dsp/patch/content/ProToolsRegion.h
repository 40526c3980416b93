#pragma once

#include "dsp/patch/content/Sample.h"

#include <string>

namespace Duzar::Ruzave
{
class content;

/** One float sample rendered from a host's region list: a first line of 0x01, the rate, one
    separator and the region name, then "position first end\tpath" lines in frames. Files named
    with ".L."/".Ls." or ".R."/".Rs." before the extension become the two channels of a stereo
    result. Without data when the list is unusable. */
class ProToolsRegion : public Sample
{
public:
    ProToolsRegion(content* manager, const char* regionList);

    /** The region name of the first line, made safe as a file's base name. */
    const std::string& getRegionName() const { return regionName; }

private:
    std::string regionName;
};

/** Renders a region list, writes it as a WAV file into the session folder and returns it as an
    item (listed when shareable), or null. */
TarnContentItem* renderRegionList(content& manager, const char* regionList, bool shareable);
} // namespace Duzar::Ruzave
