// The host device protocol, the device settings panel and the audio engine button: the texts
// written back, the requests each action makes, and what a host's bad answers leave behind.
// plume-sanitize: address
#include "DeviceHostFixture.h"

#include "framework/shell/HostDeviceCodes.h"
#include "framework/state/JsonText.h"
#include "plugin/EngineVst.h"
#include "tests/support/ParsedJson.h"
#include "ui/devices/IoAudioDevicesList.h"
#include "ui/devices/IoAudioSampleRateSelector.h"
#include "ui/devices/IoMidiInDevicesList.h"
#include "ui/devices/IoPopupButton.h"
#include "ui/devices/ioAudioBufferSizeSlider.h"
#include "ui/devices/ioTempoEditor.h"

#include <cmath>
#include <limits>

using namespace DeviceTesting;
using Strings = std::vector<std::string>;

namespace
{
using TestSupport::parsedJson;
} // namespace

// The codes are multi-character values, so the check goes through their bytes: codeText takes the
// lowest byte first, and the result has to match the four letters.
TEST(HostDeviceCodes, EachSpellsItsCodeInMemoryOrder)
{
    struct Case
    {
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {{Vuvazi::HostDeviceCodes::marker, "?VLM"},
                          {Vuvazi::HostDeviceCodes::answered, "!VLM"},
                          {Vuvazi::HostDeviceCodes::pluginFolderQuery, "0vlm"},
                          {Vuvazi::HostDeviceCodes::midiInDevicesRequest, "1vlm"},
                          {Vuvazi::HostDeviceCodes::audioDevicesRequest, "3vlm"},
                          {Vuvazi::HostDeviceCodes::settingsQuery, "4vlm"},
                          {Vuvazi::HostDeviceCodes::settingsWriteBack, "5vlm"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(codeText(c.code), c.text);
    }
    // The engine's folder query answers with the same codes.
    EXPECT_EQ(Reru::EngineVst::baseFolderQuery, Vuvazi::HostDeviceCodes::marker);
    EXPECT_EQ(Reru::EngineVst::baseFolderQueryValue, Vuvazi::HostDeviceCodes::pluginFolderQuery);
    EXPECT_EQ(Reru::EngineVst::baseFolderAnswer, Vuvazi::HostDeviceCodes::answered);
}

TEST(SettingsText, WrittenBackInTheEnginesOneLayout)
{
    // JSON has no way to write NaN; the table below expects it to come out as 0.0.
    const picojson::value nan = Vuvazi::makeJsonFloat(std::numeric_limits<double>::quiet_NaN());
    // The nearest float to 133.333 is about 133.33299255, and widening it to double keeps that
    // value, so the written text shows those digits.
    const picojson::value typed = Vuvazi::makeJsonFloat(static_cast<double>(133.333f));
    picojson::object special;
    special["s"] = picojson::value(std::string("a\"b\\c/d\b\f\n\r\t\x01\x7f"
                                               "\xc3\xa9"));
    struct Case
    {
        const char* name;
        picojson::value document;
        const char* text;
    };
    const Case cases[] = {
        {"empty object", picojson::value(picojson::object{}), "{\n\n}"},
        {"keys sorted whatever the host's order",
         parsedJson(R"({"tempo":120.0,"bufferSize":256,"audioOut":3,"internalMidiIn":1})"),
         "{\n\t\"audioOut\":3,\n\t\"bufferSize\":256,\n\t\"internalMidiIn\":1,\n\t\"tempo\":120.0\n}"},
        {"arrays with bare commas and nesting", parsedJson(R"({"list":[1,2.5,"x"],"o":{"k":true,"n":null}})"),
         "{\n\t\"list\":[1,2.5,\"x\"],\n\t\"o\":{\n\t\t\"k\":true,\n\t\t\"n\":null\n\t}\n}"},
        {"escapes and control bytes", picojson::value(special),
         "{\n\t\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u0001\\u007f\xc3\xa9\"\n}"},
        {"not a number", picojson::value(picojson::object{{"tempo", nan}}), "{\n\t\"tempo\":0.0\n}"},
        {"a typed tempo in single precision", picojson::value(picojson::object{{"tempo", typed}}),
         "{\n\t\"tempo\":133.33299255\n}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reru::settingsText(c.document), c.text);
    }
}

TEST(SettingsReaders, MembersOfAnotherKindCountAsAbsent)
{
    struct Case
    {
        const char* document;
        int value;
    };
    // The fallback passed in is -1, so -1 marks a member treated as absent. 1.0 is a float and not
    // an integer, and a document that is an array has no members at all. 4294967298 is 2^32 + 2,
    // and its low 32 bits give 2.
    const Case cases[] = {{R"({"internalMidiIn":2})", 2},          {R"({"internalMidiIn":1.0})", -1},
                          {R"({"internalMidiIn":"2"})", -1},       {R"([{"internalMidiIn":2}])", -1},
                          {R"({"internalMidiIn":4294967298})", 2}, {R"({})", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(Reru::settingsInt(parsedJson(c.document), "internalMidiIn", -1), c.value);
    }
    // A write into a document that is not an object makes it one.
    picojson::value list = parsedJson("[1]");
    // The array's element is lost: the result holds the new member alone.
    Reru::setSettingsMember(list, "sampleRate", picojson::value(std::int64_t{48000}));
    EXPECT_EQ(Reru::settingsText(list), "{\n\t\"sampleRate\":48000\n}");
}

TEST_F(DeviceSettings, AHostThatIsNotTheEnginesGetsNoButtonAndNoRequest)
{
    devices.settings = "{}";
    // The can-do answer 0 is what keeps the button away; the settings are there to be asked for,
    // yet no request is made.
    openEditor(0);
    EXPECT_EQ(button(), nullptr);
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(DeviceSettings, OpeningAsksForTheSettingsTwiceThenTheTwoLists)
{
    devices.settings = R"({"sampleRate":48000})";
    devices.midiInputs = R"(["A"])";
    // Any nonzero number could stand here; 7 shows that the answer need not be exactly 1.
    openEditor(7);
    ASSERT_NE(button(), nullptr);
    // Opening the editor asks for nothing; the requests start with the panel.
    EXPECT_TRUE(takeRequests().empty());
    openPanel();
    ASSERT_NE(panel(), nullptr);
    // The audio device request is made although the host has no text for it, and the panel still
    // gets its widgets.
    EXPECT_EQ(takeRequests(), (Strings{"4vlm", "4vlm", "1vlm", "3vlm"}));
    EXPECT_TRUE(takeWrites().empty());
    EXPECT_NE(widget<Reru::ioTempoEditor>(), nullptr);

    // Closed and opened again, the panel asks anew.
    click(closePoint);
    EXPECT_EQ(panel(), nullptr);
    openPanel();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(takeRequests(), (Strings{"4vlm", "4vlm", "1vlm", "3vlm"}));
}

TEST_F(DeviceSettings, ResetSendsTheHostsOwnSettingsBackAndNothingWithoutThem)
{
    devices.settings = R"({"tempo":98.6,"bufferSize":256})";
    openEditor();
    menus->path = {"Reset Audio Engine"};
    // The press alone brings up the menu; no release is needed.
    press(buttonPoint, kRButton);
    EXPECT_EQ(menus->shown, "Reset Audio Engine");
    // The settings are fetched anew at the moment of the choice and then written back, so the host
    // gets its current values and not an older copy.
    EXPECT_EQ(takeRequests(), (Strings{"4vlm", "5vlm"}));
    // The values are the host's own, but the text is laid out again, with bufferSize sorted before
    // tempo.
    EXPECT_EQ(takeWrites(), (Strings{"{\n\t\"bufferSize\":256,\n\t\"tempo\":98.6\n}"}));
    EXPECT_EQ(panel(), nullptr);

    struct Case
    {
        const char* name;
        std::optional<std::string> settings;
        bool nullText;
    };
    // The menu path from above still holds, so Reset is chosen in all three cases. The query goes
    // out each time, and its failure has to stop the write-back. In the second case the host
    // reports an answer but hands over a null pointer.
    const Case failures[] = {{"no answer", std::nullopt, false},
                             {"no text", std::string("{}"), true},
                             {"not JSON", std::string("{oops"), false}};
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.name);
        devices.settings = c.settings;
        devices.nullText = c.nullText;
        press(buttonPoint, kRButton);
        EXPECT_EQ(takeRequests(), (Strings{"4vlm"}));
        EXPECT_TRUE(takeWrites().empty());
    }

    // A dismissed menu sends nothing.
    devices.settings = "{}";
    devices.nullText = false;
    menus->path = {};
    press(buttonPoint, kRButton);
    // Not even the settings query goes out, so it has to follow the choice and not the opening of
    // the menu.
    EXPECT_TRUE(takeRequests().empty());
}

TEST_F(DeviceSettings, SettingsTheHostCannotGiveLeaveOnlyTheCloseButton)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> settings;
        bool nullText;
    };
    // The first text breaks off in the middle of an object. The third has valid settings that
    // nullText holds back, so the host claims an answer and gives a null pointer.
    const Case cases[] = {{"not JSON", std::string("{\"tempo\": 12"), false},
                          {"no answer", std::nullopt, false},
                          {"no text", std::string("{}"), true}};
    openEditor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        devices.settings = c.settings;
        devices.nullText = c.nullText;
        openPanel();
        ASSERT_NE(panel(), nullptr);
        // The one view left is the close button, which the click below relies on.
        EXPECT_EQ(panel()->getNbViews(), 1u);
        // Without settings the panel doesn't go on to ask for the MIDI and audio lists.
        EXPECT_EQ(takeRequests(), (Strings{"4vlm", "4vlm"}));
        click(closePoint);
        EXPECT_EQ(panel(), nullptr);
        // A modal view left behind would take the clicks of the next case.
        EXPECT_EQ(frame()->getModalView(), nullptr);
    }
}

TEST_F(DeviceSettings, OnlyALeftPressOpensThePanelWhereverItIsReleased)
{
    devices.settings = "{}";
    openEditor();
    struct Case
    {
        const char* name;
        std::int32_t buttons;
        CPoint releaseAt;
        bool opens;
    };
    // The press decides: the first case lets go at (200, 150), far from the button, and still
    // opens the panel. Left and right together count as neither a left click nor a right one, so
    // no menu appears either.
    const Case cases[] = {{"left, released outside", kLButton, {200, 150}, true},
                          {"middle", kMButton, buttonPoint, false},
                          {"left and right", kLButton | kRButton, buttonPoint, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        press(buttonPoint, c.buttons);
        release(c.releaseAt, c.buttons);
        EXPECT_EQ(panel() != nullptr, c.opens);
        EXPECT_EQ(menus->presented, 0);
        if (panel()) click(closePoint);
        takeRequests();
    }
    // A right click on the close button does nothing.
    openPanel();
    // The panel has to be still there afterwards, as the close button answers to the left button.
    click(closePoint, kRButton);
    EXPECT_NE(panel(), nullptr);
}

TEST_F(DeviceSettings, ClosingTheEditorWithThePanelOpenFreesIt)
{
    devices.settings = R"({"tempo":120.0})";
    devices.midiInputs = R"(["A","B"])";
    devices.audioDevices = R"([{"id":1,"name":"Out","sr":[44100]}])";
    openEditor();
    openPanel();
    ASSERT_NE(panel(), nullptr);
    // Opens the tempo's edit field, so the editor closes with a text field active inside the modal
    // panel.
    click(tempoPoint);
    close();
    // No frame is left, so panel() would return null here whatever became of the panel; the
    // address sanitizer watches the freeing itself.
    EXPECT_EQ(frame(), nullptr);
    // Opened again, the editor has a new button and no panel.
    ASSERT_TRUE(open());
    EXPECT_NE(button(), nullptr);
    EXPECT_EQ(panel(), nullptr);
}
