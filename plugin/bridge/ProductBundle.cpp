// The product bundle's composition: the engine offers the product editor and the panel script
// classes from the first instance on, and its alerts show as alert windows on a display.
#include "plugin/bridge/JuceAlertSink.h"
#include "plugin/editor/ProductEditor.h"

namespace Reru
{
void composeBundle();

void composeBundle()
{
    installJuceAlerts();
    installProductEditor();
}
} // namespace Reru
