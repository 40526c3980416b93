#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"
#include "platform/script/GuardedHeap.h"
#include "tests/support/InstalledContent.h"
#include "tests/support/ScriptedHost.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/GuiProperties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct AEffect;

namespace Reru
{
class EngineVst;
}

namespace EditorTesting
{
using namespace Platform;

/** The outer listener: what reaches it, in order. */
struct ListenerLog : CControlListener
{
    void valueChanged(CControl* control) override;
    void controlBeginEdit(CControl* control) override
    {
        log += "begin " + std::to_string(control->getTag()) + "|";
    }
    void controlEndEdit(CControl* control) override
    {
        log += "end " + std::to_string(control->getTag()) + "|";
    }
    std::string take() { return std::exchange(log, {}); }
    std::string log;
};

/** The skin store emptied around each test, and skin text merged into it. */
struct SkinStore : ::testing::Test
{
    SkinStore();
    ~SkinStore() override;
    Vuvazi::GuiProperties& skin() { return Vuvazi::GuiProperties::get(); }
    void merge(const std::string& text);
};

/** A root on a headless frame with a plain script heap holding the panel classes, published as
    "window"; no plug-in. A guarded heap bounds the calls nobody bounds by its call budget, as the
    editor's own heap does. */
struct ScriptedRoot : SkinStore
{
    explicit ScriptedRoot(bool guardedHeap = false);
    ~ScriptedRoot() override;
    /** Evaluates code; the result as text, or "error: " and the message. */
    std::string eval(const std::string& code);
    Vuvazi::CustomPluginUI& ui() { return *root; }

    ListenerLog listener;
    std::unique_ptr<dukglue::GuardedHeap> guarded;
    duk_context* ctx = nullptr;
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
};

/** The engine plug-in opened on the demo content (the panel classes installed through its hook)
    and a root over it on a headless frame, sharing the plug-in's script context. Tests skip when
    this build has no demo content. */
struct EngineRoot : SkinStore
{
    EngineRoot();
    ~EngineRoot() override;
    bool ready() const { return root != nullptr; }
    Reru::EngineVst& engine();
    std::string eval(const std::string& code);
    Vuvazi::CustomPluginUI& ui() { return *root; }

    ListenerLog listener;
    std::unique_ptr<TestSupport::InstalledContent> content;
    TestSupport::ScriptedHost host;
    AEffect* effect = nullptr;
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
};

/** Evaluates code in ctx: the result as text, or "error: " and the message. */
std::string evaluate(duk_context* ctx, const std::string& code);
} // namespace EditorTesting
