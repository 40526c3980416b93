/*
 * Plays the host's side of the device settings tests: it answers the engine's requests from canned
 * texts, answers menus from a scripted path and turns test actions into mouse and key events on
 * the editor frame. The constructor installs the menu presenter and the vendor responder,
 * openEditor then starts the engine with a small skin, and the destructor undoes this in reverse.
 * Requests and written texts pile up in DeviceHost until a test takes them.
 */
#include "DeviceHostFixture.h"

#include "framework/shell/HostDeviceCodes.h"
#include "plugin/EngineVst.h"
#include "ui/devices/IoPopupButton.h"

#include <utility>

namespace DeviceTesting
{
// Goes one menu level down for each title but the last. The path USB, Right finds the USB entry,
// enters its sub-menu and returns that sub-menu with the index of Right. The first entry with a
// matching title wins, disabled or not. An empty path, an unknown title or a missing sub-menu ends
// in the empty choice.
MenuChoice ScriptedMenus::present(COptionMenu& menu, CFrame*, const CPoint&)
{
    ++presented;
    // Written before the path is followed, so a dismissed menu is recorded too.
    shown = dump(menu);
    COptionMenu* current = &menu;
    for (std::size_t step = 0; step < path.size() && current; ++step)
    {
        COptionMenu* next = nullptr;
        for (std::int32_t i = 0; i < current->getNbEntries(); ++i)
        {
            CMenuItem* item = current->getEntry(i);
            if (item->getTitle() != path[step]) continue;
            if (step + 1 == path.size()) return {current, i};
            next = item->getSubmenu();
            break;
        }
        current = next;
    }
    return {};
}

std::string ScriptedMenus::dump(const COptionMenu& menu)
{
    std::string text;
    for (std::int32_t i = 0; i < menu.getNbEntries(); ++i)
    {
        const CMenuItem* item = menu.getEntry(i);
        if (!text.empty()) text += ',';
        text += item->getTitle();
        if (item->getSubmenu())
        {
            text += ">[" + dump(*item->getSubmenu()) + "]";
            // An entry with a sub-menu is written without its flags.
            continue;
        }
        std::string flags;
        if (!item->isEnabled()) flags += '!';
        if (item->isChecked()) flags += '*';
        if (!flags.empty()) text += ":" + flags;
    }
    return text;
}

// Reads the low four bytes, lowest first: 0x6d6c7634 gives 0x34, 0x76, 0x6c, 0x6d, which spells
// 4vlm. Higher bytes, such as those of a sign extension, are ignored.
std::string codeText(VstIntPtr value)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
    return text;
}

VstIntPtr DeviceHost::respond(VstInt32 index, VstIntPtr value, void* ptr)
{
    // Other vendor calls are turned away before the recording, so they don't show up in a test's
    // request list.
    if (index != Vuvazi::HostDeviceCodes::marker) return 0;
    requests.push_back(codeText(value));
    if (value == Vuvazi::HostDeviceCodes::settingsWriteBack)
    {
        // Copies the text, so the record doesn't depend on the engine's buffer after the call.
        writes.emplace_back(static_cast<const char*>(ptr));
        return 0;
    }
    const std::optional<std::string>* text = nullptr;
    if (value == Vuvazi::HostDeviceCodes::settingsQuery) text = &settings;
    if (value == Vuvazi::HostDeviceCodes::midiInDevicesRequest) text = &midiInputs;
    if (value == Vuvazi::HostDeviceCodes::audioDevicesRequest) text = &audioDevices;
    // A code without a canned text is already recorded, but gets 0 and leaves the caller's pointer
    // untouched. Otherwise the pointer handed out belongs to the stored string and holds until a
    // test replaces that text.
    if (!text || !*text) return 0;
    *static_cast<const char**>(ptr) = nullText ? nullptr : (*text)->c_str();
    return Vuvazi::HostDeviceCodes::answered;
}

DeviceSettings::DeviceSettings()
{
    setMenuPresenter(menus);
    host.setVendorResponder([this](VstInt32 index, VstIntPtr value, void* ptr)
                            { return devices.respond(index, value, ptr); });
}

DeviceSettings::~DeviceSettings()
{
    // Tests that never open the editor have no effect to close. The editor goes first, then the
    // effect it belongs to.
    if (effect)
    {
        close();
        EngineTests::closeEffect(effect);
    }
    // The responder captures this, so it must not stay installed in the host after the fixture is
    // gone.
    host.setVendorResponder(nullptr);
    setMenuPresenter(nullptr);
}

void DeviceSettings::openEditor(VstIntPtr isReruHost)
{
    // Set before the engine starts, so the answer is in place whenever it is asked for.
    host.setCanDo("isReruHost", isReruHost);
    start(ProductEditorTesting::contentWith(
        {{"ui/scripts/main.js", "function main() { var p = new Panel('box'); window.addItem(p); }"},
         {"ui/skin.properties",
          "box.position = 0,0\nbox.size = 300,200\n"
          "ioPopupButton.position = 5,5\n"
          "ioConfigPanel.size = 280,180\n"
          "ioConfigPanel.closeButton.position = 250,0\n"
          "ioConfigPanel.midiInDevicesList.position = 0,0\nioConfigPanel.midiInDevicesList.size = 100,20\n"
          "ioConfigPanel.sampleRate.position = 0,30\nioConfigPanel.sampleRate.size = 100,20\n"
          "ioConfigPanel.audioDevicesList.position = 0,60\nioConfigPanel.audioDevicesList.size = 100,20\n"
          "ioConfigPanel.bufferSize.position = 0,90\nioConfigPanel.bufferSize.size = 200,20\n"
          "ioConfigPanel.tempo.position = 0,120\nioConfigPanel.tempo.size = 100,20\n"}}));
    // A failed assertion leaves just this function; the calling test carries on.
    ASSERT_TRUE(open());
}

Reru::IoPopupButton* DeviceSettings::button() const
{
    Reru::FrontEndEditor* editor = frontEnd();
    return editor ? dynamic_cast<Reru::IoPopupButton*>(editor->getDevicesButton()) : nullptr;
}

// The panel is the frame's modal view, so null stands for a closed panel, a closed editor or a
// modal view of another type.
Reru::IoConfigPanel* DeviceSettings::panel() const
{
    CFrame* f = frame();
    return f ? dynamic_cast<Reru::IoConfigPanel*>(f->getModalView()) : nullptr;
}

void DeviceSettings::press(CPoint where, std::int32_t buttons)
{
    frame()->platformOnMouseDown(where, CButtonState(buttons));
}

void DeviceSettings::release(CPoint where, std::int32_t buttons)
{
    frame()->platformOnMouseUp(where, CButtonState(buttons));
}

void DeviceSettings::drag(CPoint where, std::int32_t buttons)
{
    frame()->platformOnMouseMoved(where, CButtonState(buttons));
}

void DeviceSettings::click(CPoint where, std::int32_t buttons)
{
    press(where, buttons);
    release(where, buttons);
}

void DeviceSettings::openPanel()
{
    click(buttonPoint);
}

void DeviceSettings::type(const std::u32string& text)
{
    for (char32_t c : text)
        frame()->platformOnKeyDown(KeyCode{c});
}

void DeviceSettings::key(VirtualKey virt)
{
    frame()->platformOnKeyDown(KeyCode{0, virt});
}

std::vector<std::string> DeviceSettings::takeRequests()
{
    // The exchange leaves an empty list behind, so the next call returns just the later requests.
    return std::exchange(devices.requests, {});
}

std::vector<std::string> DeviceSettings::takeWrites()
{
    return std::exchange(devices.writes, {});
}
} // namespace DeviceTesting
