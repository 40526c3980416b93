#pragma once

#include "platform/gui/CFrame.h"
#include "platform/gui/CTextEdit.h"

#include <string>

namespace Vuvazi
{
/** The in-place text editor of a box: a one-line field opened over the box in the editor frame.
    Return commits (textEdited with true, then editingClosed); Escape, a click elsewhere or a new
    field only close (editingClosed). The box answers where the field goes and how it looks. */
class EditableText
{
public:
    /** The field: it filters and reports every change, leaves its container when it loses the
        focus, and reports how it ended when it is removed. */
    class MyTextEdit : public Platform::CTextEdit
    {
    public:
        MyTextEdit(EditableText& owner, const Platform::CRect& size, const std::string& text);
        PLUME_GUI_CLASS(MyTextEdit, CTextEdit)

        bool attached(Platform::CView* parent) override;
        bool removed(Platform::CView* parent) override;
        /** The owner goes: no further call reaches it. */
        void cutOff() { owner = nullptr; }

    private:
        EditableText* owner;
        bool committed = false;
        bool reported = false;
        bool leaving = false;
    };

    EditableText() = default;
    virtual ~EditableText();
    EditableText(const EditableText&) = delete;
    EditableText& operator=(const EditableText&) = delete;

    /** Closes a field open on this object without a commit, then opens one over getEditRect of
        view holding text, in view's frame (inside the topmost modal view when view lies in it),
        where it takes the focus. Nothing happens when view is in no frame. */
    void startEditing(Platform::CView* view, const std::string& text);
    /** Closes the open field, if any, without a commit. */
    void stopEditing();
    bool hasOpenField() const { return field.get() != nullptr; }
    MyTextEdit* getEditField() const { return field.get(); }

    /** The field's rectangle, in the coordinates of the view's parent. */
    virtual Platform::CRect getEditRect() = 0;
    virtual Platform::CHoriTxtAlign getEditAlignment() { return Platform::kLeftText; }
    /** Gives the field its look. */
    virtual void configureEditField(Platform::CTextEdit& editField) {}
    /** A change of the text (committed false) or its commit (true). */
    virtual void textEdited(const std::string& text, bool committed) {}
    /** May rewrite the text as it is typed; answers whether it did. */
    virtual bool filterText(std::string& text) { return false; }
    /** The field closed, whichever way. */
    virtual void editingClosed() {}

private:
    friend class MyTextEdit;
    void fieldClosed(MyTextEdit& closed, const std::string& text, bool committed);

    Platform::SharedPointer<MyTextEdit> field;
};
} // namespace Vuvazi
