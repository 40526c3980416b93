#pragma once

#include "platform/gui/COptionMenu.h"
#include "tests/plugin/editor/ProductEditorFixture.h"
#include "ui/devices/IoConfigPanel.h"
#include "ui/devices/IoPopupButton.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DeviceTesting
{
using namespace Platform;

/** Answers each menu by following a path of titles (an empty path dismisses it), after writing
    the menu down: entries as title with flag letters after a colon ('!' disabled, '*' checked),
    sub-menus as title>[...]. */
struct ScriptedMenus : MenuPresenter
{
    MenuChoice present(COptionMenu& menu, CFrame*, const CPoint&) override;
    static std::string dump(const COptionMenu& menu);

    std::vector<std::string> path;
    std::string shown;
    int presented = 0;
};

/** The code text of a request value ("4vlm"). */
std::string codeText(VstIntPtr value);

/** A host that owns the devices: answers "isReruHost", the settings, MIDI input and audio device
    requests from canned texts (none: no answer; a null text: "!VLM" without text) and records
    every request code and every written-back text. */
struct DeviceHost
{
    std::optional<std::string> settings;
    std::optional<std::string> midiInputs;
    std::optional<std::string> audioDevices;
    bool nullText = false;
    std::vector<std::string> requests;
    std::vector<std::string> writes;

    VstIntPtr respond(VstInt32 index, VstIntPtr value, void* ptr);
};

/** The engine plug-in with its product editor open headless in a host that owns the devices.
    The skin puts the audio engine button at (5, 5) and the panel (280 by 180) in the middle of
    the 300 by 200 editor: at (10, 10), with its widgets in rows of 30 pixels. */
struct DeviceSettings : ProductEditorTesting::ProductEditor
{
    DeviceSettings();
    ~DeviceSettings() override;

    /** Starts the engine and opens the editor; isReruHost is the can-do answer. */
    void openEditor(VstIntPtr isReruHost = 1);
    Reru::IoPopupButton* button() const;
    Reru::IoConfigPanel* panel() const;
    template <typename T> T* widget() const
    {
        Reru::IoConfigPanel* p = panel();
        if (!p) return nullptr;
        for (std::uint32_t i = 0; i < p->getNbViews(); ++i)
            if (auto* found = dynamic_cast<T*>(p->getView(i))) return found;
        return nullptr;
    }

    void press(CPoint where, std::int32_t buttons = kLButton);
    void release(CPoint where, std::int32_t buttons = kLButton);
    void drag(CPoint where, std::int32_t buttons = kLButton);
    void click(CPoint where, std::int32_t buttons = kLButton);
    /** Opens the panel with a left click on the audio engine button. */
    void openPanel();
    void type(const std::u32string& text);
    void key(VirtualKey virt);
    /** Requests and writes so far, then forgets them. */
    std::vector<std::string> takeRequests();
    std::vector<std::string> takeWrites();

    /** Frame points of the widgets. */
    static constexpr CPoint buttonPoint{5.5, 5.5};
    static constexpr CPoint closePoint{260.5, 10.5};
    static constexpr CPoint midiPoint{50, 20};
    static constexpr CPoint ratePoint{50, 50};
    static constexpr CPoint devicesPoint{50, 80};
    static constexpr CPoint tempoPoint{50, 140};
    /** The slider's frame point for a position 0..1 of its travel. */
    static CPoint sliderPoint(double position) { return {12.0 + position * 196.0, 110.0}; }

    DeviceHost devices;
    std::shared_ptr<ScriptedMenus> menus = std::make_shared<ScriptedMenus>();
};
} // namespace DeviceTesting
