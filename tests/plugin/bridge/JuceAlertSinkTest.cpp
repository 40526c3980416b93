// Each level of each alert family is drawn with the icon of its look (a serious alert with
// caller-given buttons shows a stop sign, never the caution triangle), and only an alert that
// answers the user's own input may wait for its answer.
#include "plugin/bridge/JuceAlertSink.h"
#include "framework/shell/SystemAlerts.h"
#include "platform/os/HostCall.h"
#include "platform/os/UserInput.h"
#include "tests/support/AlertRecorder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <optional>
#include <thread>

using Platform::MessageBoxLook;
using Reru::AlertIcon;

TEST(JuceAlertSink, EachLevelOfEachFamilyIsDrawnWithTheIconOfItsLook)
{
    struct Case
    {
        int level;
        AlertIcon plain;
        AlertIcon withButtons;
    };
    const Case cases[] = {
        {0, AlertIcon::info, AlertIcon::info},
        {1, AlertIcon::caution, AlertIcon::caution},
        {2, AlertIcon::none, AlertIcon::stop},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        TestSupport::AlertRecorder alerts;
        Vuvazi::showAlertForStrings("Title", "Text", c.level, false);
        Vuvazi::showAlertWithButtons("Title", "Text", c.level, {"Yes", "No"});
        Vuvazi::showContentAlert("kind", "Title", "Text", c.level);
        ASSERT_EQ(alerts.count(), 3u);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[0]), c.plain);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[1]), c.withButtons);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[2]), c.plain);

        // A request that leaves the look to its level looks as the plain family draws that level.
        Platform::MessageBoxRequest request;
        request.level = c.level;
        EXPECT_EQ(Reru::alertIconOf(request), c.plain);
    }
    const std::pair<MessageBoxLook, AlertIcon> looks[] = {{MessageBoxLook::stop, AlertIcon::stop},
                                                          {MessageBoxLook::note, AlertIcon::info},
                                                          {MessageBoxLook::caution, AlertIcon::caution},
                                                          {MessageBoxLook::plain, AlertIcon::none}};
    for (const auto& [look, icon] : looks)
    {
        Platform::MessageBoxRequest request;
        request.level = 1;
        request.look = look;
        EXPECT_EQ(Reru::alertIconOf(request), icon) << static_cast<int>(look);
    }
}

TEST(JuceAlertSink, OnlyAnAlertAnsweringTheUsersOwnInputMayWait)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    struct Case
    {
        const char* name;
        bool userInput;
        bool hostCall;
        bool paused; // inside a modal loop the user's click started
        bool mayWait;
    };
    const Case cases[] = {
        {"a click in the editor", true, false, false, true},
        {"the plug-in's timer, a load, the message loop", false, false, false, false},
        {"a host call", false, true, false, false},
        {"a host call the click made", true, true, false, false},
        {"a timer inside the click's modal loop", true, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<Platform::UserInputScope> input;
        std::optional<Platform::HostCallScope> call;
        std::optional<Platform::UserInputPause> pause;
        if (c.userInput) input.emplace();
        if (c.hostCall) call.emplace();
        if (c.paused) pause.emplace();
        EXPECT_EQ(Reru::alertMayWaitForAnswer(), c.mayWait);
    }
    // Another thread never waits, even in the user's input.
    bool elsewhere = true;
    std::thread other(
        [&]
        {
            const Platform::UserInputScope input;
            elsewhere = Reru::alertMayWaitForAnswer();
        });
    other.join();
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(Platform::isAnsweringUserInput()) << "every scope has ended";
}
