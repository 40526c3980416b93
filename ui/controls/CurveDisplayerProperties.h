#pragma once

#include "framework/ICurveDisplayer.h"
#include "ui/widgets/GuiProperties.h"

#include <string>

namespace Vuvazi
{
class Named;

/** The curve look of a displayer: what the curve drawing reads, plus the play-head colour. */
struct CurveDisplayerProperties : ICurveDisplayer::ICurveDisplayerProperties, SkinRecord
{
    Platform::CColor playHeadColour = ICurveDisplayer::transparent;

    /** Class-level record: "default" reads the keys, "hover" reads key.hover with the same
        defaults (never the plain key's value). */
    static CurveDisplayerProperties* readForClass(const Named& skin, const char* variant);
    /** Item-level record: key.variant falling back to the plain key; the gradient keys and
        "drawAntialiased" read once for all variants; integer line widths; no play-head colour. */
    static CurveDisplayerProperties* readForItem(const Named& skin, const char* variant);
};

/** The class-level record of a class name ("default" or "hover"; any other name reads as
    "default"), made on first request. */
const CurveDisplayerProperties& getCurveDisplayerProperties(const std::string& className,
                                                            const char* variant);
/** The item-level record of an item name and variant (kind "icp"), made on first request. */
const CurveDisplayerProperties& getItemCurveDisplayerProperties(const std::string& itemName,
                                                                const char* variant);
} // namespace Vuvazi
