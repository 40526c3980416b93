// The product bundle's composition: the engine offers the product editor and the panel script
// classes from the first instance on, its alerts show as alert windows on a display, and each
// engine starts at the rate the bridge expects its host to prepare it at.
#include "framework/shell/VstPlugin.h"
#include "plugin/bridge/JuceAlertSink.h"
#include "plugin/editor/ProductEditor.h"

namespace Reru
{
void composeBundle(double startingSampleRate);

void composeBundle(double startingSampleRate)
{
    installJuceAlerts();
    installProductEditor();
    Vuvazi::VstPlugin::setStartingSampleRate(static_cast<float>(startingSampleRate));
}
} // namespace Reru
