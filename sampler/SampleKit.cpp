/*
 * Turns a multisample's text into a playable kit, and picks the region and sample for a note at
 * play time. Loading parses the text, gathers the distinct sample names, decodes them on a few
 * threads into slots that keep the order of the names, then builds the kit on the calling thread
 * by translating names into indexes. The threads share atomic counters and flags, and each slot is
 * written by the one thread that claimed its index, so the slots need no lock. A name that fails
 * to load leaves a message in the kit and no sample, which is why its index has to be remapped
 * before regions can use it.
 */
#include "sampler/SampleKit.h"

#include "content/FileSystem.h"
#include "framework/threads/Executionner.h"
#include "sampler/Multisample.h"
#include "sampler/SampleDescription.h"
#include "sampler/SampleFileLoader.h"
#include "sampler/SampleRegistries.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <sched.h>
#include <system_error>
#include <thread>

namespace Reru
{
// Both ends of each range count, so a region with keyLow and keyHigh at 60 answers key 60 alone.
// Where regions overlap, the earlier one in the multisample wins, since loadSampleKit keeps their
// order.
const SampleKit::Region* SampleKit::findRegion(int key, int velocity) const
{
    for (const Region& region : regions)
        if (key >= region.keyLow && key <= region.keyHigh && velocity >= region.velocityLow &&
            velocity <= region.velocityHigh)
            return &region;
    return nullptr;
}

const KitSample* SampleKit::nextSample(const Region& region) const
{
    if (region.samples.empty()) return nullptr;
    // The stored position is the one to play now, and it falls back to 0 when out of range. With
    // three samples it runs 0, 1, 2, 0; with one it stays at 0.
    const std::size_t position = region.nextRoundRobin < region.samples.size() ? region.nextRoundRobin : 0;
    region.nextRoundRobin = position + 1 < region.samples.size() ? position + 1 : 0;
    // The region holds indexes, not samples. The returned pointer goes into the kit's own vector,
    // so it lasts only as long as the kit does and that vector is left alone.
    return &samples[region.samples[position]];
}

bool SampleKit::streams() const
{
    return std::any_of(samples.begin(), samples.end(), [](const KitSample& s) { return s.isStreamed(); });
}

namespace
{
/** Loads one sample named by a multisample: a description or an audio file. */
bool loadKitSample(const SampleKitRequest& request, const std::string& name, KitSample& sample,
                   std::string& error, std::string& warning)
{
    FileSystem& fileSystem = *request.fileSystem;
    const std::string path = resolveContentPath(fileSystem, name, SampleDescription::folder);
    auto* descriptions = Vuvazi::Executionner<SampleMetaDataRegistry>::getInstance();
    auto* audioRegistry = Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance();

    std::string audioPath = path;
    std::shared_ptr<SampleMetaData> description;
    if (SampleDescription::isDescriptionName(path))
    {
        description = descriptions->open(fileSystem, path, request.contentId, &error, false);
        if (description == nullptr) return false;
        // From here audioPath is the file that gets decoded, while path stays the name the kit
        // shows for the sample.
        audioPath = resolveContentPath(fileSystem, description->getAudioPath(), SampleDescription::folder);
    }
    else if (!SampleFileLoader::isSampleFileName(path))
    {
        error = path + ": not a sample description or a WAV or FLAC file";
        return false;
    }

    // A looped sample is held whole: the loop plays back over frames the streamer has passed.
    const bool describedLoop = description != nullptr && !description->getLoops().empty();
    SampleAudio audio = audioRegistry->getSampleData(
        request.fileSystem, audioPath, request.streaming && !describedLoop ? request.headFrames : -1);
    // Loops stored in the audio file itself are known only once it has been opened, so a streamed
    // result that turns out to have some is fetched again whole.
    if (audio && audio.stream != nullptr && !audio.data->getMetaData().getLoops().empty())
        audio = audioRegistry->getSampleData(request.fileSystem, audioPath, -1);
    if (!audio)
    {
        error = audio.error;
        return false;
    }

    const SampleMetaData& fileMeta = audio.data->getMetaData();
    sample.path = path;
    sample.data = audio.data;
    sample.stream = audio.stream;
    // A streamed sample has only its head in data, so its full length must come from the stream. A
    // file of 100000 frames with a head of 16384 gets numFrames 100000, while getHeadFrames gives
    // 16384.
    sample.numFrames = audio.stream != nullptr ? audio.stream->numFrames : audio.data->getNumFrames();
    sample.numChannels = audio.data->getNumChannels();
    sample.sampleRate = fileMeta.getSampleRate();
    // A description's root key replaces the file's outright, whereas its loops do so only when it
    // lists at least one.
    sample.rootKey = description != nullptr ? description->getRootKey() : fileMeta.getRootKey();
    const auto& loops = description != nullptr && !description->getLoops().empty() ? description->getLoops()
                                                                                   : fileMeta.getLoops();
    if (!audio.data->getDamage().empty()) warning = audioPath + ": " + audio.data->getDamage();
    // The end is exclusive, so on 1000 frames a loop [200, 1000) passes, while [200, 1001) brings
    // a warning and is clipped below. The sample still loads either way.
    if (describedLoop && (loops.front().start >= sample.numFrames || loops.front().end > sample.numFrames))
    {
        const std::string loop = path + ": its loop [" + std::to_string(loops.front().start) + ", " +
                                 std::to_string(loops.front().end) + ") lies outside the sample's " +
                                 std::to_string(sample.numFrames) + " frames";
        warning = warning.empty() ? loop : warning + "; " + loop;
    }
    if (!loops.empty() && sample.stream == nullptr)
    {
        // Loops are clipped to the audio; one that ends up empty plays as none.
        sample.loopStart = std::clamp<std::int64_t>(loops.front().start, 0, sample.numFrames);
        sample.loopEnd = std::clamp<std::int64_t>(loops.front().end, 0, sample.numFrames);
        // On 1000 frames, [1200, 1500) clips to [1000, 1000), which is empty and so leaves hasLoop
        // false.
        sample.hasLoop = sample.loopEnd > sample.loopStart;
    }
    // The sample is already filled in at this point, but loadSampleKit takes it only when this
    // function returned true. A warning set above is still passed on.
    if (sample.sampleRate <= 0.0 || sample.numChannels <= 0 || sample.numFrames <= 0)
    {
        error = path + ": the sample holds no audio";
        return false;
    }
    return true;
}

/** One sample of a kit as a loading thread left it. */
struct LoadedSample
{
    KitSample sample;
    std::string error;
    std::string warning;
    bool loaded = false;
};

// Samples decode independently (each thread reads through its own handles and keeps its own
// file buffer), so a kit of many spreads them over a few threads: the caller, often the message
// thread, waits a fraction of the time.
constexpr std::size_t samplesPerThread = 8;
// The calling thread counts towards this limit, so at most three helpers are started.
constexpr unsigned maxLoadingThreads = 4;

} // namespace

unsigned usableCores()
{
    // The cores this process may run on (a host or taskset may have pinned it), not the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t kitLoadingThreads(std::size_t samples)
{
    // The division rounds down: 7 samples give 0, raised to 1; 20 give 2; 100 give 12, cut to 4 or
    // to the usable cores if fewer.
    return std::max<std::size_t>(
        1, std::min<std::size_t>({samples / samplesPerThread, usableCores(), maxLoadingThreads}));
}

namespace
{
/** Loads every named sample into loads (same order), on the calling thread and a few helpers;
    false when the load was cancelled. */
bool loadKitSamples(const SampleKitRequest& request, const std::vector<std::string>& names,
                    std::vector<LoadedSample>& loads, SampleKitProgress* progress)
{
    // Hands out the indexes: fetch_add gives each one to a single thread, so a slow sample holds
    // up only the thread decoding it.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    const auto work = [&]
    {
        const InMemorySampleDataRegistry::LoadingRun run;
        for (std::size_t i = next.fetch_add(1); i < names.size(); i = next.fetch_add(1))
        {
            // Checked between samples only, so a cancel waits for the decodes under way to finish.
            if (progress != nullptr && progress->cancelled.load())
            {
                cancelled.store(true);
                return;
            }
            LoadedSample& load = loads[i];
            // An exception leaving a helper's function would end the process, so a failure is
            // turned into this sample's error and the thread goes on to the next.
            try
            {
                load.loaded = loadKitSample(request, names[i], load.sample, load.error, load.warning);
            }
            catch (const std::exception&)
            {
                load.loaded = false;
                load.error = names[i] + ": cannot be loaded";
            }
            // Failed samples count too, so an uncancelled load adds exactly the number of names.
            if (progress != nullptr) progress->loaded.fetch_add(1);
        }
    };
    const std::size_t wanted = kitLoadingThreads(names.size());
    std::vector<std::thread> helpers;
    // Starts at 1 because the caller does a share itself; when one thread is wanted, no helper is
    // made.
    for (std::size_t t = 1; t < wanted; ++t)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: the ones there share the rest
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    // Joining also makes what they wrote into loads visible to the caller.
    for (std::thread& helper : helpers)
        helper.join();
    // The local flag tells whether a thread actually stopped early. A cancel that comes after the
    // last check leaves a complete load, which is kept.
    return !cancelled.load();
}
} // namespace

SampleKitResult loadSampleKit(const SampleKitRequest& request, SampleKitProgress* progress)
{
    SampleKitResult result;
    if (request.fileSystem == nullptr)
    {
        result.error = request.path + ": no content to read from";
        return result;
    }
    const std::string text = request.fileSystem->readWholeFile(request.path, true);
    // An empty file and one that cannot be read end the same way here.
    if (text.empty())
    {
        result.error = request.path + ": cannot read the multisample";
        return result;
    }
    Multisample multisample;
    std::string error;
    if (!Multisample::read(text, multisample, error))
    {
        result.error = request.path + ": " + error;
        return result;
    }

    // Each name loads once, however many regions list it.
    std::vector<std::string> names;
    // emplace inserts only a name not seen before, so A, B, A yields names {A, B} with indexes 0
    // and 1.
    std::map<std::string, std::size_t> indexOfName;
    for (const MultisampleRegion& region : multisample.regions)
        for (const std::string& name : region.roundRobin)
            if (indexOfName.emplace(name, names.size()).second) names.push_back(name);
    if (progress != nullptr) progress->total.store(static_cast<int>(names.size()));

    // The registries exist before any loading thread asks for them.
    Vuvazi::Executionner<SampleMetaDataRegistry>::getInstance();
    Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance();
    // Sized in full before the threads start, because they hold references to its elements and
    // growing it would move them.
    std::vector<LoadedSample> loads(names.size());
    if (!loadKitSamples(request, names, loads, progress))
    {
        result.error = request.path + ": the load was cancelled";
        return result;
    }

    auto kit = std::make_shared<SampleKit>();
    kit->name = multisample.name;
    kit->path = request.path;
    for (const std::string& problem : multisample.problems)
        kit->errors.push_back(request.path + ": " + problem);
    // Maps a name's index to its place in the kit's samples, -1 meaning it failed. If B fails
    // among A, B, C, the kit holds A and C and this reads 0, -1, 1.
    std::vector<std::ptrdiff_t> loadedIndex(names.size(), -1);
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (!loads[i].warning.empty()) kit->warnings.push_back(std::move(loads[i].warning));
        if (loads[i].loaded)
        {
            loadedIndex[i] = static_cast<std::ptrdiff_t>(kit->samples.size());
            kit->samples.push_back(std::move(loads[i].sample));
        }
        else
            kit->errors.push_back(std::move(loads[i].error));
    }
    // Every name failed, so errors has at least one entry and front() is valid; problems found in
    // the multisample come first. A multisample that names no samples gets past this and gives a
    // kit without regions.
    if (kit->samples.empty() && !names.empty())
    {
        result.error = kit->errors.front();
        return result;
    }

    for (const MultisampleRegion& source : multisample.regions)
    {
        SampleKit::Region region;
        region.keyLow = source.keyLow;
        region.keyHigh = source.keyHigh;
        region.velocityLow = source.velocityLow;
        region.velocityHigh = source.velocityHigh;
        region.rootKey = source.rootKey;
        // Failed names are skipped and the rest keep their order, so the round robin just gets
        // shorter. A name listed twice in a region keeps both turns.
        for (const std::string& name : source.roundRobin)
            if (const std::ptrdiff_t index = loadedIndex[indexOfName[name]]; index >= 0)
                region.samples.push_back(static_cast<std::size_t>(index));
        // A region none of whose samples loaded would answer its notes with silence.
        if (!region.samples.empty()) kit->regions.push_back(std::move(region));
    }
    result.kit = std::move(kit);
    return result;
}
} // namespace Reru
