#pragma once

#include "platform/vst2/AEffEditor.h"

namespace Vuvazi
{
/** What the plug-in shell asks of its editor beyond a VST2 editor: it hears when its plug-in is
    suspended or resumed and when the host has opened or is about to close its window. The
    widget toolkit's editor builds on it; the shell knows no more of the editor than this. */
class ShellEditor : public AEffEditor
{
public:
    explicit ShellEditor(AudioEffect* effect = nullptr) : AEffEditor(effect) {}

    /** The plug-in stopped processing. */
    virtual void suspend() { pluginSuspended = true; }
    /** The plug-in processes again. */
    virtual void resume() { pluginSuspended = false; }
    /** After the host opened the editor window. */
    virtual void onOpened() {}
    /** Before the host closes the editor window. */
    virtual void onClosed() {}

    bool isPluginSuspended() const { return pluginSuspended; }

private:
    bool pluginSuspended = false;
};
} // namespace Vuvazi
