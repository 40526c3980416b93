#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/BitmapButton.h"
#include "ui/widgets/WidgetWithMenu.h"

namespace Reru
{
/** The audio engine button: a left click opens the device settings panel as its frame's modal
    view; a right click offers "Reset Audio Engine", which has the host apply its own current
    settings again. */
class IoPopupButton : public Vuvazi::WidgetWithMenu<Vuvazi::BitmapKickButton<ioPopupButtonClassName>, int>
{
public:
    explicit IoPopupButton(Vuvazi::VstPlugin* host);

    void setPressed(int state) override;
    /** A press that ends without a release opens nothing. */
    Platform::CMouseEventResult onMouseCancel() override;

    bool isMenuClick(const Platform::CButtonState& buttons) override;
    void fillMenu(Vuvazi::TreeStructureWithData<int>& tree) override;
    void applyChoice(const int& value, const std::string& label) override;

    /** The host's settings document: an empty object when it has none to give. */
    picojson::value fetchSettings();

private:
    Vuvazi::VstPlugin* host;
};
} // namespace Reru
