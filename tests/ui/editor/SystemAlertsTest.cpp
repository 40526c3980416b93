// The engine's alerts reach the system's message box with the look each family gives a level
// and answer what the user chose; opening a path hands it to the opener as one argument.
#include "framework/shell/SystemAlerts.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using Platform::MessageBoxButton;
using Platform::MessageBoxLook;

TEST(SystemAlerts, EachFamilyGivesALevelItsLook)
{
    struct Case
    {
        int level;
        MessageBoxLook plain;
        MessageBoxLook withButtons;
    };
    // The families differ only at level 2, where an alert with its own buttons shows the stop look
    // and a plain one does not. A level outside the known ones, such as 7, looks like level 0.
    const Case cases[] = {
        {0, MessageBoxLook::note, MessageBoxLook::note},
        {1, MessageBoxLook::caution, MessageBoxLook::caution},
        {2, MessageBoxLook::plain, MessageBoxLook::stop},
        {7, MessageBoxLook::note, MessageBoxLook::note},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        // Made anew in each round, so the count below starts from nothing.
        TestSupport::AlertRecorder alerts;
        Vuvazi::showAlert("Title", "Text", c.level, false);
        Vuvazi::showAlertWithButtons("Title", "Text", c.level, {"Yes"});
        // What content raises looks as a plain alert does.
        Vuvazi::showContentAlert("kind", "Title", "Text", c.level);
        // An ASSERT, because the lines below index the three recorded alerts.
        ASSERT_EQ(alerts.count(), 3u);
        EXPECT_EQ(alerts.alerts()[0].look, c.plain);
        EXPECT_EQ(alerts.alerts()[1].look, c.withButtons);
        EXPECT_EQ(alerts.alerts()[1].level, c.level);
        EXPECT_EQ(alerts.alerts()[2].look, c.plain);
    }
}

TEST(SystemAlerts, PlainAlertsAnswerTrueForAnythingButTheDefaultButton)
{
    struct Case
    {
        bool withCancel;
        MessageBoxButton pressed;
        bool answer;
    };
    // The answer is false only for the default button. Closing the box counts like the alternate
    // button and gives true, so a caller must not read true as consent.
    const Case cases[] = {
        {false, MessageBoxButton::defaultButton, false},
        {true, MessageBoxButton::defaultButton, false},
        {true, MessageBoxButton::alternate, true},
        {true, MessageBoxButton::cancelled, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.pressed));
        TestSupport::AlertRecorder alerts;
        // The answer has to be set before the alert is raised, as the call returns with it.
        alerts.answerNext(c.pressed);
        EXPECT_EQ(Vuvazi::showAlertForStrings("Größe", "Überlauf – ✓", 0, c.withCancel), c.answer);
        ASSERT_EQ(alerts.count(), 1u);
        const auto request = alerts.alerts()[0];
        EXPECT_EQ(request.withCancel, c.withCancel);
        // Plain alerts pass no button titles; the second button is asked for through withCancel
        // alone.
        EXPECT_TRUE(request.buttons.empty());
        // Texts go through as UTF-8, unchanged.
        EXPECT_EQ(request.title, "Größe");
        EXPECT_EQ(request.text, "Überlauf – ✓");
    }
    TestSupport::AlertRecorder alerts;
    // Null texts are accepted, and the title reaches the box as empty text.
    EXPECT_FALSE(Vuvazi::showAlert(nullptr, nullptr, 0, false));
    EXPECT_EQ(alerts.alerts().at(0).title, "");
}

TEST(SystemAlerts, CallerGivenButtonsAnswerTheirPlace)
{
    struct Case
    {
        MessageBoxButton pressed;
        int answer;
    };
    // The answer is the button's place in the list, and 3 stands for a cancelled box. It does not
    // mean the fourth title, "Never", which is not shown at all.
    const Case cases[] = {{MessageBoxButton::defaultButton, 0},
                          {MessageBoxButton::alternate, 1},
                          {MessageBoxButton::other, 2},
                          {MessageBoxButton::cancelled, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        TestSupport::AlertRecorder alerts;
        alerts.answerNext(c.pressed);
        EXPECT_EQ(Vuvazi::showAlertWithButtons("Save", "Keep it?", 0, {"Yes", "No", "Later", "Never"}),
                  c.answer);
        // A fourth title has no place.
        EXPECT_EQ(alerts.alerts().at(0).buttons, (std::vector<std::string>{"Yes", "No", "Later"}));
    }
    TestSupport::AlertRecorder alerts;
    Vuvazi::showAlertWithButtons("Save", "Keep it?", 1, {"Yes", "No"});
    // Fewer than three titles are passed on as they are, with nothing added to fill the places.
    EXPECT_EQ(alerts.alerts().at(0).buttons.size(), 2u);
}

TEST(SystemAlerts, APathReachesTheOpenerAsOneArgumentWithoutAShell)
{
    TestSupport::TempFolder folder;
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto log = folder.path() / "opened.txt";
    const auto witness = folder.path() / "ran";
    {
        // The inner block closes the stream, so the script is fully written before it is made
        // executable and run.
        std::ofstream stub(bin / "xdg-open");
        stub << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << log.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The stub's folder comes first, so it is found ahead of an installed xdg-open.
    TestSupport::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

    // The name has spaces, both kinds of quotes and a command substitution. A shell reading it
    // would split or alter it, or run touch and create the witness file.
    const std::string tricky =
        folder.path().string() + "/My \"Kit\" $(touch " + witness.string() + ") 'x'.wav";
    Vuvazi::openWithSystem(tricky);

    // The log is read straight after the call, so the test depends on openWithSystem returning
    // only once the opener has finished.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading 1 is the argument count: the path came as one piece, with every character kept.
    EXPECT_EQ(text, "1\n" + tricky + "\n");
    EXPECT_FALSE(std::filesystem::exists(witness));
}
