#pragma once

#include "platform/gui/CBitmap.h"
#include "ui/editor/Named.h"
#include "ui/widgets/IBorderDrawer.h"
#include "ui/widgets/OverlayedContainer.h"

#include <string>
#include <vector>

namespace Vuvazi
{
/** The look of a named container in one variant. The "hover" record reads every key with
    ".hover" appended, with the same defaults (not the plain key's value). */
struct NamedContainerProperties : SkinRecord, OverlayedContainer::IProperties
{
    Platform::SharedPointer<Platform::CBitmap> backgroundBitmap;
    Platform::SharedPointer<Platform::CBitmap> overlayBitmap;
    Platform::CColor backgroundColor = SkinValues::noColour;
    /** "solidColorPolygon.npoints" points "solidColorPolygon.point1" ... (a missing one is (0, 0));
        a count below 1 gives none. */
    std::vector<Platform::CPoint> solidColorPolygon;
    bool overlayOverChilds = true;
    bool borderOverChilds = false;
    bool stretchBackgroundBitmap = true;

    static NamedContainerProperties* read(const Named& skin, const char* variant);
    /** The record of a class and variant ("hover" or the default one), read once. */
    static const NamedContainerProperties& of(const std::string& className, const char* variant);
};

/** The border of a named container in one variant: "borderColor" (none), "border" (0) and
    "borderMask" (letters t, r, b, l; all sides when empty or missing). */
struct ContainerBorderProperties : SkinRecord
{
    IBorderDrawer::BorderProperties border;

    static ContainerBorderProperties* read(const Named& skin, const char* variant);
    static const ContainerBorderProperties& of(const std::string& className, const char* variant);
};

/** "hover" for the hover constant's name, "default" for any other. */
const char* containerVariant(const char* variant);
} // namespace Vuvazi
