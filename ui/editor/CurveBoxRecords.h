#pragma once

#include "ui/widgets/AbstractVectorBox.h"
#include "ui/widgets/TextVectorBox.h"

namespace Vuvazi
{
/** The box and text records of the text boxes under the curve displayers of "CustomClass", one
    per variant: "default" reads each key, "hover", "selected" and "selected.hover" read the key
    with a dot and the variant appended, with the same defaults as the plain record (never the
    plain key's value). Made on first request and kept with the other skin records. */
using CurveBoxProperties = AbstractVectorBox::BoxProperties;
using CurveTextProperties = TextVectorBox<CustomClassName>::TextProperties;

/** None for a name that is no variant. */
const CurveBoxProperties* getCurveBoxProperties(const char* variant);
/** The default record for a name that is no variant. */
const CurveTextProperties* getCurveTextProperties(const char* variant);
} // namespace Vuvazi
