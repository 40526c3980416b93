#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"
#include "plugin/editor/FrontEndEditor.h"
#include "plugin/editor/ReruFrontEndPluginUI.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace Reru
{
class EngineVst;
}

namespace ProductEditorTesting
{
using namespace Platform;

/** The test content with script support and the given extra files (a "ui" folder, its scripts). */
std::map<std::string, std::string> contentWith(const std::map<std::string, std::string>& extra);

/** Packs files as an expansion of the test content into the install folder. */
bool installExpansion(const std::filesystem::path& installFolder, const std::string& name,
                      std::map<std::string, std::string> files);

/** The engine plug-in on content with the product editor installed, opened as a host opens it;
    its editor is opened and closed through the AEffect. Every alert is recorded. */
struct ProductEditor : ::testing::Test
{
    ProductEditor();
    ~ProductEditor() override;

    /** Makes the engine on files; extra files go into the install folder before it opens. */
    void start(const std::map<std::string, std::string>& files,
               const std::map<std::string, std::string>& installFiles = {},
               const std::map<std::string, std::string>& expansion = {});
    Reru::EngineVst& engine() const;
    std::string eval(const std::string& code);
    /** Opens the editor headless; true when it opened. */
    bool open();
    void close();
    CFrame* frame() const;
    Reru::FrontEndEditor* frontEnd() const;
    Reru::ReruFrontEndPluginUI* ui() const;

    TestSupport::AlertRecorder alerts;
    TestSupport::ScriptedHost host;
    std::unique_ptr<EngineTests::InstalledContent> content;
    AEffect* effect = nullptr;
};
} // namespace ProductEditorTesting

namespace ProductEditorTesting
{
/** Where the golden image of the demo editor lives. */
std::filesystem::path demoEditorGolden();

/** Holds an image against the golden one (within the tolerance of font rendering); with
    PLUME_UPDATE_GOLDEN set writes it instead. Saves the image beside the golden one as
    ".actual.png" when it does not match. */
void expectMatchesGolden(const CBitmap& image, const std::filesystem::path& golden);
} // namespace ProductEditorTesting
