// A skin drawn as an editor: the demo skin, as a folder and as a zip, against a golden image.
// PLUME_UPDATE_GOLDEN=1 writes the golden image instead of comparing with it.
#include "SkinFixture.h"

#include "content/ZipArchive.h"
#include "framework/state/JsonPluginDescription.h"
#include "tests/framework/VstPluginFixture.h"
#include "tests/support/BitmapDifference.h"
#include "ui/widgets/BitmapButton.h"
#include "ui/widgets/Panel.h"
#include "ui/widgets/TextEditVectorBox.h"
#include "ui/widgets/VstEditor.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace WidgetTesting;
namespace fs = std::filesystem;

namespace
{
// The string, not the identifier, is what a widget looks up in the skin: learnButton reads the
// keys of "midiLearn". Renaming the constant is harmless, changing its text is not.
constexpr char demoPanel[] = "demoPanel";
constexpr char title[] = "title";
constexpr char levelKnob[] = "levelKnob";
constexpr char levelLabel[] = "levelLabel";
constexpr char learnButton[] = "midiLearn";
constexpr char learnLabel[] = "learnLabel";
constexpr char tempoBox[] = "tempoBox";
constexpr char tempoLabel[] = "tempoLabel";
constexpr char kitTab[] = "kitTab";

// A file that cannot be opened gives an empty string and no error, so a wrong path only shows up
// in whatever uses the text. Binary mode keeps the line endings as they are.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** The demo's widgets, as its scripts will place them. */
void addDemoWidgets(CFrame& frame)
{
    // The widgets get no rectangles here, so where they appear is decided by the skin, which must
    // be merged before this runs.
    frame.addView(new Vuvazi::Panel<demoPanel>);
    frame.addView(new Vuvazi::TextVectorBox<title>);
    auto* knob = new Vuvazi::BitmapBox<levelKnob>(5);
    knob->setValue(0.75f);
    frame.addView(knob);
    frame.addView(new Vuvazi::TextVectorBox<levelLabel>);
    auto* learn = new Vuvazi::BitmapButton<learnButton>(2);
    learn->setPressed(1);
    frame.addView(learn);
    frame.addView(new Vuvazi::TextVectorBox<learnLabel>);
    frame.addView(new Vuvazi::TextEditVectorBox<tempoBox>);
    frame.addView(new Vuvazi::TextVectorBox<tempoLabel>);
    frame.addView(new Vuvazi::TextVectorBox<kitTab>);
    frame.platformOnMouseMoved({180, 314}, {}); // over the tempo box: its hover border
}

struct DemoEditor : VstPluginTesting::ShellFixture
{
    // The description and the parameters are made first because the shell gets plain pointers to
    // them, and they have to stay alive as long as it does. The scaling is pinned to 1, so the
    // image has the same pixel size on any machine.
    DemoEditor()
    {
        Vuvazi::GuiProperties::get().clear();
        description = std::make_unique<Vuvazi::JsonPluginDescription>(
            readText(demoContent() / "pluginDescription.json"));
        description->setContentFolder(folder.path().string());
        parameters = VstPluginTesting::makeParameters();
        shell = new VstPluginTesting::TestShell(host.callback(), nullptr, description.get(), parameters.get(),
                                                nullptr, clock.source());
        shell->setEditor(editor = new Vuvazi::VstEditor(shell));
        Vuvazi::GuiProperties::setScaling("", 1.0);
    }
    // The property store is global, so it is emptied again to keep the demo skin out of the tests
    // that follow.
    ~DemoEditor() override { Vuvazi::GuiProperties::get().clear(); }

    /** Loads a skin path as the editor does, opens the editor headless and draws the demo. */
    SharedPointer<CBitmap> render(const std::string& skinPath)
    {
        // Starting from an empty store means the second drawing, from the zip, cannot pass on keys
        // left over from the folder.
        auto& store = Vuvazi::GuiProperties::get();
        store.clear();
        const std::string skin = store.resolveSkinPath(skinPath);
        // These are EXPECT checks because the function returns an image and an ASSERT cannot leave
        // it without a value.
        EXPECT_FALSE(skin.empty());
        store.loadFonts(skin);
        EXPECT_TRUE(store.mergeProperties(skin, true));
        EXPECT_EQ(dispatch(effEditOpen, 0, 0, nullptr), 1);
        // The frame is fetched after effEditOpen and is not used again once effEditClose has run.
        auto* frame = editor->getFrame();
        addDemoWidgets(*frame);
        frame->refresh();
        // The image is held in a SharedPointer before the editor closes, so that it survives the
        // frame it came from.
        SharedPointer<CBitmap> image(frame->getBackingBitmap());
        dispatch(effEditClose);
        return image;
    }

    Vuvazi::VstEditor* editor = nullptr;
};
} // namespace

// The first drawing is compared with a stored image within limits, the second with the first
// exactly. The loose limits absorb differences between font libraries; the exact ones hold because
// both drawings come from the same process.
TEST_F(DemoEditor, TheDemoSkinAsAFolderAndAsAZipDrawsTheGoldenImage)
{
    const fs::path skinFolder = demoContent() / "ui";
    const auto fromFolder = render(skinFolder.string());
    ASSERT_TRUE(fromFolder);
    EXPECT_EQ(fromFolder->getWidth(), 480);
    EXPECT_EQ(fromFolder->getHeight(), 380);

    const fs::path golden = testData("ui/widgets/demo-skin.png");
    // Being set is enough, whatever the value, so even "0" rewrites the image. The run then ends
    // as skipped and the zip is not compared.
    if (std::getenv("PLUME_UPDATE_GOLDEN") != nullptr)
    {
        fs::create_directories(golden.parent_path());
        ASSERT_TRUE(fromFolder->saveAsPNG(golden.string()));
        GTEST_SKIP() << "golden image written to " << golden;
    }
    const auto expected = CBitmap::fromFile(golden.string());
    ASSERT_TRUE(expected) << "no golden image at " << golden;
    // The sizes are checked with ASSERT because a comparison pixel by pixel makes sense only for
    // images of equal size.
    ASSERT_EQ(expected->getPixelWidth(), fromFolder->getPixelWidth());
    ASSERT_EQ(expected->getPixelHeight(), fromFolder->getPixelHeight());
    const auto [farShare, mean] = TestSupport::bitmapDifference(*fromFolder, *expected);
    // Text is drawn with DejaVu Sans; a different FreeType may move its edges a little.
    EXPECT_LT(farShare, 0.01) << "written next to the test data as demo-skin.actual.png";
    EXPECT_LT(mean, 2.0);
    // The EXPECT checks above do not stop the test, so a failing image can still be saved here.
    // The condition repeats their limits and has to change together with them.
    if (farShare >= 0.01 || mean >= 2.0)
        fromFolder->saveAsPNG((folder.path().parent_path() / "demo-skin.actual.png").string());

    // The same skin zipped draws the same image.
    const fs::path zip = folder.path() / "demo-skin.zip";
    {
        // The writer lives in its own block, so it is gone before the archive is opened for
        // reading.
        Reru::ZipWriter writer(zip.string());
        // The skin's sub-folders (its UI scripts) go in too, under their relative paths.
        for (const auto& entry : fs::recursive_directory_iterator(skinFolder))
        {
            // The recursive walk also yields the folders themselves, which have no bytes to store.
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Names are relative to the skin folder, so its files sit at the top of the archive,
            // and generic_string() gives the forward slashes that zip entries use on any platform.
            const std::string name = fs::relative(entry.path(), skinFolder).generic_string();
            ASSERT_TRUE(writer.addFile(name, bytes.data(), bytes.size()));
        }
        // A zip's directory is written at its end, so the archive is complete only after finish()
        // has succeeded.
        ASSERT_TRUE(writer.finish());
    }
    const auto fromZip = render(zip.string());
    ASSERT_TRUE(fromZip);
    const auto [zipFar, zipMean] = TestSupport::bitmapDifference(*fromZip, *fromFolder);
    // No tolerance is needed here: fonts and drawing code are the same for both images, so any
    // difference would come from how the skin was loaded.
    EXPECT_EQ(zipFar, 0.0);
    EXPECT_EQ(zipMean, 0.0);
}
