#pragma once

#include "ui/editor/CustomPanelItemControl.h"
#include "ui/editor/ItemSkinRecords.h"
#include "ui/widgets/TextEditVectorBox.h"
#include "ui/widgets/TreeStructureWithData.h"

#include <string>

namespace Vuvazi
{
/** "TextBox": an editable text box whose box and text records are read under its name. It shows
    its text less the last "rightTrim" characters; an accepted edit replaces the text and calls
    "whenTextChanged". With "useSelectedVariant", the value 1 shows "selected" (or
    "selected.hover"); the hover variants show only with "hasHover" (true unless the skin says). */
class CustomEditableVectorBox : public CustomPanelItemControl<TextEditVectorBox<CustomClassName>>
{
public:
    using Base = CustomPanelItemControl<TextEditVectorBox<CustomClassName>>;

    explicit CustomEditableVectorBox(std::string name);
    PLUME_GUI_CLASS(CustomEditableVectorBox, TextEditVectorBox<CustomClassName>)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;

    using CustomPanelItem::getVariant;
    /** The widget's variant question, answered by the item. */
    const char* getVariant() const override
    {
        return const_cast<CustomEditableVectorBox*>(this)->Base::getVariant();
    }
    const char* getOwnVariant() override;

    const BoxProperties* getBoxProperties(const char* variant) override;
    const TextProperties* getTextProperties(const char* variant) override;
    const CustomBoxProperties& getItemBoxProperties(const char* variant) const;
    const CustomTextProperties& getItemTextProperties(const char* variant) const;

    /** What the box shows. */
    virtual std::string getDisplayText();
    void draw(Platform::CDrawContext* context) override;

    void configureEditField(Platform::CTextEdit& editField) override;
    void textEdited(const std::string& value, bool committed) override;

    int getRightTrim() const { return rightTrim; }
    void setRightTrim(int count)
    {
        rightTrim = count < 0 ? 0 : count;
        rightTrimGiven = true;
        setDirty(true);
    }

    // Script members
    std::string scriptGetText() { return getText(); }
    void scriptSetText(std::string value)
    {
        setText(value);
        textGiven = true;
    }
    std::int32_t scriptGetRightTrim() { return rightTrim; }
    void scriptSetRightTrim(std::int32_t count) { setRightTrim(count); }

protected:
    /** The text record's view rectangle less its padding, moved by its text position. */
    Platform::CRect textRect(const CustomTextProperties& look) const;

private:
    TextProperties textLook;
    int rightTrim = 0;
    // What a script set before the box joined a panel wins over its skin.
    bool rightTrimGiven = false;
    bool textGiven = false;
};

/** "ParameterDisplayer": a text box showing the display text of its parameter's value. */
class CustomParameterDisplayer : public CustomEditableVectorBox
{
public:
    explicit CustomParameterDisplayer(std::string name);
    PLUME_GUI_CLASS(CustomParameterDisplayer, CustomEditableVectorBox)

    void setValue(float value) override;
};

/** "DropDown": a box showing its "prefix" followed by the current entry's text; a click opens the
    entries as a menu, and the entry picked sets the value, tells the listener and calls
    "whenChanged". It never shows the selected variants. */
class CustomDropDownMenu : public CustomEditableVectorBox
{
public:
    explicit CustomDropDownMenu(std::string name);
    PLUME_GUI_CLASS(CustomDropDownMenu, CustomEditableVectorBox)

    const char* getOwnVariant() override;
    std::string getDisplayText() override;
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    /** Picks the entry of index as if the user had: false when there is none. */
    bool selectEntry(int index);
    /** The current entry: the first whose value is the control's value; -1 for none. */
    int getCurrentEntry() const;

    // Script members
    std::string scriptGetPrefix() { return prefix; }
    void scriptSetPrefix(std::string value);
    void scriptAddEntry(std::string text, double value);
    void scriptClearEntries();
    std::string scriptEntryText();

private:
    TreeStructureWithData<float> entries;
    std::string prefix;
};
} // namespace Vuvazi
