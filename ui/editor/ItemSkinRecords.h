#pragma once

#include "ui/editor/Named.h"
#include "ui/widgets/AbstractSlider.h"
#include "ui/widgets/AbstractVectorBox.h"
#include "ui/widgets/TextVectorBox.h"
#include "ui/widgets/VectorKnobBase.h"

#include <string>

namespace Vuvazi
{
/** A key for a variant read in layers: name.key with the base default, then, for another variant,
    name.key.variant with that value as default. */
template <typename T>
T readLayered(const Named& skin, std::string_view key, const char* variant, const T& fallback);

/** The slider look of one variant ("default" or "hover"), read under a class name. Colours
    not given are the skin's missing colour (the fill: none). */
struct SliderProperties : AbstractSlider::Look
{
    /** The "default" record reads the plain keys; the "hover" record reads key.hover, colours
        (but the fill), the font and the alignment defaulting to the plain key's value, bitmaps
        to none, widths to 1, the fill to no colour and the text position to (0, 0). */
    static SliderProperties* read(const Named& skin, const char* variant);
};

/** The geometry shared by a slider's looks; the handle range defaults to (0, 0, w, h) of the
    class's own frame. */
struct SliderGlobalProperties : AbstractSlider::Geometry
{
    static SliderGlobalProperties* read(const Named& skin);
};

/** The sliders of the class "CustomClass": the look of "default" and of "hover", none for any
    other variant; and the global record. Read once. */
const SliderProperties* getCustomSliderProperties(const char* variant);
const SliderGlobalProperties& getCustomSliderGlobalProperties();
/** The same records under another class name; a variant without a record of its own (a name a
    script set) gets the default one. */
const SliderProperties& getSliderProperties(const std::string& className, const char* variant);
const SliderGlobalProperties& getSliderGlobalProperties(const std::string& className);

/** A knob look under a class name, layered like the toolkit's ("default" and "hover"; any other
    variant gets the default one). */
const VectorKnobBase::Look& getKnobLook(const std::string& className, const char* variant);

/** The scripted text box's box record: background bitmap, border colour, background colour
    (colours none unless given), border width and corner radius (scaled by the GUI scale),
    foreground colour (the border colour by default), font, "rightTrim" and "numFrames". */
struct CustomBoxProperties : AbstractVectorBox::BoxProperties
{
    int rightTrim = 0;
    int numFrames = 0;
    static CustomBoxProperties* read(const Named& skin, const char* variant);
};

/** The scripted text box's text record: "align", "textPosition", "horizontalPadding" (scaled)
    and "useSelectedVariant". */
struct CustomTextProperties : SkinRecord
{
    Platform::CHoriTxtAlign align = Platform::kCenterText;
    Platform::CPoint textPosition;
    int horizontalPadding = 0;
    bool useSelectedVariant = false;
    static CustomTextProperties* read(const Named& skin, const char* variant);
};

/** One of the four box variants, or none for another name. */
const char* knownBoxVariant(const char* variant);
/** The records of an item name and variant, made on first request (kinds "cp" and "t"). A name
    that is no variant gets the default records. */
const CustomBoxProperties& getCustomBoxProperties(const std::string& name, const char* variant);
const CustomTextProperties& getCustomTextProperties(const std::string& name, const char* variant);
} // namespace Vuvazi
