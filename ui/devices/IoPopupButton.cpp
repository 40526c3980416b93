/*
 * Opens the device settings panel when the button is let go, and resets the audio engine from the
 * menu by reading the host's settings and sending them back unchanged.
 */
#include "ui/devices/IoPopupButton.h"

#include "framework/shell/HostDeviceCodes.h"
#include "ui/devices/IoConfigPanel.h"
#include "ui/widgets/VstEditor.h"

namespace Reru
{
IoPopupButton::IoPopupButton(Vuvazi::VstPlugin* host) : WidgetWithMenu(2, nullptr, -1), host(host) {}

void IoPopupButton::setPressed(int state)
{
    WidgetWithMenu::setPressed(state);
    // Only the return to 0 opens the panel; the press itself just changes the button's look.
    if (state != 0) return;
    Platform::CFrame* frame = getFrame();
    if (!frame) return;
    // The panel asks the host again while it is built; this copy is what it holds if that second
    // request fails.
    const picojson::value fetched = fetchSettings();
    auto* panel = new IoConfigPanel(host, fetched);
    bool shown = false;
    if (auto* editorFrame = dynamic_cast<Vuvazi::VstEditor::VstEditorFrame*>(frame))
        shown = editorFrame->setModalView(panel);
    else
        shown = frame->setModalView(panel);
    // A panel that was not shown has no frame to delete it, so the reference made by new is given
    // up here.
    if (!shown) panel->forget();
}

Platform::CMouseEventResult IoPopupButton::onMouseCancel()
{
    // The picture is put back directly, because setPressed(0) would count as a release and open
    // the panel.
    setFrame(0);
    if (isEditing()) endEdit();
    return Platform::kMouseEventHandled;
}

bool IoPopupButton::isMenuClick(const Platform::CButtonState& buttons)
{
    return buttons.getButtonState() == Platform::kRButton;
}

void IoPopupButton::fillMenu(Vuvazi::TreeStructureWithData<int>& tree)
{
    tree.addItem("Reset Audio Engine", 0);
}

void IoPopupButton::applyChoice(const int&, const std::string&)
{
    picojson::value settings(picojson::object{});
    // Without the host's own settings an empty object would be applied as its complete settings.
    if (requestHostDocument(host, Vuvazi::HostDeviceCodes::settingsQuery, settings) != HostAnswer::parsed)
        return;
    sendHostSettings(host, settings);
}

picojson::value IoPopupButton::fetchSettings()
{
    picojson::value settings(picojson::object{});
    requestHostDocument(host, Vuvazi::HostDeviceCodes::settingsQuery, settings);
    return settings;
}
} // namespace Reru
