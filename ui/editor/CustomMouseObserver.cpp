/*
 * Passes mouse enter and leave events of one view to a script object. Construction registers the
 * observer with the UI's frame and in a list of all observers, which lets one call detach those
 * that share a UI. Each event first checks that the UI is still in the frame, then that the view
 * is the watched one, and only then reaches the script. Detaching and destroying are separate
 * steps: a detached observer stays in the list until it is deleted.
 */
#include "ui/editor/CustomMouseObserver.h"

#include "platform/script/Dukglue.h"
#include "ui/editor/CustomPluginUI.h"

#include <duktape.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Vuvazi
{
namespace
{
std::vector<CustomMouseObserver*>& everyObserver()
{
    static std::vector<CustomMouseObserver*> observers;
    return observers;
}
} // namespace

CustomMouseObserver::CustomMouseObserver(CustomPluginUI* owner, CustomPanelItem* item, duk_context* ctx)
    : ui(owner), watched(item ? item->getView() : nullptr), context(ctx)
{
    // Both checks come before the registration, because a constructor that throws runs no
    // destructor to undo it.
    if (!ui) throw std::runtime_error("a mouse observer needs the UI");
    frame = ui->getFrame();
    if (!frame) throw std::runtime_error("a mouse observer needs a UI that is shown");
    frame->registerMouseObserver(this);
    everyObserver().push_back(this);
}

CustomMouseObserver::~CustomMouseObserver()
{
    detach();
    auto& all = everyObserver();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void CustomMouseObserver::detach()
{
    // The field is cleared before the frame is called, so a repeated or nested detach finds null
    // and does nothing.
    if (Platform::CFrame* watchedFrame = std::exchange(frame, nullptr))
        watchedFrame->unregisterMouseObserver(this);
}

void CustomMouseObserver::detachObserversOf(const CustomPluginUI* owner)
{
    for (CustomMouseObserver* observer : std::vector<CustomMouseObserver*>(everyObserver()))
        if (observer->ui == owner) observer->detach();
}

std::size_t CustomMouseObserver::count()
{
    return everyObserver().size();
}

void CustomMouseObserver::onFrameClosed(Platform::CFrame* closing)
{
    // The frame has already let go of this observer; every observer of the UI goes with it.
    if (frame == closing) frame = nullptr;
    detachObserversOf(ui);
}

CustomPluginUI* CustomMouseObserver::liveUI()
{
    // Only pointers are compared until the UI is found in the frame's tree: a UI that went may be
    // freed memory.
    if (!frame) return nullptr;
    const bool shown =
        static_cast<const Platform::CView*>(frame) == static_cast<const Platform::CView*>(ui) ||
        frame->isChild(static_cast<const Platform::CView*>(ui), true);
    // This observer is among those detached, so its next event stops at the null frame without
    // another search.
    if (!shown)
    {
        detachObserversOf(ui);
        return nullptr;
    }
    return ui;
}

void CustomMouseObserver::report(Platform::CView* view, const char* method)
{
    // Asked before the view is compared, so an event from an unrelated view also detaches the
    // observers of a UI that went.
    CustomPluginUI* owner = liveUI();
    if (!owner || !watched || view != watched) return;
    if (duk_context* ctx = owner->getScriptContext()) dukglue::callMethod<void>(ctx, this, method);
}

void CustomMouseObserver::onMouseEntered(Platform::CView* view, Platform::CFrame*)
{
    report(view, "whenEnter");
}

void CustomMouseObserver::onMouseExited(Platform::CView* view, Platform::CFrame*)
{
    report(view, "whenLeave");
}

void CustomMouseObserver::scriptForget()
{
    // The script object must lose its pointer before the delete, or a later call on it would reach
    // freed memory. The stored context is used because the UI may be gone by now.
    dukglue::invalidate(context, this);
    delete this;
}

int CustomMouseObserver::construct(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "a mouse observer is made with new");
    auto* owner = dukglue::read<CustomPluginUI*>(ctx, 0);
    CustomPanelItem* item =
        duk_is_null_or_undefined(ctx, 1) ? nullptr : dukglue::read<CustomPanelItem*>(ctx, 1);
    if (!owner) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "a mouse observer needs the UI");
    // The constructor's own conditions are tested here first, so a script gets a script error
    // instead of a C++ exception.
    if (!owner->getFrame()) return duk_error(ctx, DUK_ERR_ERROR, "a mouse observer needs a UI that is shown");
    dukglue::push(ctx, new CustomMouseObserver(owner, item, ctx));
    return 1;
}
} // namespace Vuvazi
