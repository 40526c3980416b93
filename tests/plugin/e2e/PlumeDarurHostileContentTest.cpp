// "Plume Darur.vst3" on content that misbehaves, packed into a real container and loaded as a
// host loads the bundle: scripts that hang or hoard are stopped within their budget, and each
// refused piece of content or state is reported once, naming it, while the rest of the kit plays.
#include "tests/plugin/e2e/BundleHost.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// The budget of a content file run at open.
constexpr double openBudgetSeconds = 3.0;
// The budget of all the content files run at one load together.
constexpr double loadBudgetSeconds = 10.0;

int countOf(const std::string& said, const std::string& text)
{
    int n = 0;
    for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size()))
        ++n;
    return n;
}

void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/** How loud one hit of a note is through the instance. */
double levelOf(juce::AudioPluginInstance& plugin, int note, int velocity = 100)
{
    return analyse(render(plugin, toSequence({Note{0, note, velocity, 2400}}, rate), rate, blockSize, 24000))
        .rms;
}

/** The processor time this process has spent, on all its threads. */
double processorSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

/** The peak resident memory of the process so far, in bytes. */
std::size_t peakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024u;
}

/** One instance made on the installed content: what it said while it was made, how long that
    took, and the processor time it spent. The host has looked into the bundle before (with an
    instance of its own). */
struct Made
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::string said;
    double seconds = 0.0;
    double processor = 0.0;
};

Made makeInstance(BundleHost& host)
{
    Made made;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const double startProcessor = processorSeconds();
    juce::String error;
    made.plugin = host.create(rate, blockSize, error);
    made.processor = processorSeconds() - startProcessor;
    made.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    made.said = testing::internal::GetCapturedStderr();
    EXPECT_NE(made.plugin, nullptr) << error;
    return made;
}

TEST(PlumeDarurHostileContentTest, AScriptThatHangsOrHoardsIsStoppedAndTheKitPlays)
{
    struct Case
    {
        const char* what;
        const char* script;
        bool hoards;
        bool stoppedAtOpen = true; // else only its finalizer misbehaves, when the instance closes
    };
    const Case cases[] = {
        {"an endless loop", "while (true) {}", false},
        {"endless allocation", "var hoard = []; while (true) hoard.push('x'.repeat(1000) + hoard.length);",
         true},
        {"a sleep for ever", "sleep(2147483647);", false},
        {"sleeps in a loop that catches its stop", "while (true) { try { sleep(1000); } catch (e) {} }",
         false},
        {"a catastrophic regular expression in a loop that catches its stop",
         "while (true) { try { /^(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) {} }", false},
        {"a finalizer that spins", "var kept = {}; Duktape.fin(kept, function () { while (true) {} });",
         false, false},
    };
    // What opening the kit costs without the script. The budget is read on the wall clock, but
    // the rest of an open slows with the machine's load (a loaded two-core machine took 1.5 s
    // over the budget): the processor time an open spends beyond its script's budget is what
    // shows the script was stopped, and the wall clock only has to stay within a few budgets (a
    // script that is never stopped keeps the open for ever).
    double cleanProcessor = 0.0;
    {
        InstalledDemoContent content;
        ASSERT_TRUE(content.isInstalled());
        BundleHost host;
        Made clean = makeInstance(host);
        ASSERT_NE(clean.plugin, nullptr);
        cleanProcessor = clean.processor;
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChangedDemoContent content(
            [&](const std::filesystem::path& folder)
            {
                writeText(folder / "scripts" / "bad.js", c.script);
                return true;
            });
        ASSERT_TRUE(content.isInstalled());
        BundleHost host;
        Made made = makeInstance(host);
        ASSERT_NE(made.plugin, nullptr);
        EXPECT_LT(made.processor, openBudgetSeconds + 2.0 * cleanProcessor + 0.5)
            << "the open without the script spent " << cleanProcessor << " s";
        EXPECT_LT(made.seconds, 3.0 * openBudgetSeconds);
        EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
        if (!c.stoppedAtOpen)
        {
            EXPECT_EQ(countOf(made.said, "Script Error"), 0) << made.said;
            // Its finalizer runs when the instance closes, within the budget of a callback; the
            // ceiling holds on a loaded machine and a finalizer that is never stopped never closes.
            const auto closing = std::chrono::steady_clock::now();
            made.plugin.reset();
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count(),
                      openBudgetSeconds);
            continue;
        }
        EXPECT_EQ(countOf(made.said, "Script Error"), 1) << made.said;
        EXPECT_EQ(countOf(made.said, "scripts/bad.js"), 1) << made.said;
        // A script that hoards meets the memory limit, or on a slow machine its budget first.
        const int stops =
            countOf(made.said, "took too long") + countOf(made.said, "ran out of script memory");
        EXPECT_EQ(stops, 1) << made.said;
        if (!c.hoards)
        {
            EXPECT_EQ(countOf(made.said, "took too long"), 1) << made.said;
        }
    }
}

TEST(PlumeDarurHostileContentTest, EachRefusedPieceOfTheKitIsNamedOnceAndTheRestPlays)
{
    using Change = std::function<void(const std::filesystem::path& folder)>;
    // The loudest region of the snare (note 38) is damaged; the kick (note 36) and the softer
    // snare must still play.
    const auto replaceInKit = [](const std::string& from, const std::string& to)
    {
        return [from, to](const std::filesystem::path& folder)
        {
            const auto file = folder / "multisamples" / "Demo Kit.velmm";
            std::string text = readText(file);
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
            writeText(file, text);
        };
    };
    struct Case
    {
        const char* what;
        Change change;
        std::vector<std::string> named; // each said exactly once
    };
    const Case cases[] = {
        {"a region path that leaves the content",
         replaceInKit("\"snare_v3_rr1.vuduv\"", "\"../../../secret.wav\""),
         {"\"../../../secret.wav\" leaves the content"}},
        {"an absolute region path",
         replaceInKit("\"snare_v3_rr1.vuduv\"", "\"/etc/passwd\""),
         {"\"/etc/passwd\" leaves the content"}},
        {"a loop outside its sample",
         [](const std::filesystem::path& folder)
         {
             writeText(folder / "samples" / "snare_v3_rr1.vuduv", R"({"audio": "snare_v3_rr1.wav", "k": 38,
             "loops": [{"start": 100, "end": 99999999}]})");
         },
         {"samples/snare_v3_rr1.vuduv: its loop [100, 99999999) lies outside"}},
        {"a WAV header that claims more than the file holds",
         [](const std::filesystem::path& folder)
         {
             const auto file = folder / "samples" / "snare_v3_rr1.wav";
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         {"samples/snare_v3_rr1.wav: the file holds"}},
        {"a FLAC cut inside a frame",
         [](const std::filesystem::path& folder)
         {
             const auto file = folder / "samples" / "crash_v1_rr1.flac";
             std::filesystem::resize_file(file, std::filesystem::file_size(file) * 2 / 3 + 7);
         },
         {"samples/crash_v1_rr1.flac: "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChangedDemoContent content(
            [&](const std::filesystem::path& folder)
            {
                c.change(folder);
                return true;
            });
        ASSERT_TRUE(content.isInstalled());
        BundleHost host;
        Made made = makeInstance(host);
        ASSERT_NE(made.plugin, nullptr);
        for (const std::string& text : c.named)
            EXPECT_EQ(countOf(made.said, text), 1) << made.said;
        EXPECT_EQ(countOf(made.said, "Velmor Engine"), 1) << made.said;
        EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
        EXPECT_GT(levelOf(*made.plugin, 38, 30), 0.001);
    }
}

TEST(PlumeDarurHostileContentTest, ARefusedStateIsNamedOnceAndThePreviousStatePlays)
{
    InstalledDemoContent content;
    ASSERT_TRUE(content.isInstalled());
    BundleHost host;
    Made made = makeInstance(host);
    ASSERT_NE(made.plugin, nullptr);
    const juce::MemoryBlock saved = stateOf(*made.plugin);
    const std::string engineState = engineStateOf(saved);
    ASSERT_FALSE(engineState.empty());
    std::string wrongKit = engineState;
    const auto kitAt = wrongKit.find("\"multisample\":\"Demo Kit.velmm\"");
    ASSERT_NE(kitAt, std::string::npos);
    wrongKit.replace(kitAt, std::string("\"multisample\":\"Demo Kit.velmm\"").size(), "\"multisample\":5");
    std::string wrongLayers = engineState;
    wrongLayers.replace(wrongLayers.find("\"layers\":["), std::string("\"layers\":[").size(),
                        "\"layers\":5,\"unread\":[");
    // The engine state keeps its length inside the host state: indents make room for the change.
    while (wrongLayers.size() > engineState.size())
        wrongLayers.erase(wrongLayers.find('\t'), 1);

    // What the host itself hands over may be no state of the plug-in at all: the bridge refuses
    // it as the engine refuses its own.
    juce::Random random(87);
    juce::MemoryBlock noise(4096);
    random.fillBitsRandomly(noise.getData(), noise.getSize());
    const char* const engineRefusal = "The saved state was not loaded";
    const char* const hostRefusal = "The state the host gave";

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        const char* refusal;
        const char* reason;
    };
    const Case cases[] = {
        {"not JSON", withEngineState(saved, "{\"path\": \"@ReruInstrument\", \"layers\": ["), engineRefusal,
         "is not valid JSON"},
        {"nested a thousand deep",
         withEngineState(saved, "{\"stash\":" + std::string(1000, '[') + std::string(1000, ']') + "}"),
         engineRefusal, "nested too deeply"},
        {"a list", withEngineState(saved, "[1,2,3]"), engineRefusal, "is not a JSON object"},
        {"null", withEngineState(saved, "null"), engineRefusal, "is not a JSON object"},
        {"a string", withEngineState(saved, "\"@ReruInstrument\""), engineRefusal, "is not a JSON object"},
        {"a sampler whose kit is a number", withEngineState(saved, wrongKit), engineRefusal,
         "\"multisample\" is not a text"},
        {"layers that are not a list", withEngineState(saved, wrongLayers), engineRefusal,
         "\"layers\" is not a list"},
        {"a component state of random bytes", withComponentState(saved, noise), hostRefusal,
         "it is not a saved state of"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.state.isEmpty());
        testing::internal::CaptureStderr();
        made.plugin->setStateInformation(c.state.getData(), static_cast<int>(c.state.getSize()));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countOf(said, c.refusal), 1) << said;
        EXPECT_EQ(countOf(said, c.reason), 1) << said;
        EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
        // The host's next save is the state the user had, whole.
        EXPECT_TRUE(stateOf(*made.plugin) == saved);
    }
}

TEST(PlumeDarurHostileContentTest, AStateOfValuesOutOfRangeIsHeldToThemSaidOnceAndSavedWhole)
{
    InstalledDemoContent content;
    ASSERT_TRUE(content.isInstalled());
    BundleHost host;
    Made made = makeInstance(host);
    ASSERT_NE(made.plugin, nullptr);
    const juce::MemoryBlock saved = stateOf(*made.plugin);
    std::string text = engineStateOf(saved);
    const std::size_t size = text.size();
    // Every parameter value of the state at an extreme: far beyond, negative, the least integer,
    // a denormal, a million.
    const std::string list = "\"parameters\":[";
    const auto from = text.find(list);
    ASSERT_NE(from, std::string::npos) << text.substr(0, 300);
    const auto to = text.find(']', from);
    ASSERT_NE(to, std::string::npos);
    const auto count = std::count(text.begin() + long(from), text.begin() + long(to), ',') + 1;
    const char* extremes[] = {"1e308", "-1", "-2147483648", "1e-310", "1000000"};
    std::string values;
    for (long i = 0; i < count; ++i)
        values += std::string(i > 0 ? "," : "") + extremes[i % 5];
    text.replace(from + list.size(), to - from - list.size(), values);
    // The engine state keeps its length inside the host state: layout makes room for the change.
    for (const char room : {'\t', '\n'})
        for (auto at = text.find(room); text.size() > size && at != std::string::npos; at = text.find(room))
            text.erase(at, 1);
    ASSERT_LE(text.size(), size);
    const juce::MemoryBlock hostile = withEngineState(saved, text);
    ASSERT_FALSE(hostile.isEmpty());

    testing::internal::CaptureStderr();
    made.plugin->setStateInformation(hostile.getData(), static_cast<int>(hostile.getSize()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(said, "was loaded, but"), 1) << said;
    EXPECT_EQ(countOf(said, "outside what it may hold"), 1) << said;

    // It plays, finite and within full scale.
    const auto stats =
        analyse(render(*made.plugin, toSequence({Note{0, 36, 100, 2400}}, rate), rate, blockSize, 24000));
    EXPECT_EQ(stats.nonFinite, 0);
    EXPECT_LE(stats.peak, 1.0f);

    // The save holds what it plays, and loads again without a word into the same save.
    const juce::MemoryBlock held = stateOf(*made.plugin);
    ASSERT_FALSE(engineStateOf(held).empty());
    testing::internal::CaptureStderr();
    made.plugin->setStateInformation(held.getData(), static_cast<int>(held.getSize()));
    const std::string saidAgain = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(saidAgain, "outside"), 0) << saidAgain;
    EXPECT_TRUE(stateOf(*made.plugin) == held);
}

/** What the content's scripts left in the instrument's stash, as the host's save holds it. */
std::string stashOf(juce::AudioPluginInstance& plugin)
{
    const std::string text = engineStateOf(stateOf(plugin));
    const std::string key = "\"stash\":\"";
    const auto from = text.find(key);
    if (from == std::string::npos) return {};
    const auto to = text.find('"', from + key.size());
    return to == std::string::npos ? std::string() : text.substr(from + key.size(), to - from - key.size());
}

/** Writes a zlib stream that inflates to `size` bytes of spaces, without holding them. */
bool writeInflatingToSpaces(const std::filesystem::path& file, std::size_t size)
{
    std::filesystem::create_directories(file.parent_path());
    juce::File target(juce::String(file.string()));
    target.deleteFile();
    juce::FileOutputStream out(target);
    if (out.failedToOpen()) return false;
    {
        juce::GZIPCompressorOutputStream zlib(out, 1);
        const std::string spaces(std::size_t(1) << 20, ' ');
        for (std::size_t written = 0; written < size; written += spaces.size())
            if (!zlib.write(spaces.data(), std::min(spaces.size(), size - written))) return false;
    }
    return true;
}

/** Content changed for each case while one host, which looked into the bundle on the plain demo
    content, makes the instances: only the instance runs the case's scripts, once. */
class PlumeDarurHostileScriptsTest : public ::testing::Test
{
protected:
    InstalledDemoContent plain;
    BundleHost host;
};

TEST_F(PlumeDarurHostileScriptsTest, ManyFilesThatSpinOrOneThatInflatesStopWithinTheLoadAndTheKitPlays)
{
    ASSERT_TRUE(plain.isInstalled());
    double cleanProcessor = 0.0;
    {
        Made clean = makeInstance(host);
        ASSERT_NE(clean.plugin, nullptr);
        cleanProcessor = clean.processor;
    }
    struct Case
    {
        const char* what;
        std::function<bool(const std::filesystem::path& scripts)> write;
        std::vector<std::pair<std::string, int>> said; // each text and how often
        double processorCeiling;                       // beyond a clean open, in seconds
        std::size_t memoryCeiling;                     // growth of the peak resident memory; 0: any
    };
    const Case cases[] = {
        {"a script of 1 GiB compressed to 1 MB",
         [](const std::filesystem::path& scripts)
         { return writeInflatingToSpaces(scripts / "bad.js", std::size_t(1) << 30); },
         {{"Script Error", 1}, {"scripts/bad.js was not run: it inflates to more than 16 MB", 1}},
         1.0,
         std::size_t(200) << 20},
        {"twenty files that spin",
         [](const std::filesystem::path& scripts)
         {
             for (int i = 0; i < 20; ++i)
                 writeText(scripts / ("spin" + std::to_string(100 + i) + ".js"), "while (true) {}");
             return true;
         },
         // The first three spend their budgets, the fourth the rest of the load's; the others
         // are named together.
         {{"took too long", 4}, {"16 scripts of scripts/ did not run", 1}},
         loadBudgetSeconds + 0.5,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChangedDemoContent content([&](const std::filesystem::path& folder)
                                   { return c.write(folder / "scripts"); });
        ASSERT_TRUE(content.isInstalled());
        const std::size_t peakBefore = peakResidentBytes();
        Made made = makeInstance(host);
        ASSERT_NE(made.plugin, nullptr);
        EXPECT_LT(made.processor, c.processorCeiling + 2.0 * cleanProcessor)
            << "the open without the scripts spent " << cleanProcessor << " s";
        // A load never stopped keeps the open for ever; a loaded machine stretches one that is.
        EXPECT_LT(made.seconds, 3.0 * (c.processorCeiling + 2.0 * cleanProcessor));
        if (c.memoryCeiling > 0)
        {
            EXPECT_LT(peakResidentBytes(), peakBefore + c.memoryCeiling);
        }
        for (const auto& [text, times] : c.said)
            EXPECT_EQ(countOf(made.said, text), times) << text << " in:\n" << made.said;
        EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
    }
}

TEST_F(PlumeDarurHostileScriptsTest, ContentCannotRaiseItsOwnMemoryLimitNowOrForTheNextLoad)
{
    ChangedDemoContent content(
        [](const std::filesystem::path& folder)
        {
            writeText(folder / "scripts" / "raise.js",
                      "plugin.setConfigurationProperty('scriptMemoryLimitMB', '4000');"
                      "plugin.writeConfiguration();");
            writeText(folder / "scripts" / "zhoard.js", "var hoard = 'x'.repeat(32 << 20);");
            return true;
        });
    ASSERT_TRUE(content.isInstalled());
    // The user's setting: 16 MB for content scripts.
    const auto config = content.installedContainer().parent_path() / "config.json";
    const std::string settings = "{\"scriptMemoryLimitMB\": \"16\"}";
    writeText(config, settings);
    for (const char* load : {"the first load", "the next load"})
    {
        SCOPED_TRACE(load);
        Made made = makeInstance(host);
        ASSERT_NE(made.plugin, nullptr);
        EXPECT_EQ(countOf(made.said, "Script Error"), 2) << made.said;
        EXPECT_EQ(
            countOf(made.said, "scripts/raise.js: Error: scriptMemoryLimitMB is a limit only the user sets"),
            1)
            << made.said;
        EXPECT_EQ(countOf(made.said, "scripts/zhoard.js"), 1) << made.said;
        EXPECT_EQ(countOf(made.said, "ran out of script memory (it may hold 16 MB)"), 1) << made.said;
        // The setting on disk is still the user's.
        EXPECT_EQ(juce::JSON::parse(juce::String(readText(config)))["scriptMemoryLimitMB"].toString(), "16");
        EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
    }
}

/** Twenty script timers that each sleep 200 ms a tick would hold the message thread four
    seconds a pass: the passes share one budget, so the host's own messages and its calls from
    other threads get through between a few ticks, and every timer still has its turn. What is
    counted is ticks, not time, so a loaded machine changes nothing. */
TEST_F(PlumeDarurHostileScriptsTest, ScriptTimersThatSleepLeaveTheHostResponsiveAndAllTakeTurns)
{
    ChangedDemoContent content(
        [](const std::filesystem::path& folder)
        {
            writeText(folder / "scripts" / "timers.js", "var ticks = [];"
                                                        "for (var i = 0; i < 20; ++i) {"
                                                        "  ticks.push(0);"
                                                        "  plugin.createTimer('sleep(200); ++ticks[' + i + "
                                                        "']; plugin.stash = ticks.join(\",\"); 1', 0);"
                                                        "}");
            return true;
        });
    ASSERT_TRUE(content.isInstalled());
    Made made = makeInstance(host);
    ASSERT_NE(made.plugin, nullptr);
    EXPECT_EQ(countOf(made.said, "Script Error"), 0) << made.said;
    const auto ticksOf = [&]
    {
        std::vector<int> ticks;
        juce::StringArray counts;
        counts.addTokens(juce::String(stashOf(*made.plugin)), ",", "");
        for (const auto& count : counts)
            ticks.push_back(count.getIntValue());
        return ticks;
    };
    const auto total = [](const std::vector<int>& ticks)
    { return std::accumulate(ticks.begin(), ticks.end(), 0); };

    // Each save waits for the bundle's message thread: between two saves only the ticks of the
    // pass it was in and of one more may come, never all twenty of a pass.
    int saves = 0;
    int lastTotal = 0;
    int mostBetween = 0;
    const auto everyTimerRan = [&]
    {
        const auto ticks = ticksOf();
        ++saves;
        mostBetween = std::max(mostBetween, total(ticks) - lastTotal);
        lastTotal = total(ticks);
        return ticks.size() == 20 && std::all_of(ticks.begin(), ticks.end(), [](int n) { return n > 0; });
    };
    EXPECT_TRUE(dispatchUntil(everyTimerRan, std::chrono::seconds(60))) << stashOf(*made.plugin);
    EXPECT_GT(saves, 5);
    EXPECT_LE(mostBetween, 4) << stashOf(*made.plugin);

    // A host call from another thread (a host prepares on its own thread) returns while the
    // timers are still being served.
    std::atomic<bool> prepared{false};
    const int before = total(ticksOf());
    std::thread hostThread(
        [&]
        {
            made.plugin->prepareToPlay(rate, blockSize);
            prepared = true;
        });
    EXPECT_TRUE(dispatchUntil([&] { return prepared.load(); }, std::chrono::seconds(60)));
    hostThread.join();
    EXPECT_LE(total(ticksOf()) - before, 4) << stashOf(*made.plugin);
    EXPECT_GT(levelOf(*made.plugin, 36), 0.001);
    EXPECT_EQ(countOf(made.said, "Script Error"), 0) << made.said;
}
} // namespace
