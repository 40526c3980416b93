#include "ui/widgets/FileSelector.h"
#include "platform/gui/FileChooser.h"
#include "platform/os/MessageBox.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Platform;

namespace
{
/** Answers each chooser request with the next scripted answer (none: no chooser). */
struct ScriptedChooser : FileChooserPresenter
{
    // An exhausted script answers with an empty list, which the selector takes as a cancel, so a
    // run that asks too often still ends.
    std::optional<std::vector<std::string>> choose(const FileChooserRequest& request, CFrame*) override
    {
        requests.push_back(request);
        if (answers.empty()) return std::vector<std::string>{};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::vector<std::string>>> answers;
    std::vector<FileChooserRequest> requests;
};

struct FileSelectorFixture : ::testing::Test
{
    FileSelectorFixture()
    {
        // The chooser member already exists here, because default member initializers run before
        // the constructor body.
        setFileChooserPresenter(chooser);
        previous = setMessageBoxSink(
            [this](const MessageBoxRequest& request)
            {
                questions.push_back(request);
                // With no scripted button left the answer is the alternate one, which declines the
                // retry and so ends the loop.
                const auto answer = buttons.empty() ? MessageBoxButton::alternate : buttons.front();
                if (!buttons.empty()) buttons.pop_front();
                return answer;
            });
    }
    ~FileSelectorFixture() override
    {
        // The sink captures this fixture's address, so it has to be replaced before the fixture is
        // destroyed.
        setFileChooserPresenter(nullptr);
        setMessageBoxSink(previous);
    }

    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::vector<MessageBoxRequest> questions;
    std::deque<MessageBoxButton> buttons;
    MessageBoxSink previous;
};

using Paths = std::vector<std::string>;
} // namespace

using FileSelectors = FileSelectorFixture;

TEST_F(FileSelectors, RunCollectsThePathsChosenOrNoneOnCancelOrRefusal)
{
    struct Case
    {
        const char* name;
        bool multiple;
        std::vector<std::optional<Paths>> answers;
        std::vector<MessageBoxButton> buttons;
        bool result;
        Paths paths;
        std::size_t requests;
        std::size_t questions;
    };
    // In the retried case two answers without a value each raise a question, both are answered
    // with the default button, and the third request brings /b.wav: three requests, two questions.
    // A closed question counts as a refusal.
    const Case cases[] = {
        {"several paths",
         true,
         {Paths{"/a/one.wav", "/a/two.wav"}},
         {},
         true,
         {"/a/one.wav", "/a/two.wav"},
         1,
         0},
        {"one path", false, {Paths{"/a/one.wav"}}, {}, true, {"/a/one.wav"}, 1, 0},
        {"single choice keeps the first",
         false,
         {Paths{"/a/one.wav", "/a/two.wav"}},
         {},
         true,
         {"/a/one.wav"},
         1,
         0},
        {"cancelled", true, {Paths{}}, {}, false, {}, 1, 0},
        {"failing, retried",
         false,
         {std::nullopt, std::nullopt, Paths{"/b.wav"}},
         {MessageBoxButton::defaultButton, MessageBoxButton::defaultButton},
         true,
         {"/b.wav"},
         3,
         2},
        {"failing, not retried",
         false,
         {std::nullopt, Paths{"/b.wav"}},
         {MessageBoxButton::alternate},
         false,
         {},
         1,
         1},
        {"failing, question closed", false, {std::nullopt}, {MessageBoxButton::cancelled}, false, {}, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so each row reloads both scripts and empties both
        // records before it runs.
        chooser->answers.assign(c.answers.begin(), c.answers.end());
        chooser->requests.clear();
        buttons.assign(c.buttons.begin(), c.buttons.end());
        questions.clear();
        Vuvazi::FileSelector selector(nullptr, Vuvazi::FileSelector::Style::openFile, {{"Wave files", "wav"}},
                                      c.multiple);
        EXPECT_EQ(selector.run("Load sample", "/home/me/samples/kick.wav"), c.result);
        EXPECT_EQ(selector.getSelectedPaths(), c.paths);
        // This check must stop the test on failure, since the next lines read the first request.
        ASSERT_EQ(chooser->requests.size(), c.requests);
        EXPECT_EQ(chooser->requests[0].title, "Load sample");
        EXPECT_EQ(chooser->requests[0].initialPath, "/home/me/samples/kick.wav");
        EXPECT_EQ(chooser->requests[0].allowMultiple, c.multiple);
        EXPECT_EQ(chooser->requests[0].fileTypes.size(), 1u);
        ASSERT_EQ(questions.size(), c.questions);
        for (const auto& q : questions)
        {
            EXPECT_EQ(q.title, "Error opening file selector");
            EXPECT_EQ(q.text, "An error occured while opening a file selector. Retry ?");
        }
    }
}

TEST_F(FileSelectors, ASecondRunForgetsTheFirstRunsPaths)
{
    // The second answer is an empty list, a cancel, so paths left over from the first run would
    // show up below.
    chooser->answers = {Paths{"/x.wav"}, Paths{}};
    Vuvazi::FileSelector selector(nullptr, Vuvazi::FileSelector::Style::selectFolder);
    EXPECT_TRUE(selector.run("Folder", "/"));
    EXPECT_EQ(chooser->requests[0].mode, FileChooserRequest::Mode::selectFolder);
    EXPECT_FALSE(selector.run("Folder", "/"));
    EXPECT_TRUE(selector.getSelectedPaths().empty());
}
