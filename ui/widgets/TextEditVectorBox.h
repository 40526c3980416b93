#pragma once

#include "ui/widgets/EditableText.h"
#include "ui/widgets/TextVectorBox.h"

namespace Vuvazi
{
/** A text box of skin class Name that a click opens for editing (while it is editable): the field
    covers the box, aligned as the default look's text, coloured by "editorBackgroundColor"
    (default: the default look's background, made opaque), "editorForegroundColor" (the default
    look's foreground) and "editorFont" (the default look's font). Return makes the typed text
    the box's text. */
template <const char* Name> class TextEditVectorBox : public TextVectorBox<Name>, public EditableText
{
public:
    using Named = NamedObject<Name>;
    using TextVectorBox<Name>::TextVectorBox;

    void setEditable(bool state) { editable = state; }
    bool isEditable() const { return editable; }

    /** Any button opens the field on an editable box; the press is always taken. */
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override
    {
        if (editable) startEditing(this, this->getText());
        return Platform::kMouseEventHandled;
    }

    Platform::CRect getEditRect() override { return this->getViewSize(); }
    Platform::CHoriTxtAlign getEditAlignment() override
    {
        return this->getTextProperties(VARIANT_NONE)->align;
    }
    void configureEditField(Platform::CTextEdit& editField) override
    {
        const auto* look = this->getBoxProperties(VARIANT_NONE);
        Platform::CColor background = look->backgroundColor;
        background.alpha = 255;
        editField.setBackColor(Named::getColorProperty("editorBackgroundColor", background));
        editField.setFontColor(Named::getColorProperty("editorForegroundColor", look->foregroundColor));
        editField.setFont(Named::getFontProperty("editorFont", look->font));
    }
    void textEdited(const std::string& value, bool committed) override
    {
        if (committed) this->setText(value);
    }

private:
    bool editable = true;
};
} // namespace Vuvazi
