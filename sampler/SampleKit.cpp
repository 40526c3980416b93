#include "sampler/SampleKit.h"

#include "content/FileSystem.h"
#include "framework/threads/Executionner.h"
#include "sampler/Multisample.h"
#include "sampler/SampleDescription.h"
#include "sampler/SampleFileLoader.h"
#include "sampler/SampleRegistries.h"

#include <algorithm>
#include <map>

namespace Reru
{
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
    const std::size_t position = region.nextRoundRobin < region.samples.size() ? region.nextRoundRobin : 0;
    region.nextRoundRobin = position + 1 < region.samples.size() ? position + 1 : 0;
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
                   std::string& error)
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
    sample.numFrames = audio.stream != nullptr ? audio.stream->numFrames : audio.data->getNumFrames();
    sample.numChannels = audio.data->getNumChannels();
    sample.sampleRate = fileMeta.getSampleRate();
    sample.rootKey = description != nullptr ? description->getRootKey() : fileMeta.getRootKey();
    const auto& loops = description != nullptr && !description->getLoops().empty() ? description->getLoops()
                                                                                   : fileMeta.getLoops();
    if (!loops.empty() && sample.stream == nullptr)
    {
        // Loops are clipped to the audio; one that ends up empty plays as none.
        sample.loopStart = std::clamp<std::int64_t>(loops.front().start, 0, sample.numFrames);
        sample.loopEnd = std::clamp<std::int64_t>(loops.front().end, 0, sample.numFrames);
        sample.hasLoop = sample.loopEnd > sample.loopStart;
    }
    if (sample.sampleRate <= 0.0 || sample.numChannels <= 0 || sample.numFrames <= 0)
    {
        error = path + ": the sample holds no audio";
        return false;
    }
    return true;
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
    std::map<std::string, std::size_t> indexOfName;
    for (const MultisampleRegion& region : multisample.regions)
        for (const std::string& name : region.roundRobin)
            if (indexOfName.emplace(name, names.size()).second) names.push_back(name);
    if (progress != nullptr) progress->total.store(static_cast<int>(names.size()));

    auto kit = std::make_shared<SampleKit>();
    kit->name = multisample.name;
    kit->path = request.path;
    std::vector<std::ptrdiff_t> loadedIndex(names.size(), -1);
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (progress != nullptr && progress->cancelled.load())
        {
            result.error = request.path + ": the load was cancelled";
            return result;
        }
        KitSample sample;
        std::string reason;
        if (loadKitSample(request, names[i], sample, reason))
        {
            loadedIndex[i] = static_cast<std::ptrdiff_t>(kit->samples.size());
            kit->samples.push_back(std::move(sample));
        }
        else
            kit->errors.push_back(std::move(reason));
        if (progress != nullptr) progress->loaded.fetch_add(1);
    }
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
