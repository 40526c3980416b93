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

SampleLoadResult finish(std::string_view name, std::shared_ptr<InMemorySampleData> data, double sampleRate)
{
    if (data->getNumFrames() == 0) return failure(name, "the file holds no audio");
    data->setDeinterleaved(true);
    auto& meta = data->getMetaData();
    meta.setNumChannels(data->getNumChannels());
    meta.setNumFrames(data->getNumFrames());
    meta.setSampleRate(sampleRate);
    meta.setPath(std::string(name));
    meta.clearChanged();
    return {std::move(data), {}};
}

SampleLoadResult finish(std::string_view name, int channels, double sampleRate,
                        InMemorySampleData::Samples&& interleaved)
{
    return finish(name, std::make_shared<InMemorySampleData>(channels, std::move(interleaved)), sampleRate);
}

/** Decodes numFrames frames with read (interleaved floats, a piece at a time) straight into planar
    data made Unwritten: the decoded audio is written once, where it stays, and what a short read
    leaves is silence. Answers the frames read. */
template <class Read> std::int64_t decodePlanar(InMemorySampleData& data, std::int64_t numFrames, Read&& read)
{
    constexpr std::int64_t pieceFrames = 2048;
    const int channels = data.getNumChannels();
    std::vector<float> piece(channels > 1 ? static_cast<std::size_t>(pieceFrames * channels) : 0);
    std::vector<float*> outputs(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        outputs[static_cast<std::size_t>(c)] = data.getChannelData(c);
    std::int64_t done = 0;
    // One channel's interleaved frames are its planar ones: they are read where they stay.
    if (channels == 1) done = read(outputs[0], numFrames);
    while (done < numFrames && channels > 1)
    {
        const std::int64_t wanted = std::min(pieceFrames, numFrames - done);
        const std::int64_t got = read(piece.data(), wanted);
        for (int c = 0; c < channels; ++c)
        {
            float* out = outputs[static_cast<std::size_t>(c)] + done;
            const float* in = piece.data() + c;
            for (std::int64_t i = 0; i < got; ++i)
                out[i] = in[i * channels];
        }
        done += got;
        if (got < wanted) break;
    }
    for (int c = 0; done < numFrames && c < channels; ++c)
        std::fill(outputs[static_cast<std::size_t>(c)] + done,
                  outputs[static_cast<std::size_t>(c)] + numFrames, 0.0f);
    return done;
}

SampleLoadResult loadWav(std::span<const std::uint8_t> bytes, std::string_view name)
{
    WavReader reader(bytes);
    if (!reader.isOpen()) return failure(name, reader.getError());
    const std::int64_t channels = reader.getNumChannels();
    if (reader.getNumFrames() > SampleFileLoader::maxSamplesInMemory / channels)
        return failure(name, tooLong());

    auto data = std::make_shared<InMemorySampleData>(reader.getNumChannels(), reader.getNumFrames(),
                                                     InMemorySampleData::Unwritten{});
    decodePlanar(*data, reader.getNumFrames(),
                 [&](float* buffer, std::int64_t frames) { return reader.readFrames(buffer, frames); });
    auto result = finish(name, std::move(data), reader.getSampleRate());
    if (result)
    {
        // The reader's description already clipped the loops to the audio.
        auto& meta = result.data->getMetaData();
        meta.setRootKey(reader.getMetaData().getRootKey());
        meta.setLoops(reader.getMetaData().getLoops());
        meta.clearChanged();
        result.data->setDamage(reader.getDamage());
    }
    return result;
}

SampleLoadResult loadFlacGrowing(std::span<const std::uint8_t> bytes, std::string_view name);

SampleLoadResult loadFlac(std::span<const std::uint8_t> bytes, std::string_view name)
{
    FlacReader reader(bytes);
    if (!reader.isOpen()) return failure(name, reader.getError());
    const std::int64_t channels = reader.getNumChannels();
    const std::int64_t maxFrames = SampleFileLoader::maxSamplesInMemory / channels;
    if (reader.getNumFrames() > maxFrames) return failure(name, tooLong());

    // The declared length may be a lie: it is trusted only when the bytes could plausibly hold it.
    const auto plausible = static_cast<std::int64_t>(bytes.size()) * 4 + 65536;
    const std::int64_t declared = reader.getNumFrames();
    if (declared > 0 && declared * channels <= plausible)
    {
        auto data = std::make_shared<InMemorySampleData>(reader.getNumChannels(), declared,
                                                         InMemorySampleData::Unwritten{});
        // Decoded straight into the planar buffers: each value is written once, where it stays.
        std::vector<float*> outputs(static_cast<std::size_t>(channels));
        for (int c = 0; c < static_cast<int>(channels); ++c)
            outputs[static_cast<std::size_t>(c)] = data->getChannelData(c);
        const std::int64_t got = reader.readPlanar(outputs.data(), declared);
        // A stream that breaks off (cut short or damaged) plays what decodes: the growing read
        // below keeps that much and says what was lost. So does one with more frames than it
        // declares, which is read whole, the slower way.
        if (!reader.getError().empty() || got < declared) return loadFlacGrowing(bytes, name);
        float probe[8];
        if (reader.readFrames(probe, 1) == 0 && reader.getError().empty())
            return finish(name, std::move(data), reader.getSampleRate());
    }
    return loadFlacGrowing(bytes, name);
}

/** Decodes a FLAC stream of unknown or doubtful length into a buffer that grows as it goes. */
SampleLoadResult loadFlacGrowing(std::span<const std::uint8_t> bytes, std::string_view name)
{
    FlacReader reader(bytes);
    if (!reader.isOpen()) return failure(name, reader.getError());
    const std::int64_t channels = reader.getNumChannels();
    const std::int64_t maxFrames = SampleFileLoader::maxSamplesInMemory / channels;
    const auto plausible = static_cast<std::int64_t>(bytes.size()) * 4 + 65536;
    const std::int64_t declared = reader.getNumFrames();

    InMemorySampleData::Samples samples;
    samples.reserve(static_cast<std::size_t>(std::min(declared * channels, plausible) +
                                             InMemorySampleData::numGuardSamples * channels));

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
    std::string damage;
    if (!reader.getError().empty())
    {
        if (frames == 0) return failure(name, reader.getError());
        damage = "only its first " + std::to_string(frames) + " frames decode (" + reader.getError() + ")";
    }
    else if (declared > 0 && frames < declared)
        damage = "the FLAC data ends early: " + std::to_string(frames) + " of the " +
                 std::to_string(declared) + " frames it declares decode";
    samples.resize(static_cast<std::size_t>(frames * channels));
    SampleLoadResult result =
        finish(name, reader.getNumChannels(), reader.getSampleRate(), std::move(samples));
    if (result) result.data->setDamage(std::move(damage));
    return result;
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
