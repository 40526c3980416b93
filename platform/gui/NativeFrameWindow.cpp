/*
 * Puts a CFrame on screen as a JUCE component: JUCE's paint, mouse, key and drag callbacks are
 * turned into the frame's own types and passed to it, while its repaint and resize requests come
 * back through the window object. Popup menus and file choosers run through JUCE as well, as
 * blocking calls that return the user's choice. Both need a display and a frame with a platform
 * window and otherwise return an empty result, except that an installed presenter answers for the
 * file chooser first.
 */
#include "platform/gui/detail/FrameWindow.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/COptionMenu.h"
#include "platform/gui/FileChooser.h"
#include "platform/gui/detail/JuceDrawing.h"
#include "platform/gui/detail/X11EventQueue.h"
#include "platform/os/UserInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <map>

namespace Platform
{
namespace Detail
{
namespace
{
CButtonState buttonsOf(const juce::ModifierKeys& mods, int clicks = 1)
{
    std::int32_t state = 0;
    if (mods.isLeftButtonDown()) state |= kLButton;
    if (mods.isMiddleButtonDown()) state |= kMButton;
    if (mods.isRightButtonDown()) state |= kRButton;
    if (mods.isShiftDown()) state |= kShift;
    // On Linux JUCE's command key is Ctrl, hence kControl.
    if (mods.isCommandDown()) state |= kControl;
    if (mods.isAltDown()) state |= kAlt;
    // Exactly two: the third press of a quick series has a count of 3 and arrives as a plain
    // press.
    if (clicks == 2) state |= kDoubleClick;
    return state;
}

CPoint pointOf(const juce::MouseEvent& e)
{
    return {e.position.x, e.position.y};
}

// A key found in the table is passed on as its virtual key alone; one outside it is passed on as
// the character it types. Space gets both.
KeyCode keyOf(const juce::KeyPress& key)
{
    KeyCode code;
    const int k = key.getKeyCode();
    struct Map
    {
        int juceKey;
        VirtualKey virt;
    };
    const Map map[] = {
        {juce::KeyPress::returnKey, VirtualKey::returnKey},
        {juce::KeyPress::escapeKey, VirtualKey::escape},
        {juce::KeyPress::backspaceKey, VirtualKey::back},
        {juce::KeyPress::deleteKey, VirtualKey::deleteKey},
        {juce::KeyPress::tabKey, VirtualKey::tab},
        {juce::KeyPress::leftKey, VirtualKey::left},
        {juce::KeyPress::rightKey, VirtualKey::right},
        {juce::KeyPress::upKey, VirtualKey::up},
        {juce::KeyPress::downKey, VirtualKey::down},
        {juce::KeyPress::homeKey, VirtualKey::home},
        {juce::KeyPress::endKey, VirtualKey::end},
        {juce::KeyPress::pageUpKey, VirtualKey::pageUp},
        {juce::KeyPress::pageDownKey, VirtualKey::pageDown},
    };
    for (const auto& m : map)
        if (k == m.juceKey) code.virt = m.virt;
    if (code.virt == VirtualKey::none)
    {
        const auto c = key.getTextCharacter();
        code.character = static_cast<char32_t>(c);
        if (code.character == U' ') code.virt = VirtualKey::space;
    }
    // buttonsOf also reports mouse buttons held during the key press, so the result is masked.
    code.modifiers = buttonsOf(key.getModifiers())() & kModifierKeys;
    return code;
}

/** One step of our wheel is one notch of a mouse wheel as JUCE reports it on X11. */
constexpr float wheelNotch = 50.0f / 256.0f;

/** The frame as a JUCE component: paints the tree and feeds it JUCE's input. */
class FrameComponent final : public juce::Component,
                             public juce::FileDragAndDropTarget,
                             public juce::TextDragAndDropTarget
{
public:
    explicit FrameComponent(CFrame& frame) : frame(frame)
    {
        // Opaque tells JUCE not to paint what lies behind; paint keeps that promise by filling the
        // clip area before the frame draws.
        setOpaque(true);
        setWantsKeyboardFocus(true);
        setSize(juce::roundToInt(frame.getWidth()), juce::roundToInt(frame.getHeight()));
    }

    // Only the clip's bounds are drawn, so a small invalidate leads to a small redraw. The context
    // wraps JUCE's Graphics and must not outlive this call.
    void paint(juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();
        g.fillAll(juce::Colours::black);
        JuceDrawContext context(g, 1.0);
        frame.drawArea(context,
                       CRect{static_cast<double>(clip.getX()), static_cast<double>(clip.getY()),
                             static_cast<double>(clip.getRight()), static_cast<double>(clip.getBottom())});
    }

    void mouseDown(const juce::MouseEvent& e) override
    {
        // Held until the handler returns, so all the frame does in answer to the press runs inside
        // the scope. Moves without a button and mouse exits open no such scope.
        const UserInputScope answering;
        // The argument counts focus held by a child component as ours, so a press does not take
        // the focus away from it.
        if (!hasKeyboardFocus(true)) grabKeyboardFocus();
        frame.platformOnMouseDown(pointOf(e), buttonsOf(e.mods, e.getNumberOfClicks()));
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        const UserInputScope answering;
        frame.platformOnMouseMoved(pointOf(e), buttonsOf(e.mods));
    }
    void mouseMove(const juce::MouseEvent& e) override
    {
        frame.platformOnMouseMoved(pointOf(e), buttonsOf(e.mods));
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        const UserInputScope answering;
        frame.platformOnMouseUp(pointOf(e), buttonsOf(e.mods));
    }
    void mouseExit(const juce::MouseEvent& e) override { frame.platformOnMouseExited(buttonsOf(e.mods)); }
    // Each axis that moved is sent as its own call, the vertical one first. The delta is converted
    // to notches: 50/256 is 0.1953125, so a deltaY of 0.390625 arrives as 2.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        const UserInputScope answering;
        const CButtonState buttons = buttonsOf(e.mods);
        if (wheel.deltaY != 0.0f)
            frame.platformOnMouseWheel(pointOf(e), kMouseWheelAxisY, wheel.deltaY / wheelNotch, buttons);
        if (wheel.deltaX != 0.0f)
            frame.platformOnMouseWheel(pointOf(e), kMouseWheelAxisX, wheel.deltaX / wheelNotch, buttons);
    }
    bool keyPressed(const juce::KeyPress& key) override
    {
        const UserInputScope answering;
        // The frame answers -1 for a key it did not use; returning false then lets JUCE offer the
        // key elsewhere.
        return frame.platformOnKeyDown(keyOf(key)) != -1;
    }

    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void fileDragEnter(const juce::StringArray& files, int x, int y) override
    {
        // Kept in the member so that the enter, the moves and the leave or drop of one drag all
        // pass the same package.
        drag = packageOf(files);
        frame.platformOnDragEnter(drag.get(), {static_cast<double>(x), static_cast<double>(y)});
    }
    void fileDragMove(const juce::StringArray& files, int x, int y) override
    {
        if (!drag) drag = packageOf(files);
        frame.platformOnDragMove(drag.get(), {static_cast<double>(x), static_cast<double>(y)});
    }
    void fileDragExit(const juce::StringArray&) override
    {
        // With no drag under way there is nothing to leave, so an exit after a drop sends nothing.
        // The position passed is a default one, as JUCE gives none here.
        if (drag) frame.platformOnDragLeave(drag.get(), {});
        drag.reset();
    }
    void filesDropped(const juce::StringArray& files, int x, int y) override
    {
        const UserInputScope answering;
        // The local reference keeps the package alive through platformOnDrop, while the member is
        // already cleared for the next drag.
        auto package = drag ? drag : packageOf(files);
        drag.reset();
        frame.platformOnDrop(package.get(), {static_cast<double>(x), static_cast<double>(y)});
    }

    bool isInterestedInTextDrag(const juce::String&) override { return true; }
    void textDragEnter(const juce::String& text, int x, int y) override
    {
        drag = textPackage(text);
        frame.platformOnDragEnter(drag.get(), {static_cast<double>(x), static_cast<double>(y)});
    }
    void textDragMove(const juce::String& text, int x, int y) override
    {
        if (!drag) drag = textPackage(text);
        frame.platformOnDragMove(drag.get(), {static_cast<double>(x), static_cast<double>(y)});
    }
    void textDragExit(const juce::String&) override
    {
        if (drag) frame.platformOnDragLeave(drag.get(), {});
        drag.reset();
    }
    void textDropped(const juce::String& text, int x, int y) override
    {
        const UserInputScope answering;
        auto package = drag ? drag : textPackage(text);
        drag.reset();
        frame.platformOnDrop(package.get(), {static_cast<double>(x), static_cast<double>(y)});
    }

private:
    static SharedPointer<DataPackage> packageOf(const juce::StringArray& files)
    {
        auto package = makeOwned<DataPackage>();
        for (const auto& f : files)
            package->addFilePath(f.toStdString());
        return package;
    }
    static SharedPointer<DataPackage> textPackage(const juce::String& text)
    {
        auto package = makeOwned<DataPackage>();
        package->addText(text.toStdString());
        return package;
    }

    // Not owned; the frame must outlive this component.
    CFrame& frame;
    // The package of the drag now over the component, file or text; null between drags.
    SharedPointer<DataPackage> drag;
};

std::atomic<int> liveWindows{0};

/** How often an open window hands JUCE the X events left in Xlib's queue: the longest a press or
    a release can wait there. */
constexpr int queuedEventPeriodMs = 10;

// Owns the component and its place on the desktop: the constructor creates the native window and
// starts the timer, the destructor undoes both. Creation can fail, so isValid has to be asked
// before the window is used.
class JuceFrameWindow final : public FrameWindow, private juce::Timer
{
public:
    JuceFrameWindow(CFrame& frame, void* parent) : component(frame)
    {
        // Counted even when no peer comes about; the destructor takes it back in either case.
        ++liveWindows;
        component.addToDesktop(0, parent);
        component.setVisible(true);
        startTimer(queuedEventPeriodMs);
    }
    ~JuceFrameWindow() override
    {
        // Stopped first, so no tick comes while the component is being taken off the desktop.
        stopTimer();
        if (component.isOnDesktop()) component.removeFromDesktop();
        --liveWindows;
    }

    bool isValid() const { return component.getPeer() != nullptr; }
    // Rounds outwards so that partly covered pixels are redrawn too: a span from 10.2 to 20.5
    // becomes 10 to 21.
    void invalidate(const CRect& r) override
    {
        component.repaint(juce::Rectangle<int>::leftTopRightBottom(
            static_cast<int>(std::floor(r.left)), static_cast<int>(std::floor(r.top)),
            static_cast<int>(std::ceil(r.right)), static_cast<int>(std::ceil(r.bottom))));
    }
    void setSize(double width, double height) override
    {
        component.setSize(juce::roundToInt(width), juce::roundToInt(height));
    }
    void* getNativeHandle() const override
    {
        auto* peer = component.getPeer();
        return peer ? peer->getNativeHandle() : nullptr;
    }
    CPoint toScreen(const CPoint& where) const override
    {
        const auto p = component.localPointToGlobal(
            juce::Point<int>(juce::roundToInt(where.x), juce::roundToInt(where.y)));
        return {static_cast<double>(p.x), static_cast<double>(p.y)};
    }
    juce::Component& getComponent() { return component; }

private:
    // The frame's input must not wait for an unrelated event to come in: see dispatchQueuedXEvents.
    void timerCallback() override { dispatchQueuedXEvents(); }

    FrameComponent component;
};

// Requires a non-empty DISPLAY and an existing JUCE message manager; merely asking must not create
// one.
bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

/** Fills a JUCE menu from ours; ids map back to (menu, index). */
void fill(juce::PopupMenu& out, COptionMenu& menu, std::map<int, MenuChoice>& ids, std::int32_t checked)
{
    for (std::int32_t i = 0; i < menu.getNbEntries(); ++i)
    {
        CMenuItem* item = menu.getEntry(i);
        const auto title = juce::String::fromUTF8(item->getTitle().c_str());
        // The order matters: a separator or title is never treated as a submenu or a choosable
        // item, and gets no id.
        if (item->isSeparator())
            out.addSeparator();
        else if (item->isTitle())
            out.addSectionHeader(title);
        else if (auto* sub = item->getSubmenu())
        {
            juce::PopupMenu inner;
            // The submenu fills the same map, which keeps ids unique across the whole tree, and
            // ticks its own current entry.
            fill(inner, *sub, ids, sub->getCurrentIndex());
            out.addSubMenu(title, inner, item->isEnabled());
        }
        else
        {
            // Ids start at 1 because showMenu returns 0 when nothing was chosen. Three plain items
            // get 1, 2 and 3; an item in a submenu after them gets 4.
            const int id = static_cast<int>(ids.size()) + 1;
            // The index counts separators and titles too, so it is the entry's position in its own
            // menu.
            ids[id] = {&menu, i};
            out.addItem(id, title, item->isEnabled(), item->isChecked() || i == checked);
        }
    }
}
} // namespace

std::unique_ptr<FrameWindow> createNativeFrameWindow(CFrame& frame, void* parent, double)
{
    if (!hasDisplay()) return nullptr;
    auto window = std::make_unique<JuceFrameWindow>(frame, parent);
    // Returning here destroys the window, which also takes it out of the live count.
    if (!window->isValid()) return nullptr;
    return window;
}

MenuChoice presentWithJuce(COptionMenu& menu, CFrame* frame, const CPoint& where)
{
    auto* window = frame ? dynamic_cast<JuceFrameWindow*>(frame->getPlatformWindow()) : nullptr;
    if (!window || !hasDisplay()) return {};
    juce::PopupMenu popup;
    std::map<int, MenuChoice> ids;
    // No index equals -1, so at the top level only items that are checked themselves get a tick.
    fill(popup, menu, ids, -1);
    const CPoint screen = window->toScreen(where);
    // Blocks in a nested message loop until the menu closes. The map holds pointers to the menu
    // and its submenus, so they must stay alive until then.
    const int chosen = popup.showMenu(juce::PopupMenu::Options().withTargetScreenArea(
        juce::Rectangle<int>(juce::roundToInt(screen.x), juce::roundToInt(screen.y), 1, 1)));
    const auto it = ids.find(chosen);
    return it == ids.end() ? MenuChoice{} : it->second;
}

void dismissJuceMenus()
{
    // An open menu closes without a choice, so a presentWithJuce call waiting on it returns an
    // empty MenuChoice.
    juce::PopupMenu::dismissAllActiveMenus();
}

int liveNativeWindows()
{
    return liveWindows.load();
}
} // namespace Detail

namespace
{
std::shared_ptr<FileChooserPresenter>& installedChooser()
{
    static std::shared_ptr<FileChooserPresenter> presenter;
    return presenter;
}
} // namespace

void setFileChooserPresenter(std::shared_ptr<FileChooserPresenter> presenter)
{
    installedChooser() = std::move(presenter);
}

// No value means that no chooser could be shown; an empty list means that the user cancelled
// JUCE's one.
std::optional<std::vector<std::string>> runFileChooser(const FileChooserRequest& request, CFrame* frame)
{
    // The local copy keeps the presenter alive while it runs, even if another is installed
    // meanwhile.
    if (auto presenter = installedChooser()) return presenter->choose(request, frame);
    if (!frame || !frame->getPlatformWindow() || !Detail::hasDisplay()) return std::nullopt;
    juce::StringArray patterns;
    // Extensions come without a dot: "wav" and "aif" end up as "*.wav;*.aif". Empty ones are
    // skipped.
    for (const auto& type : request.fileTypes)
        if (!type.second.empty()) patterns.add("*." + juce::String::fromUTF8(type.second.c_str()));
    // The final false selects JUCE's own dialog over the desktop's native one.
    juce::FileChooser chooser(juce::String::fromUTF8(request.title.c_str()),
                              juce::File(juce::String::fromUTF8(request.initialPath.c_str())),
                              patterns.joinIntoString(";"), false);
    bool chosen = false;
    switch (request.mode)
    {
    case FileChooserRequest::Mode::openFile:
        chosen =
            request.allowMultiple ? chooser.browseForMultipleFilesToOpen() : chooser.browseForFileToOpen();
        break;
    case FileChooserRequest::Mode::saveFile:
        // The argument makes JUCE ask before an existing file is chosen for overwriting.
        chosen = chooser.browseForFileToSave(true);
        break;
    case FileChooserRequest::Mode::selectFolder:
        chosen = chooser.browseForDirectory();
        break;
    }
    std::vector<std::string> paths;
    if (chosen)
        for (const auto& f : chooser.getResults())
            paths.push_back(f.getFullPathName().toStdString());
    return paths;
}
} // namespace Platform
