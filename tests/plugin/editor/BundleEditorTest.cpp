// The product editor through the real VST3 bundle: the render tool opens it in a window on a
// private Xvfb display and saves its pixels, which match the golden image of the editor opened
// headless through the engine, on each of its pages.
#include "ProductEditorFixture.h"

#include "tests/support/InstalledContent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

using namespace ProductEditorTesting;

namespace
{
/** Runs program with args and the environment changed by overrides ("NAME=value"); its exit
    status, or -1 when it did not run. Output goes to log. */
int run(const std::vector<std::string>& args, const std::vector<std::string>& overrides,
        const std::filesystem::path& log)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(BundleEditor, TheRenderToolsPicturesThroughTheBundleMatchTheHeadlessGoldens)
{
    if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "no demo content in this build";
    // The editor opens on the page the install's settings name, as scripts/render-demo.sh uses
    // for its second picture.
    struct Case
    {
        const char* settings;
        std::filesystem::path golden;
    };
    const Case cases[] = {
        {nullptr, demoEditorGolden()},
        {"{\"editorPage\": \"Mix\"}\n", demoEditorGolden().replace_filename("demo-editor-mix.png")}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.golden.filename().string());
        // A display per run: the private server ends with its last client.
        TestSupport::XvfbServer server;
        if (server.display().empty()) GTEST_SKIP() << server.error();
        TestSupport::InstalledContent content(PLUME_DEMO_CONTENT);
        ASSERT_TRUE(content.isInstalled());
        if (c.settings) std::ofstream(content.installFolder() / "config.json") << c.settings;
        TestSupport::TempFolder work;
        const auto png = work.path() / "editor.png";
        const auto log = work.path() / "render.log";
        const int status = run({PLUME_RENDER_TOOL, PLUME_BUNDLE, "--seconds", "0.1", "--out",
                                (work.path() / "short.wav").string(), "--editor-png", png.string()},
                               {"DISPLAY=" + server.display()}, log);
        const std::string output = readText(log);
        ASSERT_EQ(status, 0) << output;
        EXPECT_NE(output.find("editor: first full paint after"), std::string::npos) << output;
        const auto image = CBitmap::fromFile(png.string());
        ASSERT_TRUE(image) << output;
        EXPECT_EQ(image->getPixelWidth(), 480);
        EXPECT_EQ(image->getPixelHeight(), 380);
        expectMatchesGolden(*image, c.golden);
    }
}
