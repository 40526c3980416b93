/*
 * Opens a temporary text field over a view and passes what is typed to the owner. Typing goes
 * through filterText to textEdited with false. However the edit ends, the field leaves its parent,
 * and removed then reports once to fieldClosed, which sends the final text with true if it was
 * committed and then calls editingClosed.
 */
#include "ui/widgets/EditableText.h"

#include "platform/gui/CViewContainer.h"

namespace Vuvazi
{
EditableText::MyTextEdit::MyTextEdit(EditableText& owner, const Platform::CRect& size,
                                     const std::string& text)
    : CTextEdit(size, nullptr, -1, text), owner(&owner)
{
    setOnChange(
        [this](Platform::CTextEdit& edit, const std::string& typed)
        {
            if (!this->owner) return;
            std::string filtered = typed;
            if (this->owner->filterText(filtered) && filtered != typed) edit.setText(filtered);
            // The owner is checked again because the calls above may have ended its link to this
            // field.
            if (this->owner) this->owner->textEdited(filtered, false);
        });
    // The field ends its edit (Return, Escape, focus lost); it then leaves the tree, and the
    // removal reports how it ended.
    setOnEnd(
        [this](Platform::CTextEdit& edit, const std::string&, bool withReturn)
        {
            committed = withReturn;
            // While removed is running the field is already on its way out, so it must not be
            // taken from its parent a second time.
            if (leaving) return;
            if (auto* parent = edit.getParentContainer()) parent->removeView(&edit, true);
        });
}

bool EditableText::MyTextEdit::attached(Platform::CView* parent)
{
    if (!CTextEdit::attached(parent)) return false;
    if (auto* frame = getFrame()) frame->setFocusView(this);
    return true;
}

bool EditableText::MyTextEdit::removed(Platform::CView* parent)
{
    // Holds the field alive until the end of this method, even if its parent or owner lets go of
    // it.
    Platform::SharedPointer<MyTextEdit> self(this);
    leaving = true;
    const bool result = CTextEdit::removed(parent);
    leaving = false;
    if (!reported)
    {
        reported = true;
        if (EditableText* told = owner)
        {
            // Cleared before the call, so typing callbacks that come later find no owner.
            owner = nullptr;
            told->fieldClosed(*this, getText(), committed);
        }
    }
    return result;
}

EditableText::~EditableText()
{
    if (auto open = field)
    {
        // Emptied before the removal, so a late fieldClosed would match no field and return at
        // once.
        field.reset();
        open->cutOff();
        if (auto* parent = open->getParentContainer()) parent->removeView(open.get(), true);
    }
}

void EditableText::fieldClosed(MyTextEdit& closed, const std::string& text, bool committed)
{
    if (field.get() != &closed) return;
    Platform::SharedPointer<MyTextEdit> keep = field;
    // Emptied before the callbacks, so one of them may start a new edit without finding this field
    // still open.
    field.reset();
    if (committed) textEdited(text, true);
    editingClosed();
}

void EditableText::stopEditing()
{
    if (auto open = field)
    {
        open->endEditing(false);
        // A field that was never focused (its frame refused) ends here.
        if (auto* parent = open->getParentContainer()) parent->removeView(open.get(), true);
    }
}

void EditableText::startEditing(Platform::CView* view, const std::string& text)
{
    // Runs before the checks, so even a call with no view closes the field that is open.
    stopEditing();
    if (!view) return;
    Platform::CFrame* frame = view->getFrame();
    if (!frame || !view->isAttached()) return;

    Platform::CRect rect = getEditRect();
    view->localToFrame(rect);
    // While a modal view holds the events, the field lives inside it, or it could not be typed in.
    Platform::CViewContainer* host = frame;
    if (Platform::CView* modal = frame->getModalView(); modal && view->isDescendantOf(modal))
        if (auto* container = modal->asViewContainer())
        {
            Platform::CPoint origin{};
            container->localToFrame(origin);
            origin.offset(container->getContentOrigin());
            // If the container's corner is at (200, 100) in the frame and its content origin is
            // (10, 20), a field at (300, 150) moves to (90, 30).
            rect.offset(-origin.x, -origin.y);
            host = container;
        }

    auto* created = new MyTextEdit(*this, rect, text);
    // Set before addView, so that a field closed while being attached is still recognised by
    // fieldClosed.
    field.reset(created);
    configureEditField(*created);
    created->setHoriAlign(getEditAlignment());
    if (!host->addView(created))
    {
        created->cutOff();
        field.reset();
        created->forget();
    }
}
} // namespace Vuvazi
