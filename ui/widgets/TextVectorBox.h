#pragma once

#include "platform/gui/CDrawContext.h"
#include "ui/widgets/VectorBox.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
/** The one-line text box of skin class Name: a vector box whose text ("text", empty by default)
    is drawn after the box in the look's font and foreground colour. Each variant's text look,
    read once, has "align" (center), "textPosition" (0, 0) and "horizontalPadding" (0). */
template <const char* Name> class TextVectorBox : public VectorBox<Name>
{
public:
    using Named = NamedObject<Name>;
    using BoxProperties = AbstractVectorBox::BoxProperties;

    struct TextProperties : SkinRecord
    {
        Platform::CHoriTxtAlign align = Platform::kCenterText;
        Platform::CPoint textPosition;
        int horizontalPadding = 0;
    };

    TextVectorBox(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
                  std::int32_t tag = -1)
        : VectorBox<Name>(size, listener, tag)
    {
        initialise();
    }
    /** A box on the class's own frame. */
    explicit TextVectorBox(Platform::CControlListener* listener = nullptr, std::int32_t tag = -1)
        : VectorBox<Name>(listener, tag)
    {
        initialise();
    }

    bool isTypeOf(std::string_view className) const override
    {
        return className == typeName() || VectorBox<Name>::isTypeOf(className);
    }
    static std::string typeName() { return std::string("TextVectorBox<") + Name + ">"; }

    /** Replaces the text (none reads as empty) and redraws. */
    void setText(const char* value) { setText(std::string(value ? value : "")); }
    void setText(const std::string& value)
    {
        text = value;
        this->setDirty(true);
    }
    const std::string& getText() const { return text; }
    void setTextAlpha(std::uint8_t alpha)
    {
        textAlpha = alpha;
        this->invalid();
    }
    std::uint8_t getTextAlpha() const { return textAlpha; }

    /** The text look of a variant; the default one for a name that is not a variant. */
    virtual const TextProperties* getTextProperties(const char* variant) { return textPropertiesOf(variant); }
    static const TextProperties* textPropertiesOf(const char* variant)
    {
        const char* known = VectorBox<Name>::knownVariant(variant);
        if (!known) known = VARIANT_NONE;
        return &GuiProperties::get().record<TextProperties>(std::string("TextVectorBox:") + Name + ":" +
                                                                known,
                                                            [known] { return readTextProperties(known); });
    }

    /** The view less the padding on both sides, moved by the text position. */
    virtual Platform::CRect getTextRect()
    {
        const TextProperties* look = getTextProperties(this->getVariant());
        Platform::CRect rect = this->getViewSize();
        rect.left += look->textPosition.x + look->horizontalPadding;
        rect.top += look->textPosition.y;
        rect.right -= look->horizontalPadding;
        return rect;
    }

    void draw(Platform::CDrawContext* context) override
    {
        if (!context) return;
        this->drawBox(*context);
        const BoxProperties* look = this->getCurrentBoxProperties();
        if (!text.empty() && look && AbstractVectorBox::isVisible(look->foregroundColor))
        {
            Platform::CColor colour = look->foregroundColor;
            colour.alpha = textAlpha;
            context->setFont(look->font);
            context->setFontColour(colour);
            context->drawString(text, getTextRect(), getTextProperties(this->getVariant())->align, true);
        }
        this->setDirty(false);
    }

private:
    void initialise()
    {
        this->setValue(0.0f);
        text = Named::getStringProperty("text");
    }

    static TextProperties* readTextProperties(const char* variant)
    {
        auto* look = new TextProperties;
        look->align = VectorBox<Name>::readForLook("align", variant, Platform::kCenterText);
        look->textPosition = VectorBox<Name>::readForLook("textPosition", variant, Platform::CPoint{});
        look->horizontalPadding = VectorBox<Name>::readForLook("horizontalPadding", variant, 0);
        return look;
    }

    std::string text;
    std::uint8_t textAlpha = 255;
};
} // namespace Vuvazi
