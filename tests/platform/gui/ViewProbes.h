/*
 * Records the calls that views receive as short text lines a test can compare, and sets up a frame
 * to send events to. Probe wraps a view class and writes to an EventLog it refers to but does not
 * own, so several probes share one record in the order of the calls. With a container as its base,
 * a probe hands button presses, moves, wheel turns and drops on to that base, so the children's
 * entries show where an event went. FrameFixture holds the log and an open frame, and views made
 * through its add() write to that log.
 */
#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"

#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace ViewKitTest
{
using namespace Platform;

/** The calls the probes received, in order, as short texts ("a down 5,5"). */
struct EventLog
{
    std::vector<std::string> lines;
    void add(const std::string& line) { lines.push_back(line); }
    std::string joined() const
    {
        // The bar goes between lines and not at the ends: "a down 5,5" and "a up 5,5" join to "a
        // down 5,5|a up 5,5", and an empty log gives an empty text.
        std::string out;
        for (const auto& l : lines)
            out += (out.empty() ? "" : "|") + l;
        return out;
    }
    void clear() { lines.clear(); }
    /** The joined lines without the hover ones (enter, exit). */
    std::string presses() const
    {
        // The filter looks for the word with its leading space, so "a enter" is dropped while "a
        // dragEnter 5,5" stays. A probe's own name must therefore not contain " enter" or " exit".
        std::string out;
        for (const auto& l : lines)
            if (l.find(" enter") == std::string::npos && l.find(" exit") == std::string::npos)
                out += (out.empty() ? "" : "|") + l;
        return out;
    }
};

inline std::string at(const CPoint& p)
{
    std::ostringstream s;
    s << p.x << "," << p.y;
    return s.str();
}

/** A view that logs every call and answers as told; hooks let a test act from inside a call. */
template <typename Base> class Probe : public Base
{
public:
    template <typename... Args>
    Probe(EventLog& log, std::string name, Args&&... args)
        : Base(std::forward<Args>(args)...), log(log), name(std::move(name))
    {
    }
    // Uses the log reference, so the log has to outlive the probe.
    ~Probe() override { log.add(name + " deleted"); }

    // Chosen at compile time: the logging code below an "if constexpr" return answers for plain
    // views, the base class for containers.
    static constexpr bool isContainer = std::is_base_of_v<CViewContainer, Base>;

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override
    {
        if constexpr (isContainer) return Base::onMouseDown(where, buttons);
        log.add(name + " down " + at(where) + (buttons.isDoubleClick() ? " double" : ""));
        lastButtons = buttons;
        // The hook runs before downResult is read, so it can still change the answer to this very
        // press, and it already sees the press in lastButtons.
        if (onDown) onDown(*this);
        return downResult;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override
    {
        if constexpr (isContainer) return Base::onMouseMoved(where, buttons);
        log.add(name + " moved " + at(where));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override
    {
        if constexpr (isContainer) return Base::onMouseUp(where, buttons);
        log.add(name + " up " + at(where));
        if (onUp) onUp(*this);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseCancel() override
    {
        if constexpr (isContainer) return Base::onMouseCancel();
        log.add(name + " cancel");
        return kMouseEventHandled;
    }
    // Hover calls are logged for containers too and do not reach Base.
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override
    {
        log.add(name + " enter");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override
    {
        log.add(name + " exit");
        return kMouseEventHandled;
    }
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override
    {
        if constexpr (isContainer) return Base::onWheel(where, axis, distance, buttons);
        log.add(name + " wheel " + at(where) + " " + std::to_string(static_cast<int>(distance)));
        return true;
    }
    void onDragEnter(IDataPackage* drag, const CPoint& where) override
    {
        // Logged before Base runs, so a container's line stands ahead of what its children log
        // during the call.
        log.add(name + " dragEnter " + at(where));
        Base::onDragEnter(drag, where);
    }
    void onDragLeave(IDataPackage* drag, const CPoint& where) override
    {
        log.add(name + " dragLeave");
        Base::onDragLeave(drag, where);
    }
    bool onDrop(IDataPackage* drag, const CPoint& where) override
    {
        if constexpr (isContainer) return Base::onDrop(drag, where);
        std::string paths;
        for (std::uint32_t i = 0; i < drag->getCount(); ++i)
        {
            const void* data = nullptr;
            IDataPackage::Type type;
            // The returned length bounds the text, so the path need not end in a null byte.
            const auto n = drag->getData(i, data, type);
            if (type == IDataPackage::kFilePath)
                paths += " " + std::string(static_cast<const char*>(data), n);
        }
        log.add(name + " drop " + at(where) + paths);
        if (onDropHook) onDropHook(*this);
        return true;
    }
    std::int32_t onKeyDown(KeyCode& key) override
    {
        // The character is logged as a number: 'a' on a probe named "v" gives "v key 97".
        log.add(name + " key " + std::to_string(static_cast<int>(key.character)));
        return keyResult;
    }
    void takeFocus() override { log.add(name + " focus"); }
    void looseFocus() override { log.add(name + " blur"); }
    bool removed(CView* parent) override
    {
        log.add(name + " removed");
        return Base::removed(parent);
    }
    void onIdle() override { log.add(name + " idle"); }

    EventLog& log;
    std::string name;
    CMouseEventResult downResult = kMouseEventHandled;
    CButtonState lastButtons;
    std::int32_t keyResult = 1;
    std::function<void(Probe&)> onDown;
    std::function<void(Probe&)> onUp;
    std::function<void(Probe&)> onDropHook;
};

using ProbeView = Probe<CView>;
using ProbeContainer = Probe<CViewContainer>;

/** An open headless frame of 400 x 300 points and the log its probes write to. */
struct FrameFixture
{
    FrameFixture() : frame(new CFrame(CRect{0, 0, 400, 300}), true) { frame->open(); }
    ~FrameFixture()
    {
        // The pointer may have been emptied by the test, and then there is nothing to close.
        if (frame) frame->close();
    }

    template <typename T = ProbeView> T* add(CViewContainer& parent, const std::string& name, CRect size)
    {
        auto* view = new T(log, name, size);
        parent.addView(view);
        return view;
    }

    // Declared before the frame and so destroyed after it: probes that go with the frame can still
    // log their deletion.
    EventLog log;
    SharedPointer<CFrame> frame;
};
} // namespace ViewKitTest
