/*
 * Builds the engine plug-in on packed test content, drives its editor through the AEffect with a
 * host's calls, and gives tests a way to its views and its script context. A test calls start
 * first, because engine, eval, open and close all work on the effect it makes. From there ui goes
 * through frontEnd, frontEnd through frame and frame through engine, and the view lookups give
 * null when a link is absent. The editor hooks and the skin properties are shared by the whole
 * process, so the constructor and the destructor both set them. The golden image functions at the
 * end need only a bitmap and a path.
 */
#include "ProductEditorFixture.h"

#include "platform/script/Dukglue.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "plugin/editor/ProductEditor.h"
#include "tests/support/BitmapDifference.h"
#include "tests/support/GoldenRender.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/VstEditor.h"

#include <duktape.h>

#include <algorithm>
#include <cstdlib>

namespace ProductEditorTesting
{
// Later entries win: the description here replaces the default one and turns script support on,
// and a file in extra replaces any earlier one of the same name, the description included.
std::map<std::string, std::string> contentWith(const std::map<std::string, std::string>& extra)
{
    auto files = EngineTests::defaultContent();
    // A preset the instrument takes, so that the only alerts are the editor's own.
    files["presets/Kits/Big Room.velmp"] = R"({"path":"@ReruInstrument","uid":"Kit"})";
    files["pluginDescription.json"] =
        R"({"name":"Plume Darur","vstid":"PlDr","vendorName":"Fenwright","productName":"Plume Darur",)"
        R"("numInputs":0,"numOutputs":2,"isSynth":true,"hasJavascriptSupport":true,)"
        R"("editorWidth":300,"editorHeight":200,"canDo":["receiveVstMidiEvent","receiveVstEvents"]})";
    for (const auto& [name, bytes] : extra)
        files[name] = bytes;
    return files;
}

// The files are taken by value because the description is added to them, replacing one the caller
// may have passed. They are written to a temporary folder that goes when the function returns;
// only the packed container stays in the install folder. The description carries the same vstid as
// the one in contentWith.
bool installExpansion(const std::filesystem::path& installFolder, const std::string& name,
                      std::map<std::string, std::string> files)
{
    files["contentDescription.json"] = R"({"expansionID":"EXPA","name":"Extra","vstid":"PlDr"})";
    TestSupport::TempFolder source;
    for (const auto& [file, bytes] : files)
        EngineTests::writeFile(source.path() / file, bytes);
    Reru::ContentPacker::Options options;
    options.maskWord = 4242u;
    return Reru::ContentPacker::pack(source.path().string(), (installFolder / name).string(), options).ok;
}

// Clearing first keeps skin values that an earlier test loaded from showing up in this one.
ProductEditor::ProductEditor()
{
    Vuvazi::GuiProperties::get().clear();
    Vuvazi::GuiProperties::setScaling("", 1.0);
    Reru::installProductEditor();
}

// The editor closes before its effect, and the hooks go only after both. The check on effect
// covers a test that never called start, or whose start failed before the engine was made. The
// content and the host are members, so they outlive this body.
ProductEditor::~ProductEditor()
{
    if (effect)
    {
        close();
        EngineTests::closeEffect(effect);
    }
    Reru::installEditorHooks({});
    Vuvazi::GuiProperties::get().clear();
}

// Everything is put in the install folder before the entry point runs, so the engine meets the
// loose files and the expansion as it starts. An empty expansion map means no expansion container
// at all, not an empty one.
void ProductEditor::start(const std::map<std::string, std::string>& files,
                          const std::map<std::string, std::string>& installFiles,
                          const std::map<std::string, std::string>& expansion)
{
    content = std::make_unique<EngineTests::InstalledContent>(files);
    ASSERT_TRUE(content->isPacked());
    for (const auto& [name, bytes] : installFiles)
        EngineTests::writeFile(content->installFolder() / name, bytes);
    if (!expansion.empty())
    {
        ASSERT_TRUE(installExpansion(content->installFolder(), "Extra.zodod", expansion));
    }
    effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    ASSERT_NE(effect, nullptr);
    EngineTests::replayHostStartup(effect);
    // eval hands this context straight to Duktape, so a start without one counts as failed.
    ASSERT_NE(engine().getContext(), nullptr);
}

Reru::EngineVst& ProductEditor::engine() const
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}

// A script error does not fail the test by itself: it comes back as text starting with "error: ".
// Success and failure both leave exactly one value on the Duktape stack, so each path pops once.
// The text is copied before the pop because Duktape owns the characters only as long as the value
// is on the stack. Results are always text, so a number 1 is compared as "1".
std::string ProductEditor::eval(const std::string& code)
{
    duk_context* ctx = engine().getContext();
    if (duk_peval_string(ctx, code.c_str()) != 0)
    {
        std::string error = std::string("error: ") + duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return error;
    }
    std::string result = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return result;
}

bool ProductEditor::open()
{
    return EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr) == 1;
}

void ProductEditor::close()
{
    EngineTests::dispatch(effect, effEditClose);
}

CFrame* ProductEditor::frame() const
{
    auto* editor = dynamic_cast<Vuvazi::VstEditor*>(engine().getEditor());
    return editor ? editor->getFrame() : nullptr;
}

Reru::FrontEndEditor* ProductEditor::frontEnd() const
{
    CFrame* f = frame();
    if (!f) return nullptr;
    // Looks through all views rather than taking the first, so it works wherever the front end
    // stands in the frame.
    for (std::uint32_t i = 0; i < f->getNbViews(); ++i)
        if (auto* view = dynamic_cast<Reru::FrontEndEditor*>(f->getView(i))) return view;
    return nullptr;
}

Reru::ReruFrontEndPluginUI* ProductEditor::ui() const
{
    Reru::FrontEndEditor* editor = frontEnd();
    return editor ? dynamic_cast<Reru::ReruFrontEndPluginUI*>(editor->getFrontEndView()) : nullptr;
}
} // namespace ProductEditorTesting

namespace ProductEditorTesting
{
std::filesystem::path demoEditorGolden()
{
    return TestSupport::goldenPath("plugin/editor", "demo-editor").replace_extension(".png");
}

void expectMatchesGolden(const CBitmap& image, const std::filesystem::path& golden)
{
    // Only the presence of the variable counts; an empty value also writes the image. The skip
    // marks the test as skipped, so a run that writes images is not taken for one that compared
    // them.
    if (std::getenv("PLUME_UPDATE_GOLDEN") != nullptr)
    {
        std::filesystem::create_directories(golden.parent_path());
        ASSERT_TRUE(image.saveAsPNG(golden.string()));
        GTEST_SKIP() << "golden image written to " << golden;
    }
    const auto expected = CBitmap::fromFile(golden.string());
    ASSERT_TRUE(expected) << "no golden image at " << golden;
    // The sizes are settled first, since the difference compares two images of equal size.
    ASSERT_EQ(expected->getPixelWidth(), image.getPixelWidth());
    ASSERT_EQ(expected->getPixelHeight(), image.getPixelHeight());
    const auto [farShare, mean] = TestSupport::bitmapDifference(image, *expected);
    // Text is drawn with DejaVu Sans; another FreeType may move its edges a little.
    EXPECT_LT(farShare, 0.01);
    EXPECT_LT(mean, 2.0);
    // The checks above do not return on failure, so this line is reached and repeats their limits:
    // a value equal to a limit fails and is saved too. For "demo-editor.png" the saved file is
    // "demo-editor.actual.png".
    if (farShare >= 0.01 || mean >= 2.0)
        image.saveAsPNG((golden.parent_path() / (golden.stem().string() + ".actual.png")).string());
}
} // namespace ProductEditorTesting
