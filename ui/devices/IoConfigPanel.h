#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/Panel.h"

#include <picojson.h>

namespace Reru
{
/** The modal device settings panel: its own copy of the host's settings document, a close button
    and, when the host's settings parsed, the five device widgets sharing that document. It
    deletes itself when its frame closes it. */
class IoConfigPanel : public Vuvazi::Panel<ioConfigPanelClassName>
{
public:
    IoConfigPanel(Vuvazi::VstPlugin* host, const picojson::value& initialSettings);
    ~IoConfigPanel() override;

    bool deleteWhenRemoved() override { return true; }

    const picojson::value& getSettings() const { return settings; }

private:
    picojson::value settings;
};
} // namespace Reru
