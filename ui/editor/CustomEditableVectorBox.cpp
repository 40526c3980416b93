/*
 * Implements the text box item and the two kinds built on it, the parameter display and the
 * drop-down. Drawing asks for the current variant, looks up the box and text records under the
 * item's name and draws whatever getDisplayText returns, so a derived kind changes what is shown
 * by overriding that method. Init fills text and trim from the skin unless a script set them
 * earlier. Both derived kinds switch off text editing in their constructors.
 */
#include "ui/editor/CustomEditableVectorBox.h"

#include "framework/shell/VstPlugin.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CTextEdit.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/Menu.h"

#include <picojson.h>

namespace Vuvazi
{
CustomEditableVectorBox::CustomEditableVectorBox(std::string name) : Base(std::move(name), nullptr, -1) {}

void CustomEditableVectorBox::init(const picojson::value& description, const std::string& name,
                                   const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
    setHoverEnabled(getBoolProperty("hasHover", true));
    // Taken from the default record only, so the number of characters cut doesn't change with
    // hover or selection.
    if (!rightTrimGiven) rightTrim = getItemBoxProperties(VARIANT_NONE).rightTrim;
    if (!textGiven)
    {
        // The present text serves as the default, so a skin without a "text" key leaves it alone
        // and setText isn't called.
        const std::string skinText = getStringProperty("text", getText());
        if (skinText != getText()) setText(skinText);
    }
}

const char* CustomEditableVectorBox::getOwnVariant()
{
    // The widget follows the mouse either way; "hasHover" false keeps the plain looks under it.
    const bool hover = isHoverEnabled() && isHovered();
    // The switch is read from the default record, whatever variant results. The value must be
    // exactly 1: 0.99 still shows the plain looks.
    if (getItemTextProperties(VARIANT_NONE).useSelectedVariant && getValue() == 1.0f)
        return hover ? VARIANT_SELECTED_HOVER : VARIANT_SELECTED;
    return hover ? VARIANT_HOVER : VARIANT_NONE;
}

const CustomBoxProperties& CustomEditableVectorBox::getItemBoxProperties(const char* variant) const
{
    return getCustomBoxProperties(getName(), variant);
}

const CustomTextProperties& CustomEditableVectorBox::getItemTextProperties(const char* variant) const
{
    return getCustomTextProperties(getName(), variant);
}

const AbstractVectorBox::BoxProperties* CustomEditableVectorBox::getBoxProperties(const char* variant)
{
    return &getItemBoxProperties(variant);
}

const CustomEditableVectorBox::TextProperties* CustomEditableVectorBox::getTextProperties(const char* variant)
{
    const CustomTextProperties& own = getItemTextProperties(variant);
    // The item's text record is a different type from the widget's, so its fields are copied into
    // one member. Each call overwrites that member, so a caller must finish with one variant's
    // result before asking for another.
    textLook.align = own.align;
    textLook.textPosition = own.textPosition;
    textLook.horizontalPadding = own.horizontalPadding;
    return &textLook;
}

std::string CustomEditableVectorBox::getDisplayText()
{
    const std::string& text = getText();
    const std::size_t trim = static_cast<std::size_t>(rightTrim);
    // With a trim of 3, "12.50 dB" shows as "12.50". A trim as long as the text or longer gives an
    // empty string; the test comes first because the unsigned subtraction would wrap round.
    return trim >= text.size() ? std::string() : text.substr(0, text.size() - trim);
}

Platform::CRect CustomEditableVectorBox::textRect(const CustomTextProperties& look) const
{
    // The position moves only the left and top edges, the padding narrows both sides. A box from 0
    // to 100 with position x 4 and padding 6 gives text from 10 to 94.
    Platform::CRect rect = getViewSize();
    rect.left += look.textPosition.x + look.horizontalPadding;
    rect.top += look.textPosition.y;
    rect.right -= look.horizontalPadding;
    return rect;
}

void CustomEditableVectorBox::draw(Platform::CDrawContext* context)
{
    if (!context) return;
    drawBox(*context);
    const char* current = getVariant();
    const CustomBoxProperties& look = getItemBoxProperties(current);
    const std::string shown = getDisplayText();
    // Visibility is judged by the skin's own colour, before its alpha is replaced below. An
    // invisible foreground therefore hides the text whatever getTextAlpha returns.
    if (!shown.empty() && AbstractVectorBox::isVisible(look.foregroundColor))
    {
        Platform::CColor colour = look.foregroundColor;
        colour.alpha = getTextAlpha();
        context->setFont(look.font);
        context->setFontColour(colour);
        const CustomTextProperties& text = getItemTextProperties(current);
        context->drawString(shown, textRect(text), text.align, true);
    }
    setDirty(false);
}

void CustomEditableVectorBox::configureEditField(Platform::CTextEdit& editField)
{
    const CustomBoxProperties& look = getItemBoxProperties(VARIANT_NONE);
    Platform::CColor background = look.backgroundColor;
    // Makes the box colour opaque as the default for the edit field, so the drawn text doesn't
    // show through behind the typed one. An "editorBackgroundColor" in the skin is used with its
    // own alpha.
    background.alpha = 255;
    editField.setBackColor(getColorProperty("editorBackgroundColor", background));
    editField.setFontColor(getColorProperty("editorForegroundColor", look.foregroundColor));
    editField.setFont(getFontProperty("editorFont", look.font));
}

void CustomEditableVectorBox::textEdited(const std::string& value, bool committed)
{
    // An edit that was not committed leaves the text as it was and calls no script.
    if (!committed) return;
    // Stored before the call, so a script that reads the text in "whenTextChanged" already gets
    // the new one.
    setText(value);
    callScript("whenTextChanged", value);
}

CustomParameterDisplayer::CustomParameterDisplayer(std::string name)
    : CustomEditableVectorBox(std::move(name))
{
    setEditable(false);
}

void CustomParameterDisplayer::setValue(float newValue)
{
    CustomEditableVectorBox::setValue(newValue);
    CustomPluginUI* ui = getOwner();
    // The value is kept in any case; the text changes only with a plug-in at hand and a tag from 0
    // to one below the parameter count.
    if (!ui || !ui->getPlugin() || getTag() < 0 || getTag() >= ui->getNumParameters()) return;
    char display[256] = {};
    ui->getPlugin()->getParameterDisplay(getTag(), display);
    // Ends the string at 255 characters at most, even if the plug-in filled the whole buffer
    // without a terminator.
    display[sizeof display - 1] = 0;
    setText(std::string(display));
}

CustomDropDownMenu::CustomDropDownMenu(std::string name)
    : CustomEditableVectorBox(std::move(name)), entries("/")
{
    setEditable(false);
}

const char* CustomDropDownMenu::getOwnVariant()
{
    // Leaves out the base's test for the value 1, which here is just an entry's value and no sign
    // of selection.
    return isHoverEnabled() && isHovered() ? VARIANT_HOVER : VARIANT_NONE;
}

int CustomDropDownMenu::getCurrentEntry() const
{
    // Compares floats exactly. That works for picked entries, since selectEntry sets the stored
    // entry value itself; a value between two entries matches none and gives -1.
    for (const auto& [index, entryValue] : entries.getValues())
        if (entryValue == getValue()) return index;
    return -1;
}

std::string CustomDropDownMenu::getDisplayText()
{
    return prefix + scriptEntryText();
}

std::string CustomDropDownMenu::scriptEntryText()
{
    const int current = getCurrentEntry();
    // The -1 has to be caught before the cast, which would turn it into a huge index.
    return current < 0 ? std::string() : entries.getItems()[static_cast<std::size_t>(current)];
}

bool CustomDropDownMenu::selectEntry(int index)
{
    const auto entryValue = entries.getValue(index);
    if (!entryValue) return false;
    // Holds a reference because the listener or the script may remove this control from its panel
    // while the calls below still use it.
    Platform::SharedPointer<Platform::CControl> self(this);
    // The listener hears of the change between beginEdit and endEdit, so the pick forms one
    // complete edit; the script is told after it has ended.
    beginEdit();
    setValue(*entryValue);
    setDirty(true);
    if (listener) listener->valueChanged(this);
    endEdit();
    if (wantChangesNotifications) callScript("whenChanged", static_cast<double>(*entryValue));
    return true;
}

Platform::CMouseEventResult CustomDropDownMenu::onMouseDown(Platform::CPoint& where,
                                                            const Platform::CButtonState& buttons)
{
    if (handleMouseDown(local(where), buttons)) return Platform::kMouseEventHandled;
    // The bottom left corner of the box, turned into frame coordinates, so the menu opens just
    // below it wherever the box is nested.
    Platform::CPoint framePoint{getViewSize().left, getViewSize().bottom};
    localToFrame(framePoint);
    const int picked = Menu::popupTreeMenu(0, getFrame(), buttons, framePoint, entries, getCurrentEntry());
    // A negative result means nothing was picked, and then neither the value nor the listener is
    // touched.
    if (picked >= 0) selectEntry(picked);
    return Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void CustomDropDownMenu::scriptSetPrefix(std::string value)
{
    prefix = std::move(value);
    setDirty(true);
}

void CustomDropDownMenu::scriptAddEntry(std::string text, double entryValue)
{
    // Narrowed to float like the control's value, so a script's 0.1 is stored as the same float
    // that setValue would get and the two compare equal.
    entries.addItem(text, static_cast<float>(entryValue));
    setDirty(true);
}

void CustomDropDownMenu::scriptClearEntries()
{
    entries.clear();
    setDirty(true);
}
} // namespace Vuvazi
