/*
 * Checks where a message box request ends up: on stderr when nothing has taken over, or in a
 * recorder while one is alive. A recorder steps in for as long as it exists, keeps the requests
 * and gives the answers queued by the test. Recorders can be nested, and the end of one puts the
 * previous one back in charge.
 */
#include "platform/os/MessageBox.h"
#include "tests/support/AlertRecorder.h"

#include <gtest/gtest.h>

using Platform::MessageBoxButton;
using Platform::MessageBoxRequest;
using Platform::showMessageBox;

TEST(MessageBox, WithoutASinkWritesToStderrAndAnswersTheDefaultButton)
{
    testing::internal::CaptureStderr();
    const auto answer =
        showMessageBox({Platform::MessageBoxTitle::engine, "Unable to load configuration in /x!", 0, true});
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MessageBoxButton::defaultButton);
    EXPECT_NE(written.find("Velmor Engine"), std::string::npos);
    EXPECT_NE(written.find("Unable to load configuration in /x!"), std::string::npos);
}

TEST(MessageBox, RecorderTakesEveryBoxAndAnswersAsScripted)
{
    TestSupport::AlertRecorder recorder;
    // Queued answers are used up in order, one per box. The third box finds none left and gets the
    // default button.
    recorder.answerNext(MessageBoxButton::alternate);
    recorder.answerNext(MessageBoxButton::other);

    struct Case
    {
        MessageBoxRequest request;
        MessageBoxButton expected;
    };
    const Case cases[] = {
        {{Platform::MessageBoxTitle::warning, "Preset is newer", 1, true}, MessageBoxButton::alternate},
        {{"Velmor", "Pick one", 0, false, {"Yes", "No", "Later"}}, MessageBoxButton::other},
        {{Platform::MessageBoxTitle::error, "Bad state", 1, false}, MessageBoxButton::defaultButton},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request.text);
        EXPECT_EQ(showMessageBox(c.request), c.expected);
    }

    const auto alerts = recorder.alerts();
    // Stops the test here if a box is missing, because the lines below index the list.
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].title, "Warning");
    EXPECT_EQ(alerts[0].level, 1);
    EXPECT_TRUE(alerts[0].withCancel);
    EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"Yes", "No", "Later"}));
    EXPECT_EQ(alerts[2].title, "Error");
    EXPECT_FALSE(alerts[2].withCancel);
}

TEST(MessageBox, NestedRecordersRestoreTheirPredecessor)
{
    TestSupport::AlertRecorder outer;
    {
        TestSupport::AlertRecorder inner;
        showMessageBox({Platform::MessageBoxTitle::fatalError, "inner", 2});
        EXPECT_EQ(inner.count(), 1u);
    }
    // The inner recorder is gone, so this box goes to outer. Its count of 1 also proves that it
    // never saw the inner box.
    showMessageBox({Platform::MessageBoxTitle::fatalError, "outer", 2});
    ASSERT_EQ(outer.count(), 1u);
    EXPECT_EQ(outer.alerts()[0].text, "outer");
    EXPECT_EQ(outer.alerts()[0].title, "Fatal Error");
}
