#include "sampler/SampleFileLoader.h"

#include "sampler/FlacReader.h"
#include "sampler/WavReader.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Reru
{
namespace
{
enum class FileKind
{
    none,
    wav,
    flac
};

FileKind kindOf(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return FileKind::none;
    const auto extension = base.substr(dot);
    if (extension == ".wav" || extension == ".WAV") return FileKind::wav;
    if (extension == ".flac" || extension == ".FLAC") return FileKind::flac;
    return FileKind::none;
}

SampleLoadResult failure(std::string_view name, const std::string& reason)
{
    return {nullptr, std::string(name) + ": " + reason};
}

std::string tooLong()
{
    return "the sample is too long to hold in memory";
}

SampleLoadResult finish(std::string_view name, int channels, double sampleRate,
                        std::vector<float>&& interleaved)
{
    auto data = std::make_shared<InMemorySampleData>(channels, std::move(interleaved));
    if (data->getNumFrames() == 0) return failure(name, "the file holds no audio");
    data->setDeinterleaved(true);
    auto& meta = data->getMetaData();
    meta.setNumChannels(channels);
    meta.setNumFrames(data->getNumFrames());
    meta.setSampleRate(sampleRate);
    meta.setPath(std::string(name));
    meta.clearChanged();
    return {std::move(data), {}};
}

SampleLoadResult loadWav(std::span<const std::uint8_t> bytes, std::string_view name)
{
    WavReader reader(bytes);
    if (!reader.isOpen()) return failure(name, reader.getError());
    const std::int64_t channels = reader.getNumChannels();
    if (reader.getNumFrames() > SampleFileLoader::maxSamplesInMemory / channels)
        return failure(name, tooLong());

    std::vector<float> samples;
    samples.reserve(
        static_cast<std::size_t>((reader.getNumFrames() + InMemorySampleData::numGuardSamples) * channels));
    samples.resize(static_cast<std::size_t>(reader.getNumFrames() * channels));
    reader.readFrames(samples.data(), reader.getNumFrames());
    auto result = finish(name, reader.getNumChannels(), reader.getSampleRate(), std::move(samples));
    if (result)
    {
        // The reader's description already clipped the loops to the audio.
        auto& meta = result.data->getMetaData();
        meta.setRootKey(reader.getMetaData().getRootKey());
        meta.setLoops(reader.getMetaData().getLoops());
        meta.clearChanged();
    }
    return result;
}

SampleLoadResult loadFlac(std::span<const std::uint8_t> bytes, std::string_view name)
{
    FlacReader reader(bytes);
    if (!reader.isOpen()) return failure(name, reader.getError());
    const std::int64_t channels = reader.getNumChannels();
    const std::int64_t maxFrames = SampleFileLoader::maxSamplesInMemory / channels;
    if (reader.getNumFrames() > maxFrames) return failure(name, tooLong());

    // The declared length may be a lie: reserve no more than the bytes could plausibly hold.
    std::vector<float> samples;
    const auto plausible = static_cast<std::int64_t>(bytes.size()) * 4 + 65536;
    samples.reserve(static_cast<std::size_t>(std::min(reader.getNumFrames() * channels, plausible)));

    constexpr std::int64_t chunkFrames = 8192;
    std::int64_t frames = 0;
    for (;;)
    {
        if (frames >= maxFrames)
        {
            // One frame more shows whether the stream goes on past the limit.
            float probe[8];
            if (reader.readFrames(probe, 1) > 0) return failure(name, tooLong());
            break;
        }
        const std::int64_t want = std::min(chunkFrames, maxFrames - frames);
        samples.resize(static_cast<std::size_t>((frames + want) * channels));
        const std::int64_t got = reader.readFrames(samples.data() + frames * channels, want);
        frames += got;
        if (got < want) break;
    }
    if (!reader.getError().empty()) return failure(name, reader.getError());
    samples.resize(static_cast<std::size_t>(frames * channels));
    return finish(name, reader.getNumChannels(), reader.getSampleRate(), std::move(samples));
}
} // namespace

bool SampleFileLoader::isSampleFileName(std::string_view name)
{
    return kindOf(name) != FileKind::none;
}

SampleLoadResult SampleFileLoader::loadFromFile(std::span<const std::uint8_t> bytes, std::string_view name)
{
    try
    {
        switch (kindOf(name))
        {
        case FileKind::wav:
            return loadWav(bytes, name);
        case FileKind::flac:
            return loadFlac(bytes, name);
        default:
            return failure(name, "not a WAV or FLAC file");
        }
    }
    catch (const std::bad_alloc&)
    {
        return failure(name, "not enough memory to load the sample");
    }
}
} // namespace Reru
