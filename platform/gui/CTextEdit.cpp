/*
 * Holds and edits one line of text as code points, converting from and to UTF-8 at its borders so
 * that caret and selection count characters rather than bytes. Gaining focus starts an edit,
 * registers the field with its frame as a session and selects the whole text. Keys then change the
 * text through replaceSelection followed by changed. Return, Escape, lost focus, removal and the
 * frame's closing all pass through endEditing, which does its work once per edit.
 */
#include "platform/gui/CTextEdit.h"

#include "platform/gui/CDrawContext.h"

#include <algorithm>

namespace Platform
{
std::u32string decodeUtf8(const std::string& utf8)
{
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;)
    {
        const unsigned char c = s[i];
        // The lead byte gives the length; 0 marks a byte that cannot start a sequence. For C3 A9
        // the length is 2, and 3 << 6 | 0x29 makes U+00E9.
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool ok = length > 0 && i + static_cast<std::size_t>(length) <= n;
        for (int k = 1; ok && k < length; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point allowed for each length, indexed by length. It rejects overlong
        // forms: C0 80 decodes to 0, which is below 0x80.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok)
        {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so decoding can pick up again at the next byte: a cut-off
            // E2 82 yields two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::string encodeUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t cp : text)
    {
        // Surrogates and values past 10FFFF have no valid UTF-8 form, so they are written as
        // U+FFFD.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else if (cp < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, std::int32_t tag,
                     const std::string& initial)
    : CControl(size, listener, tag), text(decodeUtf8(initial))
{
    setWantsFocus(true);
    caret = anchor = text.size();
}

CTextEdit::~CTextEdit()
{
    // sessionFrame is set only during an edit; the frame must not keep a session pointing to a
    // destroyed field.
    if (sessionFrame) sessionFrame->removeSession(this);
}

void CTextEdit::setText(const std::string& utf8)
{
    text = decodeUtf8(utf8);
    caret = anchor = text.size();
    invalid();
}

std::string CTextEdit::getText() const
{
    return encodeUtf8(text);
}

void CTextEdit::setCaret(std::size_t position)
{
    caret = anchor = std::min(position, text.size());
    invalid();
}

void CTextEdit::setSelection(std::size_t start, std::size_t end)
{
    // The anchor is the fixed end and the caret the moving one, so start may lie after end; the
    // getters sort them.
    anchor = std::min(start, text.size());
    caret = std::min(end, text.size());
    invalid();
}

void CTextEdit::replaceSelection(const std::u32string& with)
{
    // With no selection this inserts at the caret, and with empty text it deletes. It neither
    // redraws nor notifies, which is why callers go on to changed.
    const std::size_t start = getSelectionStart();
    text.replace(start, getSelectionEnd() - start, with);
    caret = anchor = start + with.size();
}

void CTextEdit::changed()
{
    invalid();
    if (onChange)
    {
        SharedPointer<CTextEdit> self(this);
        // The callback may release the field or set a new onChange, so it runs from a copy while
        // self holds a reference.
        auto callback = onChange;
        callback(*this, getText());
    }
}

void CTextEdit::takeFocus()
{
    if (editing) return;
    editing = true;
    sessionFrame = getFrame();
    if (sessionFrame) sessionFrame->addSession(this);
    caret = text.size();
    anchor = 0;
    invalid();
}

void CTextEdit::looseFocus()
{
    endEditing(false);
}

bool CTextEdit::removed(CView* parentView)
{
    endEditing(false);
    return CControl::removed(parentView);
}

void CTextEdit::endEditing(bool committed)
{
    if (!editing) return;
    // Cleared first so that a nested call, such as one from looseFocus when focus is given up
    // below, returns at the check above.
    editing = false;
    SharedPointer<CTextEdit> self(this);
    if (sessionFrame) sessionFrame->removeSession(this);
    CFrame* frame = std::exchange(sessionFrame, nullptr);
    // The owner is released only after the callback, which may still use it.
    auto keepOwner = std::move(owner);
    // onEnd is taken out before it runs, so it fires for this edit only; a further edit needs it
    // set again.
    auto callback = std::move(onEnd);
    onEnd = nullptr;
    if (frame && frame->getFocusView() == this) frame->setFocusView(nullptr);
    if (callback) callback(*this, getText(), committed);
    if (committed) valueChanged();
    invalid();
}

CMouseEventResult CTextEdit::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (auto* frame = getFrame()) frame->setFocusView(this);
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

std::int32_t CTextEdit::onKeyDown(KeyCode& key)
{
    if (!editing) return -1;
    const bool shift = (key.modifiers & kShift) != 0;
    auto move = [&](std::size_t to)
    {
        caret = std::min(to, text.size());
        if (!shift) anchor = caret;
        invalid();
    };
    switch (key.virt)
    {
    case VirtualKey::returnKey:
    case VirtualKey::enter:
        endEditing(true);
        return 1;
    case VirtualKey::escape:
        endEditing(false);
        return 1;
    case VirtualKey::left:
        // Without Shift an arrow collapses the selection to its near edge: with 1 to 3 selected,
        // Left goes to 1 and Right to 3.
        if (!shift && anchor != caret)
            move(getSelectionStart());
        else
            move(caret > 0 ? caret - 1 : 0);
        return 1;
    case VirtualKey::right:
        if (!shift && anchor != caret)
            move(getSelectionEnd());
        else
            move(caret + 1);
        return 1;
    case VirtualKey::home:
        move(0);
        return 1;
    case VirtualKey::end:
        move(text.size());
        return 1;
    case VirtualKey::back:
        // An empty selection is first widened by one character to the left, so that one
        // replaceSelection call serves both cases.
        if (anchor == caret && caret > 0) anchor = caret - 1;
        replaceSelection({});
        changed();
        return 1;
    case VirtualKey::deleteKey:
        if (anchor == caret && caret < text.size()) anchor = caret + 1;
        replaceSelection({});
        changed();
        return 1;
    case VirtualKey::tab:
        return -1;
    default:
        break;
    }
    // Control characters, DEL and Control or Apple combinations are not inserted; -1 reports them
    // as unhandled.
    if (key.character >= 0x20 && key.character != 0x7F && !(key.modifiers & (kControl | kApple)))
    {
        replaceSelection(std::u32string(1, key.character));
        changed();
        return 1;
    }
    return -1;
}

void CTextEdit::draw(CDrawContext* context)
{
    context->setFillColour(backColour);
    context->drawRect(size, DrawStyle::filled);
    context->setFont(font);
    context->setFontColour(fontColour);
    CRect inner = size;
    inner.inset(2, 0);
    const std::string all = getText();
    context->drawString(all, inner, align);
    if (!editing) return;
    // Caret and selection are placed from the widths of the text before them.
    const double full = context->getStringWidth(all);
    // With inner from 2 to 98 and a text 40 wide, centred text starts at 2 + (96 - 40) / 2 = 30
    // and right-aligned text at 58.
    const double start = align == kLeftText    ? inner.left
                         : align == kRightText ? inner.right - full
                                               : inner.left + (inner.getWidth() - full) / 2.0;
    auto xOf = [&](std::size_t position)
    { return start + context->getStringWidth(encodeUtf8(text.substr(0, position))); };
    if (anchor != caret)
    {
        context->setFillColour({fontColour.red, fontColour.green, fontColour.blue, 70});
        context->drawRect({xOf(getSelectionStart()), size.top + 2, xOf(getSelectionEnd()), size.bottom - 2},
                          DrawStyle::filled);
    }
    const double x = xOf(caret);
    context->setFrameColour(fontColour);
    context->setLineWidth(1);
    context->drawLine({x, size.top + 2}, {x, size.bottom - 2});
}
} // namespace Platform
