#pragma once

#include "platform/gui/CFrame.h"

#include <cstddef>

typedef struct duk_hthread duk_context;

namespace Vuvazi
{
class CustomPanelItem;
class CustomPluginUI;

/** "MouseObserver": calls its script's "whenEnter" and "whenLeave" as the mouse enters and leaves
    one item's view; it never takes an event. It watches the frame of its UI until the script calls
    "forget". The UI's observers are detached when the UI leaves its frame or the frame closes;
    "forget" afterwards only ends the script object. Message thread only. */
class CustomMouseObserver : public Platform::IMouseObserver
{
public:
    /** Registers with the UI's frame; throws when there is no UI or it has no frame. */
    CustomMouseObserver(CustomPluginUI* ui, CustomPanelItem* item, duk_context* context);
    ~CustomMouseObserver() override;
    CustomMouseObserver(const CustomMouseObserver&) = delete;
    CustomMouseObserver& operator=(const CustomMouseObserver&) = delete;

    void onMouseEntered(Platform::CView* view, Platform::CFrame* frame) override;
    void onMouseExited(Platform::CView* view, Platform::CFrame* frame) override;
    void onFrameClosed(Platform::CFrame* frame) override;

    /** Leaves the frame; no script call follows. */
    void detach();
    bool isAttached() const { return frame != nullptr; }
    /** Detaches every observer of ui (its UI closes). */
    static void detachObserversOf(const CustomPluginUI* ui);
    /** How many observers exist (tests). */
    static std::size_t count();

    /** "forget": the script object stops reaching the observer, which is destroyed. */
    void scriptForget();
    /** "new MouseObserver(ui, item)". */
    static int construct(duk_context* context);

private:
    /** The UI, while it is still in the frame this observer watches. */
    CustomPluginUI* liveUI();
    void report(Platform::CView* view, const char* method);

    CustomPluginUI* ui;
    Platform::CView* watched;
    Platform::CFrame* frame = nullptr;
    duk_context* context;
};
} // namespace Vuvazi
