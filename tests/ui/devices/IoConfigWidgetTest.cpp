// The five widgets of the device settings panel, driven through the editor frame against a host
// that owns the devices: what each shows, what its menu offers and checks, and what it sends.
// plume-sanitize: address
#include "DeviceHostFixture.h"

#include "plugin/EngineVst.h"
#include "ui/devices/IoAudioDevicesList.h"
#include "ui/devices/IoAudioSampleRateSelector.h"
#include "ui/devices/IoMidiInDevicesList.h"
#include "ui/devices/ioAudioBufferSizeSlider.h"
#include "ui/devices/ioTempoEditor.h"

#include <algorithm>
#include <cmath>

using namespace DeviceTesting;
using Strings = std::vector<std::string>;

namespace
{
/** Opens the panel on a settings text and device lists, and forgets the requests it made. */
struct Widgets : DeviceSettings
{
    // Can be called repeatedly in one test: the engine starts once, and a panel still open is
    // closed so that the new one reads the new texts. A list left out means the host doesn't
    // answer that request. Writes made while the panel opens are kept, since some tests check
    // them.
    void openOn(const std::string& settings, std::optional<std::string> midi = std::nullopt,
                std::optional<std::string> audio = std::nullopt)
    {
        devices.settings = settings;
        devices.midiInputs = std::move(midi);
        devices.audioDevices = std::move(audio);
        // The texts above are set first, so they are in place for whatever the editor and the
        // panel ask.
        if (!effect) openEditor();
        if (panel()) click(closePoint);
        openPanel();
        ASSERT_NE(panel(), nullptr);
        takeRequests();
    }
    // Returns the menu as ScriptedMenus wrote it down. The text is cleared first, so an empty
    // result means an empty menu or none at all, not one from an earlier click. The path stays set
    // for later clicks; an empty one just looks at the menu.
    std::string pick(CPoint where, Strings path)
    {
        menus->path = std::move(path);
        menus->shown.clear();
        click(where);
        return menus->shown;
    }
};

// Needs an open panel with its MIDI list, since the widget is used without a null check.
std::string midiText(const Widgets& w)
{
    return w.widget<Reru::IoMidiInDevicesList>()->getText();
}
} // namespace

TEST_F(Widgets, MidiInputsShowAndCheckTheDeviceInUse)
{
    struct Case
    {
        const char* settings;
        const char* list;
        const char* text;
        const char* menu;
    };
    // internalMidiIn counts from 0 in the host's list, so 1 is B. Position 3 is past the end of
    // three names and 1.0 is not an integer, so both show the prompt and check nothing. In the
    // last case position 0 holds the number 7: the text is empty, and B stands in the menu without
    // a mark.
    const Case cases[] = {
        {R"({"internalMidiIn":1})", R"(["A","B","C"])", "B", "A,B:*,C"},
        {R"({"internalMidiIn":3})", R"(["A","B","C"])", "Select Midi device", "A,B,C"},
        {R"({"internalMidiIn":1.0})", R"(["A","B","C"])", "Select Midi device", "A,B,C"},
        {R"({"internalMidiIn":0})", "[]", "Select Midi device", ""},
        // An empty name makes no entry: the mark goes to the device's own entry.
        {R"({"internalMidiIn":2})", R"(["A","","C"])", "C", "A,C:*"},
        // A name that is not a string is an empty one.
        {R"({"internalMidiIn":0})", R"([7,"B"])", "", "B"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.settings) + c.list);
        openOn(c.settings, c.list);
        EXPECT_EQ(midiText(*this), c.text);
        EXPECT_EQ(pick(midiPoint, {}), c.menu);
        // openOn has dropped the panel's own requests, so this one comes from the click: the list
        // is fetched again whenever the menu opens.
        EXPECT_EQ(takeRequests(), (Strings{"1vlm"}));
    }
    // No list: the skin's text and an empty menu.
    openOn(R"({"internalMidiIn":0})", std::nullopt);
    EXPECT_EQ(midiText(*this), "");
    EXPECT_EQ(pick(midiPoint, {}), "");
}

TEST_F(Widgets, ChoosingAMidiInputSendsItsPositionAsAnInteger)
{
    openOn(R"({"internalMidiIn":0,"tempo":120.0})", R"(["A","B","C"])");
    pick(midiPoint, {"C"});
    EXPECT_EQ(midiText(*this), "C");
    // C is the third name, so position 2 is sent. The whole document goes back, with the tempo it
    // already held.
    EXPECT_EQ(takeWrites(), (Strings{"{\n\t\"internalMidiIn\":2,\n\t\"tempo\":120.0\n}"}));
    // Right and middle clicks open nothing.
    pick(midiPoint, {});
    // Reset after the pick, which has itself presented a menu.
    menus->presented = 0;
    click(midiPoint, kRButton);
    click(midiPoint, kMButton);
    EXPECT_EQ(menus->presented, 0);
}

TEST_F(Widgets, SampleRatesFollowTheDocumentAndTheCurrentDevice)
{
    struct Case
    {
        const char* settings;
        const char* audio;
        const char* text;
        const char* menu;
        Strings writes;
    };
    // Without a device list no rate can be chosen, but the rate in the settings keeps its mark.
    const char* allDisabled48 = "44100:!,48000:!*,88200:!,96000:!,176400:!,192000:!";
    // The menu has the same six rates in all cases, and the device's sr list decides which are
    // enabled. When the current device lacks the rate in the settings, the selector falls back to
    // 44100 and writes that: 96000 is not in 44100, 48000, so 44100 goes out. The 32000 that one
    // device reports gets no entry. With no device list there is no fallback and no write.
    const Case cases[] = {
        {R"({"sampleRate":48000})", nullptr, "48000", allDisabled48, {}},
        {R"({})", nullptr, "44100", "44100:!*,48000:!,88200:!,96000:!,176400:!,192000:!", {}},
        {R"({"audioOut":1,"sampleRate":32000})",
         R"([{"id":1,"name":"D","sr":[44100,48000]}])",
         "44100",
         "44100:*,48000,88200:!,96000:!,176400:!,192000:!",
         {"{\n\t\"audioOut\":1,\n\t\"sampleRate\":44100\n}"}},
        {R"({"audioOut":1,"sampleRate":96000})",
         R"([{"id":1,"name":"D","sr":[44100,48000]}])",
         "44100",
         "44100:*,48000,88200:!,96000:!,176400:!,192000:!",
         {"{\n\t\"audioOut\":1,\n\t\"sampleRate\":44100\n}"}},
        {R"({"audioOut":1,"sampleRate":96000})",
         R"([{"id":1,"name":"D","sr":[96000,32000]}])",
         "96000",
         "44100:!,48000:!,88200:!,96000:*,176400:!,192000:!",
         {}},
        // A current device without rates offers none.
        {R"({"audioOut":1,"sampleRate":48000})",
         R"([{"id":1,"name":"D","sr":48000}])",
         "44100",
         "44100:!*,48000:!,88200:!,96000:!,176400:!,192000:!",
         {"{\n\t\"audioOut\":1,\n\t\"sampleRate\":44100\n}"}},
        // Rates that are not integers count for nothing.
        {R"({"audioOut":1,"sampleRate":48000})",
         R"([{"id":1,"name":"D","sr":[48000.0,"48000"]}])",
         "44100",
         "44100:!*,48000:!,88200:!,96000:!,176400:!,192000:!",
         {"{\n\t\"audioOut\":1,\n\t\"sampleRate\":44100\n}"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings);
        // Drops what is left from before, so the next check sees just the writes made by opening
        // the panel.
        takeWrites();
        // A null pointer in the table becomes no answer at all, which differs from an empty list.
        openOn(c.settings, std::nullopt,
               c.audio ? std::optional<std::string>(c.audio) : std::optional<std::string>());
        EXPECT_EQ(takeWrites(), c.writes);
        EXPECT_EQ(widget<Reru::IoAudioSampleRateSelector>()->getText(), c.text);
        EXPECT_EQ(pick(ratePoint, {}), c.menu);
    }
}

TEST_F(Widgets, ChoosingARateSendsItAndChecksIt)
{
    openOn(R"({"audioOut":1,"sampleRate":44100})", std::nullopt,
           R"([{"id":1,"name":"D","sr":[44100,88200]}])");
    pick(ratePoint, {"88200"});
    EXPECT_EQ(widget<Reru::IoAudioSampleRateSelector>()->getText(), "88200");
    EXPECT_EQ(takeWrites(), (Strings{"{\n\t\"audioOut\":1,\n\t\"sampleRate\":88200\n}"}));
    // The second look shows that the mark has moved to 88200 and that the rates the device lacks
    // stay disabled.
    EXPECT_EQ(pick(ratePoint, {}), "44100,48000:!,88200:*,96000:!,176400:!,192000:!");
}

TEST_F(Widgets, AudioDevicesListEveryStereoOutputAndCheckTheOneInUse)
{
    struct Case
    {
        const char* name;
        const char* settings;
        const char* audio;
        const char* text;
        const char* menu;
    };
    // firstChannel counts from 0 and the labels from 1, so 2 shows as (3/4), while the first pair
    // shows the bare name. 2147483647 has to be widened before 1 is added, to give 2147483648
    // without overflow; no entry matches it, so none is checked. Five outputs make two pairs. An
    // unknown device shows the prompt, yet the first entry carries the mark. A backslash in a name
    // splits the menu entry into a sub-menu but stays in the text.
    const Case cases[] = {
        {"two outputs", R"({"audioOut":3,"firstChannel":0,"sampleRate":44100})",
         R"([{"id":3,"name":"Card","nout":2,"sr":[44100,48000]}])", "Card", "Card:*"},
        {"eight outputs from the second pair", R"({"audioOut":3,"firstChannel":2,"sampleRate":44100})",
         R"([{"id":3,"name":"Card","nout":8,"sr":[44100]}])", "Card (3/4)",
         "Card (1/2),Card (3/4):*,Card (5/6),Card (7/8)"},
        {"eight outputs from the first pair", R"({"audioOut":3,"sampleRate":44100})",
         R"([{"id":3,"name":"Card","nout":8,"sr":[44100]}])", "Card",
         "Card (1/2):*,Card (3/4),Card (5/6),Card (7/8)"},
        {"a first channel as large as an int holds", R"({"audioOut":3,"firstChannel":2147483647})",
         R"([{"id":3,"name":"Card","nout":4,"sr":[44100]}])", "Card (2147483648/2147483649)",
         "Card (1/2),Card (3/4)"},
        {"an odd channel gets no entry", R"({"audioOut":3,"sampleRate":44100})",
         R"([{"id":3,"name":"Card","nout":5,"sr":[44100]}])", "Card", "Card (1/2):*,Card (3/4)"},
        {"a nameless first device", R"({"audioOut":9,"sampleRate":44100})",
         R"([{"id":1,"sr":[44100]},{"id":9,"name":"Second","sr":[44100]}])", "Second", "Second:*"},
        {"an unknown device", R"({"audioOut":5,"sampleRate":44100})",
         R"([{"id":1,"name":"One","sr":[44100]},{"id":2,"name":"Two","sr":[44100]}])", "Select Audio device",
         "One:*,Two"},
        {"an id that is not an integer", R"({"audioOut":0,"sampleRate":44100})",
         R"([{"id":"0","name":"One","sr":[44100]},{"name":"Two"}])", "Select Audio device", "One:*,Two"},
        {"an empty list", R"({"audioOut":0})", "[]", "Select Audio device", ""},
        {"a name with a backslash", R"({"audioOut":4,"sampleRate":44100})",
         R"([{"id":4,"name":"USB\\Left","sr":[44100]}])", "USB\\Left", "USB>[Left:*]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        takeWrites();
        openOn(c.settings, std::nullopt, std::string(c.audio));
        EXPECT_EQ(widget<Reru::IoAudioDevicesList>()->getText(), c.text);
        EXPECT_EQ(pick(devicesPoint, {}), c.menu);
        EXPECT_EQ(takeRequests(), (Strings{"3vlm"}));
        // The settings ask for 44100 or for no rate, so no fallback write should get mixed in, and
        // looking at the menu must send nothing.
        EXPECT_TRUE(takeWrites().empty());
    }
}

TEST_F(Widgets, AHostClaimingBillionsOfOutputsGetsAMenuOfAtMost1024Channels)
{
    openOn(R"({"audioOut":3,"sampleRate":44100})", std::nullopt,
           std::string(R"([{"id":3,"name":"Card","nout":777777777777636,"sr":[44100]}])"));
    const std::string menu = pick(devicesPoint, {});
    // 1024 channels make 512 stereo entries, and commas stand just between entries, which leaves
    // 511. The claimed count doesn't fit in 32 bits, so the limit has to apply before any loop
    // over the outputs.
    EXPECT_EQ(std::count(menu.begin(), menu.end(), ','), 511);
    // On failure just the last 40 characters are printed, as the whole menu would run to
    // thousands.
    EXPECT_TRUE(menu.ends_with("Card (1023/1024)")) << menu.substr(menu.size() > 40 ? menu.size() - 40 : 0);
}

TEST_F(Widgets, ChoosingADeviceSendsItsRateFallbackFirstThenTheDevice)
{
    // The middle device has a number for a name and no id, so the choice has to find Ext by its
    // own entry and not by a position that skips or miscounts it.
    const char* audio = R"([{"id":1,"name":"Int","sr":[48000]},{"name":7},)"
                        R"({"id":6,"name":"Ext","nout":4,"sr":[44100,96000]}])";
    openOn(R"({"audioOut":1,"sampleRate":48000})", std::nullopt, std::string(audio));
    pick(devicesPoint, {"Ext (3/4)"});
    EXPECT_EQ(widget<Reru::IoAudioDevicesList>()->getText(), "Ext (3/4)");
    EXPECT_EQ(widget<Reru::IoAudioSampleRateSelector>()->getText(), "44100");
    // Ext has no 48000, so the rate falls back to 44100 and is written while audioOut is still 1.
    // The second write then carries the device, its first channel and the rate already corrected.
    // Ext (3/4) is the second pair, so firstChannel is 2.
    EXPECT_EQ(takeWrites(),
              (Strings{"{\n\t\"audioOut\":1,\n\t\"sampleRate\":44100\n}",
                       "{\n\t\"audioOut\":6,\n\t\"firstChannel\":2,\n\t\"sampleRate\":44100\n}"}));

    // A name split into sub-menus still becomes the whole text.
    openOn(R"({"audioOut":1,"sampleRate":44100})", std::nullopt,
           R"([{"id":1,"name":"A","sr":[44100]},{"id":2,"name":"USB\\Right","sr":[44100]}])");
    // The path takes two steps because the backslash has put Right into a sub-menu named USB.
    pick(devicesPoint, {"USB", "Right"});
    EXPECT_EQ(widget<Reru::IoAudioDevicesList>()->getText(), "USB\\Right");
    // The new device supports 44100, so there is no fallback and a single write goes out.
    EXPECT_EQ(takeWrites(),
              (Strings{"{\n\t\"audioOut\":2,\n\t\"firstChannel\":0,\n\t\"sampleRate\":44100\n}"}));
}

TEST_F(Widgets, TheBufferSizeShowsItsPositionsSize)
{
    struct Case
    {
        const char* settings;
        float position;
        const char* label;
    };
    // The position is log2(size) / 5 - 1.2: for 256 that is 8 / 5 - 1.2 = 0.4. 4096 gives 1.2,
    // past the end of the travel, and is kept as it is. 1000 reads back as 998, which is the label
    // shown. A size that is missing, a string, zero or negative counts as 512, at 0.6.
    const Case cases[] = {{"{}", 0.6f, "512"},
                          {R"({"bufferSize":256})", 0.4f, "256"},
                          {R"({"bufferSize":1000})", std::log2(1000.0f) / 5.0f - 1.2f, "998"},
                          {R"({"bufferSize":4096})", 1.2f, "4096"},
                          {R"({"bufferSize":"512"})", 0.6f, "512"},
                          {R"({"bufferSize":0})", 0.6f, "512"},
                          {R"({"bufferSize":-64})", 0.6f, "512"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings);
        openOn(c.settings);
        auto* slider = widget<Reru::ioAudioBufferSizeSlider>();
        EXPECT_NEAR(slider->getValue(), c.position, 1e-5);
        EXPECT_EQ(slider->getLabel(), c.label);
    }
    struct Size
    {
        float position;
        int size;
    };
    // The way back is 2^(5 * position + 6): 0 gives 64, 0.8 gives 2^10 = 1024, and 0.5 gives
    // 2^8.5, about 362.04, cut to 362.
    const Size sizes[] = {{0.0f, 64}, {0.2f, 128}, {0.8f, 1024}, {1.0f, 2048}, {0.5f, 362}};
    for (const auto& s : sizes)
        EXPECT_EQ(Reru::ioAudioBufferSizeSlider::sizeOfPosition(s.position), s.size) << s.position;
    // NaN has no size and gives 0.
    EXPECT_EQ(Reru::ioAudioBufferSizeSlider::sizeOfPosition(std::nanf("")), 0);
    // 2^506 is far beyond an int, so the result is held at a limit that still fits.
    EXPECT_EQ(Reru::ioAudioBufferSizeSlider::sizeOfPosition(100.0f), 2147483646);
}

TEST_F(Widgets, AnEditSendsTheSizeItEndsOnWhenItDiffers)
{
    const std::string at1024 = "{\n\t\"bufferSize\":1024\n}";
    struct Case
    {
        const char* name;
        const char* settings;
        std::vector<double> path; // press, moves, release
        std::int32_t modifiers;
        Strings writes;
    };
    // An empty document starts at 512, position 0.6. Ending there sends nothing, even after a
    // visit to 0.8, while a press at 0.8 sends 1024 without any movement. The position for 1000
    // stands for 998, so coming back to it sends 998. A press with control ignores the 0.1 it
    // lands on, which would be 90, and goes to 0.5, the 362 sent here.
    const Case cases[] = {
        {"ending where it began", "{}", {0.6, 0.6}, 0, {}},
        {"a press without movement", "{}", {0.8, 0.8}, 0, {at1024}},
        {"there and back", "{}", {0.6, 0.8, 0.6}, 0, {}},
        {"1000 stays 998",
         R"({"bufferSize":1000})",
         {0.1, std::log2(1000.0) / 5.0 - 1.2},
         0,
         {"{\n\t\"bufferSize\":998\n}"}},
        {"the control press", "{}", {0.1}, kControl, {"{\n\t\"bufferSize\":362\n}"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(c.settings);
        // Opening the panel is not part of the edit, so its writes are dropped first.
        takeWrites();
        press(sliderPoint(c.path.front()), kLButton | c.modifiers);
        // A path with one point makes no move; the release then falls on the same point as the
        // press.
        for (std::size_t i = 1; i < c.path.size(); ++i)
            drag(sliderPoint(c.path[i]));
        release(sliderPoint(c.path.back()));
        EXPECT_EQ(takeWrites(), c.writes);
    }
    // A cancelled drag sends nothing but keeps its label.
    openOn("{}");
    takeWrites();
    press(sliderPoint(0.6));
    drag(sliderPoint(0.8));
    // Called on the widget directly, in place of a release, to end the drag.
    widget<Reru::ioAudioBufferSizeSlider>()->onMouseCancel();
    EXPECT_EQ(widget<Reru::ioAudioBufferSizeSlider>()->getLabel(), "1024");
    EXPECT_TRUE(takeWrites().empty());
}

TEST_F(Widgets, SixStepsGiveTheSixPowersOfTwo)
{
    // The step count is merged into the shared properties before openOn builds the panel.
    Vuvazi::PropertiesLoader loader;
    loader.load("ioConfigPanel.bufferSize.numSteps = 6\n");
    Vuvazi::GuiProperties::get().mergeLoader(loader);
    openOn("{}");
    std::vector<std::string> labels;
    // Six steps put the stops 0.2 apart, and a press goes to the nearest one: 0.18 goes to 0.2 for
    // 128, 0.41 to 0.4 for 256, and 0.99 to 1.0 for 2048.
    for (double p : {0.0, 0.18, 0.41, 0.6, 0.79, 0.99})
    {
        press(sliderPoint(p));
        // Read before the release, so it is the press itself that has to snap to the step.
        labels.push_back(widget<Reru::ioAudioBufferSizeSlider>()->getLabel());
        release(sliderPoint(p));
    }
    EXPECT_EQ(labels, (Strings{"64", "128", "256", "512", "1024", "2048"}));
}

TEST_F(Widgets, TheTempoShowsTwoDecimalsAndCommitsBoundedNumbers)
{
    struct Shown
    {
        const char* settings;
        const char* text;
    };
    // A missing tempo and one that is not a number both show 120.00.
    const Shown shown[] = {
        {"{}", "120.00"}, {R"({"tempo":98.6})", "98.60"}, {R"({"tempo":"fast"})", "120.00"}};
    for (const auto& s : shown)
    {
        openOn(s.settings);
        EXPECT_EQ(widget<Reru::ioTempoEditor>()->getText(), s.text) << s.settings;
    }

    struct Case
    {
        const char* name;
        std::u32string typed;
        const char* text;
        const char* sent; // none when nothing goes out
    };
    // Numbers are held between 30 and 300, and a unit after the number is ignored. The field shows
    // two decimals, but the value sent keeps single precision: 133.333 shows as 133.33 and goes
    // out as 133.33299255. Text without a usable number, nan included, restores 98.60 and sends
    // nothing.
    const Case cases[] = {
        {"below the range", U"20", "30.00", "30.0"},
        {"just below", U"29.999", "30.00", "30.0"},
        {"above the range", U"1000", "300.00", "300.0"},
        {"a number and a unit", U"140bpm", "140.00", "140.0"},
        {"in single precision", U"133.333", "133.33", "133.33299255"},
        {"not a number", U"fast", "98.60", nullptr},
        {"nan", U"nan", "98.60", nullptr},
        {"empty", U"", "98.60", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(R"({"tempo":98.6})");
        auto* editor = widget<Reru::ioTempoEditor>();
        click(tempoPoint);
        // The edit field is used right below, so the case can't go on without it.
        ASSERT_TRUE(editor->hasOpenField());
        // Selecting all and deleting empties the field, so the typed text replaces 98.60 instead
        // of joining it. In the last case the field stays empty when Return comes.
        editor->getEditField()->selectAll();
        key(VirtualKey::back);
        type(c.typed);
        key(VirtualKey::returnKey);
        EXPECT_FALSE(editor->hasOpenField());
        EXPECT_EQ(editor->getText(), c.text);
        const Strings writes = takeWrites();
        if (!c.sent)
        {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        EXPECT_EQ(writes, (Strings{std::string("{\n\t\"tempo\":") + c.sent + "\n}"}));
        // The engine takes the tempo too, not just the host. The tolerance covers the two decimals
        // of the text: 133.333 is about 0.003 away from 133.33.
        EXPECT_NEAR(engine().getTempo(), std::stof(c.text), 0.005);
    }
}

TEST_F(Widgets, OnlyReturnCommitsTheTempo)
{
    openOn("{}");
    auto* editor = widget<Reru::ioTempoEditor>();
    click(tempoPoint);
    type(U"5");
    // Escape closes the field and drops the 5, as does the click elsewhere further down.
    key(VirtualKey::escape);
    EXPECT_FALSE(editor->hasOpenField());
    click(tempoPoint);
    type(U"5");
    // The right button doesn't open the MIDI menu, so the click does nothing but take the focus
    // away from the field.
    click(midiPoint, kRButton); // elsewhere
    EXPECT_FALSE(editor->hasOpenField());
    EXPECT_EQ(editor->getText(), "120.00");
    EXPECT_TRUE(takeWrites().empty());

    // Return on the unchanged text sends the tempo again.
    click(tempoPoint);
    key(VirtualKey::returnKey);
    // The settings held no tempo, so the 120.0 sent here is the shown default, now written into
    // the document.
    EXPECT_EQ(takeWrites(), (Strings{"{\n\t\"tempo\":120.0\n}"}));
}
