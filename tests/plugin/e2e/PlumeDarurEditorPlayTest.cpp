// The demo editor plays the kit through "Plume Darur.vst3": the host opens the bundle's editor in
// a window of a private Xvfb display and renders blocks while the test clicks a drum pad, then a
// key of the on-screen keyboard, with XTest at their places in the demo skin. The note sounds
// from the block after the click on, sample for sample as the engine renders that note started
// at that block, and nothing sounds before. On a probe editor, a drag of an XY pad, a knob and a
// fader each reaches the host as a gesture around the automation of their parameters. A note the
// host plays lights the drum's pad, which darkens again once the host's notes stop.
// plume-libs: plume_plugin plume_demokit X11
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/plugin/e2e/EngineRender.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/XvfbServer.h"
#include "tools/DemoKit/DemoArt.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

// Last: it brings Xlib, whose macros (None, Bool, True, False) other headers must not meet.
#include "tests/plugin/e2e/EditorScreen.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace E2E;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
/** Blocks rendered before the click, all silent. */
constexpr int blocksBefore = 4;
/** Blocks rendered after it, while the pad or key is held. */
constexpr int blocksAfter = 40;
constexpr int totalSamples = (blocksBefore + blocksAfter) * blockSize;
/** What the pads and keys of the demo send. */
constexpr int velocity = 100;
/** A bound for the window to show, a click to arrive and a repaint, on a busy machine. */
constexpr auto patience = 20s;

/** The XTest calls, looked up at run time so that the test builds without the XTest headers. */
struct FakeInput
{
    FakeInput() : lib(dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL))
    {
        if (!lib) return;
        motion = reinterpret_cast<decltype(motion)>(dlsym(lib, "XTestFakeMotionEvent"));
        button = reinterpret_cast<decltype(button)>(dlsym(lib, "XTestFakeButtonEvent"));
    }
    // The library stays loaded: XTest hooks itself into the display, which closes later.
    bool available() const { return motion && button; }

    void* lib;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned int, int, unsigned long) = nullptr;
};

/** The demo skin as packed: "class.property = value" lines, a class inheriting from its
    "template". */
class Skin
{
public:
    explicit Skin(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
        {
            const auto equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
            entries[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
        }
    }

    std::string get(const std::string& item, const std::string& property) const
    {
        for (std::string at = item; !at.empty();)
        {
            if (const auto found = entries.find(at + "." + property); found != entries.end())
                return found->second;
            const auto base = entries.find(at + ".template");
            at = base != entries.end() && base->second != at ? base->second : std::string();
        }
        return {};
    }

    /** "x,y" as a point; {-1, -1} when missing. */
    Point point(const std::string& item, const std::string& property) const
    {
        Point p{-1, -1};
        char comma = 0;
        std::istringstream(get(item, property)) >> p.x >> comma >> p.y;
        return p;
    }

    /** "#RRGGBB" as 0xRRGGBB; -1 when missing. */
    long colour(const std::string& item, const std::string& property) const
    {
        const auto text = get(item, property);
        return text.size() >= 7 && text[0] == '#' ? std::stol(text.substr(1, 6), nullptr, 16) : -1;
    }

private:
    static std::string trim(const std::string& text)
    {
        const auto first = text.find_first_not_of(" \t\r");
        const auto last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    std::map<std::string, std::string> entries;
};

/** A PNG's width and height from its header. */
Point pngSize(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto word = [&](int at)
    { return int(header[at]) << 24 | int(header[at + 1]) << 16 | int(header[at + 2]) << 8 | header[at + 3]; };
    return {word(16), word(20)};
}

bool near(long colour, long expected)
{
    if (colour < 0 || expected < 0) return false;
    for (int shift : {0, 8, 16})
        if (std::abs(((colour >> shift) & 0xFF) - ((expected >> shift) & 0xFF)) > 3) return false;
    return true;
}

std::string hex(long colour)
{
    std::ostringstream out;
    out << std::hex << colour;
    return out.str();
}

/** A place to click on the editor: where, what it shows before and while pressed, the note it
    plays. */
struct Target
{
    std::string name;
    Point at;
    long idle = -1;
    long pressed = -1;
    int note = -1;
};

/** The kick's pad: its middle, the pad's background colour, then the lit picture over it. */
Target kickPad(const Skin& skin)
{
    const Point panel = skin.point("demoPanel", "position");
    const Point corner = skin.point("kickPad", "position");
    const Point size = skin.point("kickPad", "size");
    Target pad{"kick pad", {panel.x + corner.x + size.x / 2, panel.y + corner.y + size.y / 2}};
    pad.idle = skin.colour("kickPad", "backgroundColor");
    // The generated lit picture is the active colour, partly transparent over the background.
    const long lit = DemoKit::padActiveColour;
    const int alpha = DemoKit::padActiveInnerAlpha;
    pad.pressed = 0;
    for (int shift : {0, 8, 16})
    {
        const int over = int((lit >> shift) & 0xFF);
        const int under = int((pad.idle >> shift) & 0xFF);
        pad.pressed |= long((over * alpha + under * (255 - alpha) + 127) / 255) << shift;
    }
    pad.note = DemoKit::noteOf(DemoKit::Drum::kick);
    return pad;
}

/** The snare's key on the keyboard: a white key that the kit plays, clicked below the black keys,
    where the key filmstrips draw it. */
Target snareKey(const Skin& skin, const std::filesystem::path& ui)
{
    const int keyNote = DemoKit::noteOf(DemoKit::Drum::snare);
    const Point panel = skin.point("demoPanel", "position");
    const Point corner = skin.point("keyboard", "position");
    const int firstNote = std::stoi(skin.get("keyboard", "firstNote"));
    const Point white = pngSize(ui / skin.get("keyboard.whiteKey", "backgroundBitmap"));
    const Point black = pngSize(ui / skin.get("keyboard.blackKey", "backgroundBitmap"));
    const int whiteHeight = white.y / 2;
    const int blackHeight = black.y / 2;
    int whitesBefore = 0;
    for (int note = firstNote; note < keyNote; ++note)
    {
        const int pitch = note % 12;
        whitesBefore += (pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10) ? 0 : 1;
    }
    Target key{"key " + std::to_string(keyNote),
               {panel.x + corner.x + whitesBefore * white.x + white.x / 2,
                panel.y + corner.y + (blackHeight + whiteHeight) / 2}};
    key.idle = DemoKit::whiteKeyColour;
    key.pressed = DemoKit::keyPressedColour;
    key.note = keyNote;
    return key;
}

/** A private X server, the demo content installed and a host on the bundle, in that order. */
class PlumeDarurEditorPlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (server.display().empty()) GTEST_SKIP() << server.error();
        if (!input.available()) GTEST_SKIP() << "libXtst is not installed";
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(content.isInstalled());
        previousHandler = XSetErrorHandler(ignoreXError);
    }
    void TearDown() override
    {
        if (x != nullptr) XSetErrorHandler(previousHandler);
    }

    /** Opens the editor, renders silence, presses the target and renders while it is held; the
        render, or an empty buffer after a failure. */
    juce::AudioBuffer<float> playByClicking(const Target& target)
    {
        SCOPED_TRACE(target.name);
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        if (plugin == nullptr) return {};
        juce::AudioBuffer<float> audio;
        {
            EditorWindow editor(*plugin);
            EXPECT_TRUE(editor.isOpen());
            if (!editor.isOpen()) return {};
            Point origin;
            EXPECT_TRUE(dispatchUntil([&] { return editor.origin(x, origin); }, patience));
            const Point at{origin.x + target.at.x, origin.y + target.at.y};
            // The first paint: the target shows its idle look.
            EXPECT_TRUE(dispatchUntil([&] { return near(pixelAt(x, at), target.idle); }, patience))
                << "at " << at.x << "," << at.y << ": " << hex(pixelAt(x, at)) << " instead of "
                << hex(target.idle);

            Player player(*plugin, {}, rate, blockSize, totalSamples);
            for (int block = 0; block < blocksBefore; ++block)
                player.playNextBlock([](juce::int64, int)
                                     { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); });

            input.motion(x, DefaultScreen(x), at.x, at.y, CurrentTime);
            input.button(x, 1, True, CurrentTime);
            XFlush(x);
            // The press has played its note by the time the target shows it pressed; no block is
            // rendered meanwhile, so the note belongs to the next one.
            EXPECT_TRUE(dispatchUntil([&] { return near(pixelAt(x, at), target.pressed); }, patience))
                << hex(pixelAt(x, at)) << " instead of " << hex(target.pressed);
            while (player.playNextBlock())
            {
            }
            audio = player.getOutput();

            input.button(x, 1, False, CurrentTime);
            XFlush(x);
            EXPECT_TRUE(dispatchUntil([&] { return near(pixelAt(x, at), target.idle); }, patience));
        }
        return audio;
    }

    /** The engine's render of the target's note started at the first block after the click. */
    static juce::AudioBuffer<float> expectedRender(const Target& target)
    {
        juce::MidiMessageSequence events;
        auto on = juce::MidiMessage::noteOn(1, target.note, juce::uint8(velocity));
        on.setTimeStamp(double(blocksBefore * blockSize) / rate);
        events.addEvent(on);
        return renderThroughEngine(events, rate, blockSize, totalSamples);
    }

    static void expectSoundsFromTheNextBlock(const Target& target, const juce::AudioBuffer<float>& played)
    {
        SCOPED_TRACE(target.name);
        ASSERT_EQ(played.getNumSamples(), totalSamples);
        juce::AudioBuffer<float> before(played.getNumChannels(), blocksBefore * blockSize);
        juce::AudioBuffer<float> next(played.getNumChannels(), blockSize);
        for (int c = 0; c < played.getNumChannels(); ++c)
        {
            before.copyFrom(c, 0, played, c, 0, before.getNumSamples());
            next.copyFrom(c, 0, played, c, before.getNumSamples(), blockSize);
        }
        EXPECT_EQ(analyse(before).peak, 0.0f) << "sound before the click";
        EXPECT_GT(analyse(next).peak, 0.0f) << "silence in the block after the click";
        const auto expected = expectedRender(target);
        EXPECT_GT(analyse(expected).peak, 0.0f);
        EXPECT_EQ(countDifferences(played, expected), 0);
    }

    Skin skin() const { return Skin(demoStagePath() / "ui" / "demo.properties"); }

    TestSupport::XvfbServer server;
    TestSupport::ScopedEnv display{"DISPLAY", server.display().empty() ? nullptr : server.display().c_str()};
    FakeInput input;
    // The test's own connection comes before the host: the server ends with its last client, and
    // the bundle opens and closes connections of its own while the host looks into it.
    Connection connection{server.display()};
    Display* x = connection.display;
    InstalledDemoContent content;
    BundleHost host;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(PlumeDarurEditorPlayTest, AClickOnAPadPlaysItsDrumFromTheNextBlock)
{
    const auto pad = kickPad(skin());
    expectSoundsFromTheNextBlock(pad, playByClicking(pad));
}

TEST_F(PlumeDarurEditorPlayTest, APadLightsOnTheHostsNoteAndDarkensAfterIt)
{
    const auto pad = kickPad(skin());
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    EditorWindow editor(*plugin);
    ASSERT_TRUE(editor.isOpen());
    Point origin;
    ASSERT_TRUE(dispatchUntil([&] { return editor.origin(x, origin); }, patience));
    const Point at{origin.x + pad.at.x, origin.y + pad.at.y};
    ASSERT_TRUE(dispatchUntil([&] { return near(pixelAt(x, at), pad.idle); }, patience))
        << hex(pixelAt(x, at)) << " instead of " << hex(pad.idle);

    // One block carries the host's note; the engine's idle (a 50 ms timer) lights the pad from it
    // and darkens it at the idle after, with no further note. The light lasts one idle: a reader
    // of the screen held up for longer than that can miss it, so a missed light is tried again
    // with a further single note, a few times, before it counts as not shown.
    juce::MidiMessageSequence events;
    events.addEvent(juce::MidiMessage::noteOn(1, pad.note, juce::uint8(velocity)));
    constexpr int attempts = 4;
    bool shown = false;
    auto sent = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < attempts && !shown; ++attempt)
    {
        Player player(*plugin, events, rate, blockSize, blockSize);
        player.playNextBlock();
        sent = std::chrono::steady_clock::now();
        shown = dispatchUntil([&] { return near(pixelAt(x, at), pad.pressed); }, patience / attempts);
    }
    EXPECT_TRUE(shown) << hex(pixelAt(x, at)) << " instead of " << hex(pad.pressed);
    const auto lit = std::chrono::steady_clock::now();
    EXPECT_TRUE(dispatchUntil([&] { return near(pixelAt(x, at), pad.idle); }, patience))
        << hex(pixelAt(x, at)) << " instead of " << hex(pad.idle);
    // Two idle ticks are 100 ms on a quiet machine; a loaded one only delays the timer, so the
    // time is told rather than bounded.
    std::cout << "host note to lit pad: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(lit - sent).count() << " ms\n";
}

TEST_F(PlumeDarurEditorPlayTest, TheDisplayShowsTheSampleOfTheHostsLastPad)
{
    const Skin look = skin();
    const Point panel = look.point("demoPanel", "position");
    const Point corner = look.point("sampleView", "position");
    const Point size = look.point("sampleView", "size");
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    EditorWindow editor(*plugin);
    ASSERT_TRUE(editor.isOpen());
    Point origin;
    ASSERT_TRUE(dispatchUntil([&] { return editor.origin(x, origin); }, patience));
    const Point at{origin.x + panel.x + corner.x, origin.y + panel.y + corner.y};
    // What the display shows once two reads 100 ms apart agree and it is no single colour.
    const auto settled = [&]
    {
        std::vector<long> last;
        std::vector<long> now;
        dispatchUntil(
            [&]
            {
                last = now;
                dispatchUntil([] { return false; }, std::chrono::milliseconds(100));
                now = pixelsIn(x, at, size);
                return !now.empty() && now == last &&
                       std::any_of(now.begin(), now.end(), [&](long p) { return p != now.front(); });
            },
            patience);
        return now;
    };
    const auto hostStrikes = [&](int note)
    {
        juce::MidiMessageSequence events;
        events.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(velocity)));
        Player player(*plugin, events, rate, blockSize, blockSize);
        player.playNextBlock();
    };

    // It opens on the kick's sample; the snare's replaces it after the host's snare, and the kick's
    // comes back, pixel for pixel, after the host's kick.
    const std::vector<long> kick = settled();
    ASSERT_FALSE(kick.empty());
    hostStrikes(DemoKit::noteOf(DemoKit::Drum::snare));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(dispatchUntil([&] { return pixelsIn(x, at, size) != kick; }, patience));
    const auto shown = std::chrono::steady_clock::now();
    const std::vector<long> snare = settled();
    EXPECT_NE(snare, kick);
    hostStrikes(DemoKit::noteOf(DemoKit::Drum::kick));
    EXPECT_TRUE(dispatchUntil([&] { return pixelsIn(x, at, size) == kick; }, patience));
    // As for the pads, a loaded machine only delays the engine's idle timer: the time is told.
    std::cout << "host note to the display's new sample: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown - sent).count() << " ms\n";
}

TEST_F(PlumeDarurEditorPlayTest, AClickOnAKitKeyPlaysItsNoteFromTheNextBlock)
{
    const auto key = snareKey(skin(), demoStagePath() / "ui");
    const int pitch = key.note % 12;
    ASSERT_FALSE(pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10)
        << "the snare's key is black";
    expectSoundsFromTheNextBlock(key, playByClicking(key));
}
} // namespace

namespace
{
// A probe editor on the demo content: an XY pad on the output level (across) and pan (down), a
// knob on the kit level and a fader on the kit tuning, at places the test knows.
const char* probeScript = R"(
// The editor evaluates these around every gesture.
function beginEdit(tag) {}
function endEdit(tag) {}
function main() {
    var panel = new Panel("probePanel");
    window.addItem(panel);
    var pad = new XYPad("probePad", outputLevel, outputPan);
    panel.addItem(pad);
    pad.hotspot = new Panel("probeSpot");
    var knob = new Knob("probeKnob");
    knob.vstParameter = kitLevel;
    panel.addItem(knob);
    var fader = new Fader("probeFader");
    fader.vstParameter = kitTuning;
    panel.addItem(fader);
}
)";

const char* probeSkin =
    "probePanel.position = 0,0\nprobePanel.size = 400,200\n"
    "probePanel.backgroundColor = #202020\n"
    "probePad.position = 20,20\nprobePad.size = 200,100\n"
    "probePad.activeRectangle.position = 0,0\nprobePad.activeRectangle.size = 200,100\n"
    "probeSpot.size = 10,10\nprobeSpot.backgroundColor = #E0E0E0\n"
    "probeKnob.position = 260,20\nprobeKnob.size = 40,40\n"
    "probeFader.position = 240,120\nprobeFader.size = 120,16\nprobeFader.handleSize = 8,16\n";

/** What the host hears of its parameters, in order: "begin", "value" and "end" with the
    parameter's name, a value only once per run of changes. */
class GestureRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureRecorder(juce::AudioPluginInstance& plugin) : parameters(plugin.getParameters())
    {
        for (auto* parameter : parameters)
            parameter->addListener(this);
    }
    ~GestureRecorder() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener(this);
    }
    void parameterValueChanged(int index, float) override { add("value", index); }
    void parameterGestureChanged(int index, bool starting) override
    {
        add(starting ? "begin" : "end", index);
    }

    /** The events of one parameter, in order, repeated values folded. */
    std::vector<std::string> of(const juce::String& name) const
    {
        std::vector<std::string> found;
        for (const auto& [what, who] : events)
            if (who == name && (found.empty() || found.back() != what)) found.push_back(what);
        return found;
    }
    std::string all() const
    {
        std::string text;
        for (const auto& [what, who] : events)
            text += what + " " + who.toStdString() + "|";
        return text;
    }

private:
    void add(const std::string& what, int index)
    {
        const juce::String name =
            index >= 0 && index < parameters.size() ? parameters[index]->getName(64) : "?";
        events.emplace_back(what, name);
    }
    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::vector<std::pair<std::string, juce::String>> events;
};

/** The probe content installed, a private X server and a host on the bundle. */
class PlumeDarurEditorGestureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (server.display().empty()) GTEST_SKIP() << server.error();
        if (!input.available()) GTEST_SKIP() << "libXtst is not installed";
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(content.isInstalled());
        previousHandler = XSetErrorHandler(ignoreXError);
    }
    void TearDown() override
    {
        if (x != nullptr) XSetErrorHandler(previousHandler);
    }

    TestSupport::XvfbServer server;
    TestSupport::ScopedEnv display{"DISPLAY", server.display().empty() ? nullptr : server.display().c_str()};
    FakeInput input;
    Connection connection{server.display()};
    Display* x = connection.display;
    ChangedDemoContent content{[](const std::filesystem::path& folder)
                               {
                                   std::ofstream(folder / "ui" / "scripts" / "main.js") << probeScript;
                                   std::ofstream(folder / "ui" / "probe.properties") << probeSkin;
                                   return true;
                               }};
    BundleHost host;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(PlumeDarurEditorGestureTest, EveryKindOfControlBracketsItsAutomationWithAGesture)
{
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    ASSERT_NE(plugin, nullptr) << error;
    EditorWindow editor(*plugin);
    ASSERT_TRUE(editor.isOpen());
    Point origin;
    ASSERT_TRUE(dispatchUntil([&] { return editor.origin(x, origin); }, patience));
    // The first paint: the probe panel's background is on the screen.
    const Point corner{origin.x + 5, origin.y + 5};
    ASSERT_TRUE(dispatchUntil([&] { return near(pixelAt(x, corner), 0x202020); }, patience))
        << hex(pixelAt(x, corner));

    struct Case
    {
        const char* kind;
        Point from;
        Point to;
        std::vector<juce::String> parameters;
    };
    const Case cases[] = {
        {"XY pad", {120, 70}, {60, 40}, {"Output Level", "Output Pan"}},
        // The kit level stands at its top ("loud"): the knob turns down.
        {"knob", {280, 40}, {280, 80}, {"Kit Level"}},
        {"fader", {250, 128}, {330, 128}, {"Kit Tuning"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        GestureRecorder recorder(*plugin);
        const auto at = [&](Point p) { return Point{origin.x + p.x, origin.y + p.y}; };
        input.motion(x, DefaultScreen(x), at(c.from).x, at(c.from).y, CurrentTime);
        input.button(x, 1, True, CurrentTime);
        XFlush(x);
        for (int step = 1; step <= 4; ++step)
        {
            dispatchUntil([] { return false; }, 30ms);
            input.motion(x, DefaultScreen(x), at(c.from).x + (c.to.x - c.from.x) * step / 4,
                         at(c.from).y + (c.to.y - c.from.y) * step / 4, CurrentTime);
            XFlush(x);
        }
        dispatchUntil([] { return false; }, 30ms);
        input.button(x, 1, False, CurrentTime);
        XFlush(x);
        const std::vector<std::string> bracket{"begin", "value", "end"};
        const auto bracketed = [&]
        {
            for (const auto& name : c.parameters)
                if (recorder.of(name) != bracket) return false;
            return true;
        };
        // The release is sent once: a release of a button that is up is no event, so a gesture
        // that has not ended by the time it is due is a release the editor lost.
        EXPECT_TRUE(dispatchUntil(bracketed, patience)) << recorder.all();
    }
}
} // namespace
