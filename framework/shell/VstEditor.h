#pragma once

#include "platform/vst2/AEffEditor.h"

namespace Vuvazi
{
/** The plug-in shell's editor: a VST2 editor that also hears when its plug-in is suspended or resumed
    and when the host has opened or is about to close its window. */
class VstEditor : public AEffEditor
{
public:
    explicit VstEditor(AudioEffect* effect = nullptr) : AEffEditor(effect) {}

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
