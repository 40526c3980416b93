/*
 * Builds the box and text records of the curve text boxes from the skin of CustomClassName. Each
 * getter checks the variant name, then asks the shared GuiProperties store for a record under a
 * prefixed key, passing a reader to build it. The two getters treat an unknown variant
 * differently, so only the box getter's result needs a null check.
 */
#include "ui/editor/CurveBoxRecords.h"

#include "ui/editor/ItemSkinRecords.h"
#include "ui/editor/Named.h"
#include "ui/widgets/SkinValues.h"

#include <string>

namespace Vuvazi
{
namespace
{
using Skin = NamedObject<CustomClassName>;

/** The key of a variant: no fallback to the plain key, each record has the table's defaults. */
std::string keyOf(const char* key, const char* variant)
{
    return Named::variantKey(key, variant);
}

CurveBoxProperties* readBox(const char* variant)
{
    auto* record = new CurveBoxProperties;
    record->font = Skin::read(keyOf("font", variant), SkinValues::defaultFont());
    record->backgroundBitmap.reset(
        Skin::read(keyOf("backgroundBitmap", variant), (Platform::CBitmap*)nullptr));
    record->borderWidth = Skin::read(keyOf("borderWidth", variant), 1.0f);
    record->borderColor = Skin::read(keyOf("borderColor", variant), SkinValues::noColour);
    record->backgroundColor = Skin::read(keyOf("backgroundColor", variant), SkinValues::noColour);
    // The default is the border colour just read, so borderColor has to be read first: a skin that
    // gives only a border colour gets text in that same colour.
    record->foregroundColor = Skin::read(keyOf("foregroundColor", variant), record->borderColor);
    record->radius = Skin::read(keyOf("radius", variant), 0);
    // The mask drops bits that stand for no side, so a skin number with extra bits set still
    // yields a valid set of sides.
    record->borderMask = Skin::read(keyOf("borderMask", variant), static_cast<int>(IBorderDrawer::allSides)) &
                         IBorderDrawer::allSides;
    return record;
}

CurveTextProperties* readText(const char* variant)
{
    auto* record = new CurveTextProperties;
    record->align = Skin::read(keyOf("align", variant), Platform::kCenterText);
    record->textPosition = Skin::read(keyOf("textPosition", variant), Platform::CPoint{});
    record->horizontalPadding = Skin::read(keyOf("horizontalPadding", variant), 0);
    return record;
}
} // namespace

const CurveBoxProperties* getCurveBoxProperties(const char* variant)
{
    const char* known = knownBoxVariant(variant);
    if (!known) return nullptr;
    // The "CurveBox:" prefix keeps this record apart from the "CurveText:" one, which uses the
    // same variant names.
    return &GuiProperties::get().record<CurveBoxProperties>(std::string("CurveBox:") + known,
                                                            [known] { return readBox(known); });
}

const CurveTextProperties* getCurveTextProperties(const char* variant)
{
    const char* known = knownBoxVariant(variant);
    // An unknown name is replaced before the key is made, so it finds the default record and
    // creates no new one.
    if (!known) known = VARIANT_NONE;
    return &GuiProperties::get().record<CurveTextProperties>(std::string("CurveText:") + known,
                                                             [known] { return readText(known); });
}
} // namespace Vuvazi
