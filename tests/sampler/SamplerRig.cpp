/*
 * Sets up a complete instrument over a content folder inside a temporary home, then drives it with
 * raw MIDI bytes and block renders. Constructing a rig loads the project, starts the instrument,
 * adds one layer and plays off the start-up glide, so a test begins with empty output vectors.
 * Notes take effect through the renders that follow them, and each render appends to the same left
 * and right, which the measuring functions at the end read by index. The demo kit folder and the
 * uid clock are shared by the whole process.
 */
#include "SamplerRig.h"

#include "engine/layers/ReruLayer.h"
#include "framework/modules/TimestampUid.h"
#include "platform/os/Paths.h"
#include "sampler/SamplerModules.h"
#include "tools/DemoKit/DemoKit.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace SamplerTest
{
namespace
{
// Uids made during tests come from a clock that moves on whenever the generator would wait.
std::atomic<std::int64_t> uidClockSeconds{1'700'000'000};

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
} // namespace

const std::filesystem::path& demoKitFolder()
{
    // Function-local statics are built on the first call and last until the program exits, so the
    // folder outlives a rig made inside a test. If writing the kit throws, written stays
    // uninitialised and the next call tries again.
    static TestSupport::TempFolder folder;
    static const bool written = []
    {
        std::string error;
        if (!DemoKit::writeKit(folder.path(), DemoKit::defaultSeed, error)) throw std::runtime_error(error);
        writeText(folder.path() / "contentDescription.json",
                  R"({"expansionID": "KELP", "name": "Demo Kit"})");
        return true;
    }();
    (void)written;
    return folder.path();
}

// temp is declared before home, so the folder exists by the time home is given its path.
Rig::Rig(const std::filesystem::path& content, const std::string& pluginDescription) : home(temp.path())
{
    // The time source is process-wide and stays set after this rig is gone, so the lambdas capture
    // nothing and use only the namespace-scope clock. A wait becomes a step of one second, from
    // 1700000000 to 1700000001, and costs no real time.
    Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidClockSeconds.load())); },
        [](std::chrono::milliseconds) { uidClockSeconds.fetch_add(1); });
    const std::filesystem::path install = Platform::installFolder();
    std::filesystem::create_directories(install);
    host.resourceFolder = install.string();
    writeText(temp.path() / "description" / "pluginDescription.json", pluginDescription);
    host.description.loadFromPath((temp.path() / "description").string());
    project = std::make_unique<Reru::ReruProject>(&host);
    project->setEvents(&hub);
    // As the composition root does: the sampler is registered before a project opens.
    Reru::registerSamplerModules();
    // The hub is already set, but a log passed to recordLoading can only be connected after
    // construction, so it does not see this load.
    project->loadProject(content.string());
    instrument = std::make_unique<Instrument>(project.get(), "instrument");
    instrument->start();
    instrument->makePrimary(true);
    layer = instrument->addLayer();
    // The output gains glide in from silence after a start: the tests hear the settled instrument.
    render(8192);
    left.clear();
    right.clear();
}

Rig::~Rig()
{
    // The instrument was built on the project's raw pointer, so it goes first; the host and hub
    // are members and outlive both.
    instrument.reset();
    project.reset();
}

Reru::Sampler::Engine* Rig::addSampler(const std::string& uid)
{
    // Null when the layer returns no oscillator or one of another type, so callers check the
    // result before using it.
    return dynamic_cast<Reru::Sampler::Engine*>(layer->addOscillator("@Sampler", uid));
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

void Rig::render(int frames, int block, const std::function<void()>& between)
{
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block)
    {
        // The last block may be short: 600 frames in blocks of 256 render as 256, 256 and 88. The
        // block size must be positive or the loop would not advance.
        const int n = std::min(block, frames - done);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* outputs[2] = {l.data(), r.data()};
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, n);
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), r.begin(), r.begin() + n);
        if (between) between();
    }
}

void Rig::recordLoading(LoadingLog& log)
{
    // The lambdas keep a reference to the log and are not disconnected here, so the log must
    // outlive any loading the hub reports later.
    hub.loadingStarted.connect([&log](const std::string& key, const std::string& text)
                               { log.events.push_back("started " + key + ": " + text); });
    hub.loadingProgressed.connect([&log](const std::string& key, float fraction)
                                  { log.fractions.push_back(fraction); });
    hub.loadingFinished.connect([&log](const std::string& key) { log.events.push_back("finished " + key); });
}

double energy(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

double zeroCrossingFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to, double rate)
{
    // Crossings from below to at-or-above zero, one per period; the first and last bound the count.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = from + 1; i < to && i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    // With fewer than two crossings there is no whole period, and last - first would be zero.
    // Crossings at 100, 148 and 196 at a rate of 48000 give 2 * 48000 / 96 = 1000 Hz.
    if (count < 2) return 0.0;
    return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}
} // namespace SamplerTest
