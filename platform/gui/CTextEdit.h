#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/CFrame.h"

#include <functional>
#include <string>

namespace Platform
{
/** A one-line text field. It edits while it has the frame's focus: typed characters (UTF-8),
    Back and Delete, the arrows (Shift selects), Home and End. Return commits; Escape, a loss of
    focus, removal from the tree and the frame's closing end it without a commit. */
class CTextEdit : public CControl, private CFrame::Session
{
public:
    /** The field's end: committed is true only for Return. */
    using EndCallback = std::function<void(CTextEdit& field, const std::string& text, bool committed)>;
    using ChangeCallback = std::function<void(CTextEdit& field, const std::string& text)>;

    CTextEdit(const CRect& size, CControlListener* listener = nullptr, std::int32_t tag = -1,
              const std::string& text = {});
    ~CTextEdit() override;
    PLUME_GUI_CLASS(CTextEdit, CControl)

    void setText(const std::string& utf8);
    std::string getText() const;
    void setBackColor(CColor c)
    {
        backColour = c;
        invalid();
    }
    CColor getBackColor() const { return backColour; }
    void setFontColor(CColor c)
    {
        fontColour = c;
        invalid();
    }
    CColor getFontColor() const { return fontColour; }
    void setFont(const CFontDesc& f)
    {
        font = f;
        invalid();
    }
    const CFontDesc& getFont() const { return font; }
    void setHoriAlign(CHoriTxtAlign a)
    {
        align = a;
        invalid();
    }
    CHoriTxtAlign getHoriAlign() const { return align; }

    /** Caret and selection in characters (code points). */
    std::size_t getCaret() const { return caret; }
    void setCaret(std::size_t position);
    void setSelection(std::size_t start, std::size_t end);
    std::size_t getSelectionStart() const { return std::min(anchor, caret); }
    std::size_t getSelectionEnd() const { return std::max(anchor, caret); }
    void selectAll() { setSelection(0, text.size()); }

    void setOnEnd(EndCallback callback) { onEnd = std::move(callback); }
    void setOnChange(ChangeCallback callback) { onChange = std::move(callback); }
    /** The view that opened the field: kept alive while the field edits. */
    void setOwner(CView* view) { owner.reset(view); }
    bool isEditing() const { return editing; }
    /** Ends the edit now; committed as with Return or Escape. */
    void endEditing(bool committed);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    std::int32_t onKeyDown(KeyCode& key) override;
    void takeFocus() override;
    void looseFocus() override;
    bool removed(CView* parent) override;

private:
    void endSession() override { endEditing(false); }
    void replaceSelection(const std::u32string& with);
    void changed();

    std::u32string text;
    std::size_t caret = 0;
    std::size_t anchor = 0;
    bool editing = false;
    CFrame* sessionFrame = nullptr;
    CColor backColour = kWhiteCColor;
    CColor fontColour = kBlackCColor;
    CFontDesc font;
    CHoriTxtAlign align = kLeftText;
    EndCallback onEnd;
    ChangeCallback onChange;
    SharedPointer<CView> owner;
};

/** UTF-8 to code points; a malformed sequence gives U+FFFD for each bad byte. */
std::u32string decodeUtf8(const std::string& utf8);
std::string encodeUtf8(const std::u32string& text);
} // namespace Platform
