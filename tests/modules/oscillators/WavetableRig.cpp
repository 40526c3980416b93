/*
 * Provides the content folders, the running instrument and the measuring helpers on which the
 * oscillator tests are built. Shared content is written once per process into temporary folders,
 * and a Rig loads a project from one of them and starts an instrument with one layer. Tests then
 * add modules to that layer, send notes and render; each render appends to the rig's left and
 * right recordings, so successive calls continue one another. Single voices can also be rendered
 * directly, past the instrument. The level and pitch helpers work on plain sample vectors from
 * either route.
 */
#include "WavetableRig.h"

#include "engine/layers/ReruLayer.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"
#include "modules/oscillators/OscillatorModules.h"
#include "platform/os/Paths.h"
#include "tools/DemoKit/DemoKit.h"

#include <picojson.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace WavetableTest
{
namespace
{
// Shared by all rigs in the process and never set back, so a later rig continues from the time an
// earlier one reached.
std::atomic<std::int64_t> uidClockSeconds{1'700'000'000};

// Low byte first, as WAV requires on any host: 0x1234 is written as 34 12.
void put16(std::ofstream& out, std::uint16_t v)
{
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}

void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The name is inserted without escaping, so it must not contain quotes or backslashes.
std::string describe(const std::string& audio)
{
    return R"({"audio": ")" + audio + R"("})";
}
} // namespace

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writeWav(const std::filesystem::path& path, int channels, const std::vector<float>& interleaved,
              int rate)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data header make 36. With 1000 mono samples the data take 2000 bytes and the
    // field holds 2036.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    // Clamping comes before the conversion, since a value beyond 16 bits would wrap to the
    // opposite sign: 1.5 becomes 32767. The scale is symmetric, so -1 becomes -32767.
    for (float x : interleaved)
        put16(out, static_cast<std::uint16_t>(
                       static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f))));
}

// Row r sums the harmonics 1 to r + 1 at strengths 1 / k, so row 0 is a plain sine with a peak of
// 0.5 and later rows lean towards a saw. The halved sums stay below 0.93, so writeWav does not
// clip them.
std::vector<float> wavetableFrames(int rowCount, int rowLength)
{
    std::vector<float> frames(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(rowLength));
    for (int r = 0; r < rowCount; ++r)
        for (int i = 0; i < rowLength; ++i)
        {
            double value = 0.0;
            for (int k = 1; k <= r + 1; ++k)
                value += std::sin(2.0 * std::numbers::pi * k * i / rowLength) / k;
            frames[static_cast<std::size_t>(r * rowLength + i)] = static_cast<float>(0.5 * value);
        }
    return frames;
}

const std::filesystem::path& testContentFolder()
{
    static TestSupport::TempFolder folder;
    // A static initializer runs once even if several threads call, and the folder is declared
    // first because the writing needs it. All tests in the process share these files and should
    // not change them.
    static const bool written = []
    {
        const auto& root = folder.path();
        writeText(root / "contentDescription.json", R"({"expansionID": "WTST", "name": "Wavetables"})");
        const auto frames = wavetableFrames();
        // The three descriptions below name this one recording, so choosing another entry changes
        // the name but not the sound.
        writeWav(root / "wavetables" / "A.wav", 1, frames);
        writeText(root / "wavetables" / "A.vuduv", describe("wavetables/A.wav"));
        writeText(root / "wavetables" / "b.vuduv", describe("wavetables/A.wav"));
        writeText(root / "wavetables" / "Basic" / "Saw.vuduv", describe("wavetables/A.wav"));
        writeText(root / "wavetables" / "notes.txt", "not a wavetable");
        writeWav(root / "good.wav", 1, frames);
        writeWav(root / "good2.wav", 1, wavetableFrames(rows, length));
        std::vector<float> stereo(frames.size() * 2, 0.25f);
        writeWav(root / "stereo.wav", 2, stereo);
        // One sample less than the full frames, so the last row is incomplete.
        writeWav(root / "short.wav", 1, std::vector<float>(frames.begin(), frames.end() - 1));
        writeText(root / "table.aiff", "FORM");
        writeWav(root / "wrong.wav", 1, std::vector<float>(1000, 0.1f));
        writeText(root / "wrong.vuduv", describe("wrong.wav"));
        return true;
    }();
    (void)written;
    return folder.path();
}

const std::filesystem::path& demoContentFolder()
{
    static TestSupport::TempFolder folder;
    static const bool written = []
    {
        std::string error;
        // Throwing leaves the static uninitialized, so the next call tries again instead of
        // handing out a half-written folder.
        if (!DemoKit::writeKit(folder.path(), DemoKit::defaultSeed, error)) throw std::runtime_error(error);
        writeText(folder.path() / "contentDescription.json",
                  R"({"expansionID": "KELP", "name": "Demo Kit"})");
        return true;
    }();
    (void)written;
    return folder.path();
}

Rig::Rig(const std::filesystem::path& content, float rate) : home(temp.path()), hub(rate)
{
    // Replaces the process-wide clock before the project and instrument are made. A requested wait
    // returns at once and moves the time on by one second, whatever its length. The lambdas
    // capture nothing, so they stay usable after this rig is gone.
    Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidClockSeconds.load())); },
        [](std::chrono::milliseconds) { uidClockSeconds.fetch_add(1); });
    const std::filesystem::path install = Platform::installFolder();
    std::filesystem::create_directories(install);
    host.resourceFolder = install.string();
    writeText(temp.path() / "description" / "pluginDescription.json",
              R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP"})");
    host.description.loadFromPath((temp.path() / "description").string());
    project = std::make_unique<Reru::ReruProject>(&host);
    project->setEvents(&hub);
    Reru::registerOscillatorModules();
    project->loadProject(content.string());
    instrument = std::make_unique<Instrument>(project.get(), "instrument");
    instrument->start();
    instrument->makePrimary(true);
    layer = instrument->addLayer();
    // Lets the instrument run before the test starts, then drops those samples, so a recording
    // begins empty.
    render(8192);
    left.clear();
    right.clear();
}

Rig::~Rig()
{
    // The instrument was given a raw pointer to the project, so it has to go first. The host and
    // the hub are members and outlive both resets.
    instrument.reset();
    project.reset();
}

Reru::Osc::WavetableOsc* Rig::addWavetable(const std::string& uid, bool smallTables)
{
    // The cast gives null if no module was created or it is of another type, and the settings are
    // then left alone.
    auto* module = dynamic_cast<Reru::Osc::WavetableOsc*>(layer->addOscillator("@WTOSC", uid));
    if (module != nullptr && smallTables) configure(*module, 0, 0);
    return module;
}

void Rig::noteOn(int note, int velocity)
{
    const std::uint8_t message[4] = {0x90, static_cast<std::uint8_t>(note),
                                     static_cast<std::uint8_t>(velocity), 0};
    instrument->processMidiMessage(message);
}

void Rig::noteOff(int note)
{
    const std::uint8_t message[4] = {0x80, static_cast<std::uint8_t>(note), 0, 0};
    instrument->processMidiMessage(message);
}

// Renders in blocks and shortens the last one: 300 frames in blocks of 128 give 128, 128 and 44.
// The block size must be above zero, or the loop would not advance.
void Rig::render(int frames, int block)
{
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block)
    {
        const int n = std::min(block, frames - done);
        // The buffers are reused, so they are zeroed to keep one block's sound out of the next.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* outputs[2] = {l.data(), r.data()};
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, n);
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), r.begin(), r.begin() + n);
    }
}

void configure(Reru::Osc::WavetableOsc& module, int numWavetablesIdx, int wavetableLengthIdx,
               const std::string& extra)
{
    picojson::value settings;
    // The extra text goes in just before the closing brace, so it must start with a comma, as in
    // the settings test.
    std::string text = R"({"numWavetablesIdx": )" + std::to_string(numWavetablesIdx) +
                       R"(, "wavetableLengthIdx": )" + std::to_string(wavetableLengthIdx) + extra + "}";
    picojson::parse(settings, text);
    module.getPlayerSettings().readFromJson(settings);
}

void renderVoice(Reru::Osc::WavetableOsc::Voice& voice, std::vector<float>& left, std::vector<float>& right,
                 int frames)
{
    // Replaces whatever the vectors held, unlike Rig::render, which appends.
    left.assign(static_cast<std::size_t>(frames), 0.0f);
    right.assign(static_cast<std::size_t>(frames), 0.0f);
    float* outputs[2] = {left.data(), right.data()};
    voice.render(nullptr, outputs, 0, frames);
}

double peakFrequency(const std::vector<float>& samples, std::size_t from, std::size_t n, double rate)
{
    double bestPower = -1.0;
    double best = 0.0;
    // A coarse search, then a fine one around its peak.
    const auto power = [&](double frequency)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n && from + i < samples.size(); ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
            const double phase = 2.0 * std::numbers::pi * frequency * i / rate;
            re += w * samples[from + i] * std::cos(phase);
            im += w * samples[from + i] * std::sin(phase);
        }
        return re * re + im * im;
    };
    // The window's main lobe is 4 * rate / n wide, about 47 Hz for 4096 samples at 48 kHz, so 5 Hz
    // steps cannot miss it. A much longer n narrows the lobe.
    for (double f = 20.0; f < 5000.0; f += 5.0)
        if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    const double coarse = best;
    // A peak found at 440 is searched again from 435 to 445 in quarter steps, and only a stronger
    // value replaces it. Silence has equal power everywhere, so the result stays at the first
    // frequency, 20.
    for (double f = coarse - 5.0; f <= coarse + 5.0; f += 0.25)
        if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    return best;
}

// The end is exclusive and cut to the vector's size. A range without samples gives 0 instead of a
// division by zero.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i, ++count)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}
} // namespace WavetableTest
