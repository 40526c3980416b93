// The product editor through the real VST3 bundle: the render tool opens it in a window on a
// private Xvfb display and saves its pixels, which match the golden image of the editor opened
// headless through the engine, on each of its pages.
#include "ProductEditorFixture.h"

#include "tests/support/InstalledContent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"
#include "tools/ContentPacker/ContentPacker.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

extern char** environ;

using namespace ProductEditorTesting;

namespace
{
/** Runs program with args and the environment changed by overrides ("NAME=value"); its exit
    status, or -1 when it did not run. Output goes to log; what the program used, to usage. */
int run(const std::vector<std::string>& args, const std::vector<std::string>& overrides,
        const std::filesystem::path& log, rusage* usage = nullptr)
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

    // A fork rather than a spawn: a child that shares this process's memory until it runs the
    // program would report this process's peak as its own.
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(output, 1);
        dup2(output, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    if (pid < 0) return -1;
    int status = 0;
    rusage used{};
    while (wait4(pid, &status, 0, &used) < 0)
        if (errno != EINTR) return -1;
    if (usage != nullptr) *usage = used;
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

namespace
{
void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/** A zlib stream of `size` bytes of `fill` after `head`, made without holding them. */
std::string zlibOf(const std::string& head, std::size_t size, char fill)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zlib(out, 1);
        zlib.write(head.data(), head.size());
        const std::string chunk(std::size_t(1) << 20, fill);
        for (std::size_t written = 0; written < size; written += chunk.size())
            zlib.write(chunk.data(), std::min(chunk.size(), size - written));
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

std::uint32_t crcOf(const std::string& bytes)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string bigEndian(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

/** A whole, valid grey PNG of side x side black pixels: small on disk, a gigapixel decoded. */
std::string blackPng(std::uint32_t side)
{
    const auto chunk = [](const std::string& type, const std::string& data)
    { return bigEndian(std::uint32_t(data.size())) + type + data + bigEndian(crcOf(type + data)); };
    // Each row: its filter byte, then one byte a pixel.
    const std::string pixels = zlibOf({}, std::size_t(side) * (side + 1), '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", bigEndian(side) + bigEndian(side) + std::string("\x08\x00\x00\x00\x00", 5)) +
           chunk("IDAT", pixels) + chunk("IEND", {});
}

/** What one run of the render tool on the demo content, changed by change, printed and used. */
struct EditorRun
{
    int status = -1;
    std::string output;
    SharedPointer<CBitmap> picture;
    double processorSeconds = 0.0;
    double wallSeconds = 0.0;
    std::size_t peakBytes = 0;
};

EditorRun openEditorOn(const std::function<void(const std::filesystem::path& ui)>& change)
{
    EditorRun result;
    TestSupport::TempFolder work;
    // The demo as it was packed: its source with the generated kit and pictures.
    const auto stage = std::filesystem::path(PLUME_DEMO_CONTENT).parent_path() / "content";
    const auto source = work.path() / "source";
    std::filesystem::copy(stage, source, std::filesystem::copy_options::recursive);
    change(source / "ui");
    const auto container = work.path() / "data.zodod";
    if (!Reru::ContentPacker::pack(source.string(), container.string(), {}).ok) return result;
    std::filesystem::remove_all(source);
    // The alerts the bundle shows after a call are centred on a screen large enough to leave the
    // editor's window, at its top left corner, uncovered.
    TestSupport::XvfbServer server("1920x1080x24");
    if (server.display().empty()) return result;
    TestSupport::InstalledContent content(container);
    if (!content.isInstalled()) return result;
    const auto png = work.path() / "editor.png";
    const auto log = work.path() / "render.log";
    rusage used{};
    const auto started = std::chrono::steady_clock::now();
    result.status = run({PLUME_RENDER_TOOL, PLUME_BUNDLE, "--seconds", "0.1", "--out",
                         (work.path() / "short.wav").string(), "--editor-png", png.string()},
                        {"DISPLAY=" + server.display()}, log, &used);
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.output = readText(log);
    result.picture = CBitmap::fromFile(png.string());
    result.processorSeconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                              double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
    result.peakBytes = std::size_t(used.ru_maxrss) * 1024u;
    return result;
}

int countOf(const std::string& said, const std::string& text)
{
    int n = 0;
    for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size()))
        ++n;
    return n;
}
} // namespace

/** A skin or pictures made to exhaust the editor, through the real bundle: each is refused
    before it costs the memory it asks for, the refusal names the file and the reason, and the
    editor paints the demo as it always does. The render tool runs in a process of its own, whose
    processor time and peak memory are read when it ends. */
TEST(BundleEditor, HostileSkinsAndPicturesAreRefusedSaidAndTheEditorPaintsAsBefore)
{
    if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "no demo content in this build";
    {
        TestSupport::XvfbServer server;
        if (server.display().empty()) GTEST_SKIP() << server.error();
    }
    const EditorRun clean = openEditorOn([](const std::filesystem::path&) {});
    ASSERT_EQ(clean.status, 0) << clean.output;
    EXPECT_EQ(countOf(clean.output, "The skin was loaded without"), 0) << clean.output;

    const std::string hugePicture = blackPng(16384);
    ASSERT_LT(hugePicture.size(), std::size_t(2) << 20); // about a megabyte
    struct Case
    {
        const char* what;
        std::function<void(const std::filesystem::path& ui)> change;
        std::vector<std::string> said; // each once
        bool refusesSkin = true;
        int scriptErrors = 0;
    };
    const Case cases[] = {
        {"a position of 1e308",
         [](const std::filesystem::path& ui)
         { writeBytes(ui / "zz.properties", "demoPanel.position = 1e308,0\n"); },
         {"ui/zz.properties: line 1: demoPanel.position lies outside any editor"}},
        // One byte over the limit stands for any size past it (the file is measured before it is read).
        {"a file of 16 MB and one byte holding one value",
         [](const std::filesystem::path& ui)
         {
             const std::string key = "title.text = ";
             writeBytes(ui / "zz.properties",
                        key + std::string((std::size_t(16) << 20) + 1 - key.size(), 'W'));
         },
         {"ui/zz.properties was not read: it is larger than 16 MB"}},
        {"a value of 64 KB and one byte",
         [](const std::filesystem::path& ui)
         { writeBytes(ui / "zz.properties", "title.text = " + std::string(65537, 'W') + "\n"); },
         {"ui/zz.properties: line 1: a key or value longer than 65536 bytes"}},
        {"1 MB of zlib inflating to a value of 1 GiB",
         [](const std::filesystem::path& ui)
         { writeBytes(ui / "zz.properties", zlibOf("title.text = ", std::size_t(1) << 30, 'W')); },
         {"ui/zz.properties was not read: it inflates to more than 16 MB"}},
        {"a million keys",
         [](const std::filesystem::path& ui)
         {
             std::string keys;
             for (int i = 0; i < 1000000; ++i)
                 keys += "k" + std::to_string(i) + " = 1\n";
             writeBytes(ui / "zz.properties", keys);
         },
         {"ui/zz.properties: line 65537: more than 65536 keys"}},
        {"eight pictures of 16384 x 16384 pixels",
         [&](const std::filesystem::path& ui)
         {
             std::string keys;
             for (int i = 0; i < 8; ++i)
             {
                 writeBytes(ui / ("huge" + std::to_string(i) + ".png"), hugePicture);
                 keys += "probe" + std::to_string(i) + ".bitmap = huge" + std::to_string(i) + ".png\n";
             }
             writeBytes(ui / "zz.properties", keys);
         },
         {"huge0.png was not loaded: a picture of 16384 x 16384 pixels is larger than a picture may be",
          "huge7.png was not loaded: a picture of 16384 x 16384 pixels"}},
        // Each tick of each timer holds the editor's message thread 200 ms: together they would
        // take it for four seconds a pass, and the editor would never finish painting.
        {"twenty editor script timers that sleep",
         [](const std::filesystem::path& ui)
         {
             writeBytes(ui / "scripts" / "timers.js",
                        "for (var i = 0; i < 20; ++i) plugin.createTimer('sleep(200); 1', 0);");
         },
         {},
         false},
        {"an editor script that sleeps for ever",
         [](const std::filesystem::path& ui) {
             writeBytes(ui / "scripts" / "sleep.js",
                        "while (true) { try { sleep(2147483647); } catch (e) {} }");
         },
         {"ui/scripts/sleep.js took too long"},
         false,
         1},
        // Its finalizer runs when the instance closes, as the tool ends.
        {"an editor script whose finalizer spins",
         [](const std::filesystem::path& ui)
         {
             writeBytes(ui / "scripts" / "fin.js",
                        "var kept = {}; Duktape.fin(kept, function () { while (true) {} });");
         },
         {},
         false},
        {"an editor script that raises a hundred thousand alerts",
         [](const std::filesystem::path& ui) {
             writeBytes(ui / "scripts" / "flood.js", "for (var i = 0; i < 100000; ++i) alert('flood ' + i);");
         },
         {"Plume Darur: flood 0\n", "99999 more alerts like this one were not shown: flood 0"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const EditorRun hostile = openEditorOn(c.change);
        ASSERT_EQ(hostile.status, 0) << hostile.output;
        EXPECT_NE(hostile.output.find("editor: first full paint after"), std::string::npos) << hostile.output;
        EXPECT_EQ(countOf(hostile.output, "Script Error"), c.scriptErrors) << hostile.output.substr(0, 2000);
        // Said once, in one alert for the skin.
        EXPECT_EQ(countOf(hostile.output, "The skin was loaded without what it could not hold"),
                  c.refusesSkin ? 1 : 0)
            << hostile.output.substr(0, 2000);
        for (const std::string& text : c.said)
            EXPECT_EQ(countOf(hostile.output, text), 1) << text << " in:\n" << hostile.output.substr(0, 2000);
        // Refused before it was held: no more than a clean opening's memory and time, within
        // what reading at most one 16 MB file costs (a picture decoded would be a gigabyte, a
        // skin of a million keys hundreds of megabytes).
        EXPECT_LT(hostile.peakBytes, clean.peakBytes + (std::size_t(100) << 20))
            << "a clean opening peaked at " << (clean.peakBytes >> 20) << " MB";
        EXPECT_LT(hostile.processorSeconds, 2.0 * clean.processorSeconds + 2.0)
            << "a clean opening took " << clean.processorSeconds << " s";
        // Sleeping timers cost no processor time but hold the message thread: the editor must
        // open, paint and close about as soon as a clean one (passes of the timers back to back
        // delayed the run by about a minute).
        EXPECT_LT(hostile.wallSeconds, 3.0 * clean.wallSeconds + 10.0)
            << "a clean run took " << clean.wallSeconds << " s";
        ASSERT_TRUE(hostile.picture) << hostile.output;
        expectMatchesGolden(*hostile.picture, demoEditorGolden());
    }
}
