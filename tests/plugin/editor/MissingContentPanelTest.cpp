// The editor of a plug-in that cannot use its content: it exists whatever the content's state,
// opens at the product's size and holds only the plain panel, which says what the missing-content
// alert said; the panel wraps its text to its width.
#include "plugin/editor/MissingContentPanel.h"

#include "platform/gui/CFrame.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "plugin/editor/FrontEndEditor.h"
#include "plugin/editor/ProductEditor.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedHost.h"
#include "tests/support/TempFolder.h"
#include "ui/widgets/VstEditor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
/** One unit a character: bytes that continue a UTF-8 sequence count for nothing. */
double characters(std::string_view text)
{
    // A lead byte such as 0xC3 counts 1 and the 0xA9 after it counts 0, so each accented letter in
    // the cases below measures one unit although it takes two bytes.
    double n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0.0 : 1.0;
    return n;
}

TEST(MissingContentPanel, TextWrapsAtSpacesAndCutsWordsWiderThanALine)
{
    struct Case
    {
        const char* text;
        double width;
        std::vector<std::string> lines;
    };
    // A width is a limit a line may reach: "the content" is 11 characters and fits in 11. Spaces
    // at a break or at the end are dropped, and empty text still gives one empty line. In the path
    // case the first word is cut after 10 and again after 20 characters; the rest, ".zodod", then
    // shares its line with "is" (9 characters), and "missing" no longer fits. At width 0.5 not
    // even one letter fits, yet each line takes one, so the wrapping always moves on.
    const Case cases[] = {
        {"", 10, {""}},
        {"one line", 10, {"one line"}},
        {"the content is missing", 11, {"the content", "is missing"}},
        {"spaces   between  words ", 8, {"spaces", "between", "words"}},
        {"first\nsecond", 40, {"first", "second"}},
        {"/a/long/path/to/data.zodod is missing", 10, {"/a/long/pa", "th/to/data", ".zodod is", "missing"}},
        {"caf\xc3\xa9\xc3\xa9\xc3\xa9", 4, {"caf\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
        {"abc", 0.5, {"a", "b", "c"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Reru::wrapText(c.text, c.width, characters), c.lines);
    }
}

/** The product's engine with its editor installed, in an install folder the test fills. */
class EditorWithoutContent : public ::testing::Test
{
protected:
    // The hooks go in before start makes the effect, so that the engine finds the product's
    // editor.
    EditorWithoutContent() { Reru::installProductEditor(); }
    ~EditorWithoutContent() override
    {
        if (effect != nullptr)
        {
            EngineTests::dispatch(effect, effEditClose);
            EngineTests::closeEffect(effect);
        }
        Reru::installEditorHooks({});
    }

    void start()
    {
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(effect, nullptr);
        EngineTests::replayHostStartup(effect);
    }

    // Gives null when there is no editor or no open frame, when the frame holds any number of
    // views but one, or when its one view is something else. A non-null result therefore also
    // proves that nothing lies beside the panel.
    Reru::MissingContentPanel* panel() const
    {
        auto* editor = dynamic_cast<Vuvazi::VstEditor*>(AudioEffect::fromAeffect(effect)->getEditor());
        Platform::CFrame* frame = editor ? editor->getFrame() : nullptr;
        if (frame == nullptr || frame->getNbViews() != 1) return nullptr;
        return dynamic_cast<Reru::MissingContentPanel*>(frame->getView(0));
    }

    // The order of these members matters: dataHome and container are both built from home's path,
    // so home has to come first. The destructor's body runs before any of them goes, so the host
    // and the recorder are still there while the effect closes.
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    std::filesystem::path container = home.path() / "Fenwright" / "Plume Darur" / "data.zodod";
    TestSupport::AlertRecorder alerts;
    TestSupport::ScriptedHost host;
    AEffect* effect = nullptr;
};

TEST_F(EditorWithoutContent, OpensAtTheProductsSizeAndSaysWhatTheAlertSaid)
{
    struct Case
    {
        const char* name;
        const char* bytes; // null: no file at all
    };
    const Case cases[] = {{"missing", nullptr}, {"not a container", "not a content container"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An output stream does not make folders, so they are made first; on the second round they
        // exist already, which is no error. Removing the file clears what an earlier round left,
        // and does nothing when there is none.
        std::filesystem::create_directories(container.parent_path());
        std::filesystem::remove(container);
        // The unnamed stream is closed at the end of the statement, so the bytes are on disk
        // before start looks for the content.
        if (c.bytes) std::ofstream(container, std::ios::binary) << c.bytes;
        // Without this, front() below could return the alert of the round before.
        alerts.clear();
        start();
        ASSERT_FALSE(alerts.alerts().empty());
        // A copy, since it is compared with the panel's text twice more, after the editor has
        // opened and after it has opened again.
        const std::string alerted = alerts.alerts().front().text;
        EXPECT_NE(alerted.find(container.string()), std::string::npos) << alerted;

        EXPECT_NE(effect->flags & effFlagsHasEditor, 0);
        ERect* rect = nullptr;
        // The size is asked for before the editor opens, so it has to be known without a frame.
        ASSERT_EQ(EngineTests::dispatch(effect, effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right - rect->left, Reru::PlumeDarur::editorSizeWithoutContent.width);
        EXPECT_EQ(rect->bottom - rect->top, Reru::PlumeDarur::editorSizeWithoutContent.height);

        ASSERT_EQ(EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr), 1);
        Reru::MissingContentPanel* shown = panel();
        ASSERT_NE(shown, nullptr) << "the editor holds more than the panel, or another view";
        EXPECT_EQ(shown->getTitle(), Reru::PlumeDarur::productName);
        EXPECT_EQ(shown->getText(), alerted);
        EXPECT_EQ(shown->getViewSize().getWidth(), Reru::PlumeDarur::editorSizeWithoutContent.width);
        EXPECT_EQ(shown->getViewSize().getHeight(), Reru::PlumeDarur::editorSizeWithoutContent.height);
        // Closed and opened again, it says the same.
        EngineTests::dispatch(effect, effEditClose);
        // The panel is looked up afresh from here on, because shown came from the frame that has
        // just been closed.
        ASSERT_EQ(EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr), 1);
        ASSERT_NE(panel(), nullptr);
        EXPECT_EQ(panel()->getText(), alerted);
        EngineTests::dispatch(effect, effEditClose);
        EngineTests::closeEffect(effect);
    }
}

TEST_F(EditorWithoutContent, WithItsContentTheEditorHoldsTheProductUiAndNoPanel)
{
    // The content has to be in place before start, because the engine looks for it while it starts
    // up, as the alert in the test above shows.
    EngineTests::InstalledContent content;
    ASSERT_TRUE(content.isPacked());
    start();
    ASSERT_EQ(EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr), 1);
    auto* editor = dynamic_cast<Vuvazi::VstEditor*>(AudioEffect::fromAeffect(effect)->getEditor());
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getFrame(), nullptr);
    ASSERT_GE(editor->getFrame()->getNbViews(), 1u);
    // This check gives the null from panel() below its meaning: the frame is open and its first
    // view is the product's, so the null does not come from an editor that failed to open.
    EXPECT_NE(dynamic_cast<Reru::FrontEndEditor*>(editor->getFrame()->getView(0)), nullptr);
    EXPECT_EQ(panel(), nullptr);
}
} // namespace
