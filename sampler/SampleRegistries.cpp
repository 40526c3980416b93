/*
 * Reads the sample files of a content and hands out one shared copy of their descriptions and of
 * their decoded audio. Both registries look a key up under the mutex, release it for the slow file
 * work and take it again to store the result, where an entry filled meanwhile by another thread
 * wins. Descriptions are held strongly until cleared, audio and file systems only weakly. Audio
 * longer than the requested head comes back as its first frames plus a source for the rest;
 * otherwise it is decoded whole. File bytes pass through one buffer per thread, which a LoadingRun
 * keeps between loads.
 */
#include "sampler/SampleRegistries.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "sampler/FlacReader.h"
#include "sampler/SampleDescription.h"
#include "sampler/SampleFileLoader.h"
#include "sampler/WavReader.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

namespace Reru
{
namespace
{
// A loading thread keeps a buffer of file bytes up to this size between files.
constexpr std::size_t keptBufferBytes = std::size_t(16) << 20;

// The file's bytes live only while it decodes: a buffer kept by a thread through a run of loads
// spares the system fresh pages for every file, and goes when the run ends.
thread_local std::vector<std::uint8_t> loadingBuffer;
// Counts the LoadingRun objects alive on this thread, so runs may nest; while it is 0,
// getSampleData frees the buffer at the end of each load.
thread_local int loadingRuns = 0;

// Looks for the last dot in the file name alone, so the dot of a folder such as "kit.v2/kick" does
// not count as an extension. Only the two spellings passed in match: ".Flac" is neither ".flac"
// nor ".FLAC".
bool hasExtension(const std::string& path, std::string_view lower, std::string_view upper)
{
    const auto slash = path.find_last_of('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto extension = name.substr(dot);
    return extension == lower || extension == upper;
}

bool isFlac(const std::string& path)
{
    return hasExtension(path, ".flac", ".FLAC");
}

// The line break keeps root and path apart, so that "a" with "bc" and "ab" with "c" give different
// keys.
std::string keyOf(FileSystem& fileSystem, const std::string& path)
{
    return fileSystem.rootPath() + '\n' + path;
}

/** The file's time of last change as a number (the container's, or the file's in a content
    folder); 0 when it cannot be read. Part of a decoded sample's key: a content rewritten on disk
    while an instance still plays the old one is decoded anew for the next one. */
std::int64_t modificationTimeOf(FileSystem& fileSystem, const std::string& path)
{
    namespace fs = std::filesystem;
    // The error_code overloads report failure instead of throwing. If the root cannot be examined
    // it is taken for a container, and the result then depends on the time query alone, which sets
    // the error anew.
    std::error_code error;
    const fs::path root = fileSystem.rootPath();
    const fs::path file = fs::is_directory(root, error) ? root / path : root;
    const auto time = fs::last_write_time(file, error);
    return error ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

/** The head of a sample too long to hold whole: its first frames decoded, and a source the
    streamer reads the rest from. Null data when the file does not need streaming. */
SampleAudio decodeHead(const std::shared_ptr<FileSystem>& fileSystem, const std::string& path,
                       const std::vector<std::uint8_t>& bytes, std::int64_t headFrames)
{
    // Returned as it stands, with null data, by each early exit below; getSampleData takes that as
    // the signal to decode the whole file instead.
    SampleAudio audio;
    auto source = std::make_shared<SampleStreamSource>();
    source->fileSystem = fileSystem;
    source->path = path;
    source->fileSize = bytes.size();
    InMemorySampleData::Samples head;
    double rate = 0.0;
    SampleMetaData fileMeta;
    std::string damage;
    if (isFlac(path))
    {
        FlacReader reader{std::span<const std::uint8_t>(bytes)};
        // A file of exactly headFrames frames needs no stream, so only a strictly longer one
        // passes. With a head of 1000, a file of 1000 frames is declined and one of 1001 is
        // streamed.
        if (!reader.isOpen() || reader.getNumFrames() <= headFrames) return audio;
        source->format = SampleStreamSource::Format::flac;
        source->numChannels = reader.getNumChannels();
        source->numFrames = reader.getNumFrames();
        source->bitsPerSample = reader.getBitsPerSample();
        // One float per channel and frame: a head of 1000 stereo frames takes 2000 values.
        head.resize(static_cast<std::size_t>(headFrames * source->numChannels));
        if (reader.readFrames(head.data(), headFrames) != headFrames) return audio;
        rate = reader.getSampleRate();
    }
    else
    {
        WavReader reader{std::span<const std::uint8_t>(bytes)};
        if (!reader.isOpen() || reader.getNumFrames() <= headFrames) return audio;
        source->format = SampleStreamSource::Format::wav;
        source->numChannels = reader.getNumChannels();
        source->numFrames = reader.getNumFrames();
        source->bitsPerSample = reader.getBitsPerSample();
        source->floatingPoint = reader.isFloatingPoint();
        // The streamer seeks straight to a frame's bytes from this offset, without parsing the
        // header again.
        source->dataOffset = reader.getDataOffset();
        head.resize(static_cast<std::size_t>(headFrames * source->numChannels));
        if (reader.readFrames(head.data(), headFrames) != headFrames) return audio;
        rate = reader.getSampleRate();
        fileMeta = reader.getMetaData();
        damage = reader.getDamage();
    }
    auto data = std::make_shared<InMemorySampleData>(source->numChannels, std::move(head));
    data->setDeinterleaved(true);
    data->setDamage(std::move(damage));
    auto& meta = data->getMetaData();
    meta.setNumChannels(source->numChannels);
    // The length of the whole file, not of the head, so users of the metadata see the sample's
    // true length although data holds only its beginning.
    meta.setNumFrames(source->numFrames);
    meta.setSampleRate(rate);
    // Root key and loops are read from the file for WAV only; for FLAC they stay at the defaults
    // of an untouched SampleMetaData.
    meta.setRootKey(fileMeta.getRootKey());
    meta.setLoops(fileMeta.getLoops());
    meta.setPath(path);
    meta.clearChanged();
    audio.data = std::move(data);
    audio.stream = std::move(source);
    return audio;
}
} // namespace

// Only the path itself is looked up; the path inside folder is returned without a check, so a
// missing file shows up when it is read. With "samples/", a "kick.wav" not found at the root
// becomes "samples/kick.wav".
std::string resolveContentPath(FileSystem& fileSystem, const std::string& path, const std::string& folder)
{
    if (fileSystem.isFile(path)) return path;
    return folder + path;
}

bool readFileBytes(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes)
{
    auto file = fileSystem.openFile(path, FileSystem::Read | FileSystem::Binary | FileSystem::Load);
    if (file == nullptr) return fileSystem.readBytes(path, bytes);
    // Sized from the end first, so the file lands in its buffer without a copy on the way.
    file->seek(0, 2);
    // The position after seeking to the end is the file's size. An empty file or a failed seek
    // leaves nothing to size the buffer by, so those go to readBytes.
    const std::int64_t size = file->tell();
    if (size <= 0 || !file->seek(0, 0)) return fileSystem.readBytes(path, bytes);
    bytes.resize(static_cast<std::size_t>(size));
    // The extra one-byte read must find the end of the file, which proves that the reported size
    // was not too small. If it does return a byte, that byte overwrites the first one, which does
    // no harm because readBytes then fills the buffer again.
    if (file->read(bytes.data(), 1, bytes.size()) == bytes.size() && file->read(bytes.data(), 1, 1) == 0)
        return true;
    // A file that says it is another size than it reads is read the slow way.
    return fileSystem.readBytes(path, bytes);
}

std::shared_ptr<SampleMetaData> SampleMetaDataRegistry::open(FileSystem& fileSystem, const std::string& path,
                                                             const std::string& contentId, std::string* error,
                                                             bool withAudioLayout)
{
    // The content's id is part of the key because the id is stored in the description: two
    // contents with the same storage and path must not share one object.
    const std::string key = contentId + '\n' + keyOf(fileSystem, path);
    {
        // Held for the lookup only, so a slow read does not block other threads. An entry without
        // the audio's layout is good enough only for a caller that did not ask for it.
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = descriptions.find(key);
            found != descriptions.end() && (found->second.hasAudioLayout || !withAudioLayout))
            return found->second.description;
    }
    // Failures leave no entry behind, so the next call for the same path tries the file again.
    const auto failWith = [&](const std::string& reason) -> std::shared_ptr<SampleMetaData>
    {
        if (error != nullptr) *error = path + ": " + reason;
        return nullptr;
    };

    auto meta = std::make_shared<SampleMetaData>();
    std::string audioPath = path;
    if (SampleDescription::isDescriptionName(path))
    {
        const std::string text = fileSystem.readWholeFile(path, true);
        if (text.empty()) return failWith("cannot read the sample description");
        std::string reason;
        if (!SampleDescription::read(text, *meta, reason)) return failWith(reason);
        // The description names its audio either by its full path in the content or relative to
        // the description's folder; from here on path is the description and audioPath the file
        // with the sound.
        audioPath = resolveContentPath(fileSystem, meta->getAudioPath(), SampleDescription::folder);
    }
    else if (!SampleFileLoader::isSampleFileName(path))
        return failWith("not a sample description or a WAV or FLAC file");

    if (withAudioLayout)
    {
        // The audio's layout comes from its header; nothing is decoded.
        std::vector<std::uint8_t> bytes;
        if (!readFileBytes(fileSystem, audioPath, bytes)) return failWith("cannot read " + audioPath);
        if (isFlac(audioPath))
        {
            FlacReader reader{std::span<const std::uint8_t>(bytes)};
            if (!reader.isOpen()) return failWith(audioPath + ": " + reader.getError());
            meta->setNumChannels(reader.getNumChannels());
            meta->setNumFrames(reader.getNumFrames());
            meta->setSampleRate(reader.getSampleRate());
        }
        else
        {
            WavReader reader{std::span<const std::uint8_t>(bytes)};
            if (!reader.isOpen()) return failWith(audioPath + ": " + reader.getError());
            meta->setNumChannels(reader.getNumChannels());
            meta->setNumFrames(reader.getNumFrames());
            meta->setSampleRate(reader.getSampleRate());
            // Equal paths mean that the audio file was opened directly, so its header is the
            // source of root key and loops. For a description they differ, and the values read
            // from its text are not overwritten by the header's.
            if (audioPath == path)
            {
                meta->setRootKey(reader.getMetaData().getRootKey());
                meta->setLoops(reader.getMetaData().getLoops());
            }
        }
    }
    // Set to the requested path, not audioPath, so a description is known by its own name. The
    // changed mark is cleared after the last setter, so filling in the object does not pass for an
    // edit.
    meta->setPath(path);
    meta->setContentId(contentId);
    meta->clearChanged();

    std::lock_guard<std::mutex> lock(mutex);
    Entry& entry = descriptions[key];
    // Whoever comes first keeps the description everyone shares; a later, fuller reading only
    // adds the audio's layout to it.
    if (entry.description == nullptr)
        entry.description = meta;
    else if (withAudioLayout && !entry.hasAudioLayout)
    {
        // Written into the object already handed out rather than replacing it, so those who opened
        // the description without a layout see the values too.
        entry.description->setNumChannels(meta->getNumChannels());
        entry.description->setNumFrames(meta->getNumFrames());
        entry.description->setSampleRate(meta->getSampleRate());
        entry.description->clearChanged();
    }
    // Once true it stays true: a later call without withAudioLayout must not make the registry
    // forget that the layout is there.
    entry.hasAudioLayout = entry.hasAudioLayout || withAudioLayout;
    return entry.description;
}

void SampleMetaDataRegistry::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptions.clear();
}

std::size_t SampleMetaDataRegistry::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return descriptions.size();
}

InMemorySampleDataRegistry::LoadingRun::LoadingRun()
{
    ++loadingRuns;
}

InMemorySampleDataRegistry::LoadingRun::~LoadingRun()
{
    // Only the end of the outermost run frees the buffer. Swapping with an empty vector releases
    // the memory, which clear() would leave allocated. The count belongs to the thread, so a run
    // must end on the thread it began on.
    if (--loadingRuns == 0) std::vector<std::uint8_t>().swap(loadingBuffer);
}

SampleAudio InMemorySampleDataRegistry::getSampleData(const std::shared_ptr<FileSystem>& fileSystem,
                                                      const std::string& path, std::int64_t headFrames)
{
    SampleAudio audio;
    if (fileSystem == nullptr)
    {
        audio.error = path + ": no content to read from";
        return audio;
    }
    // Negative head lengths all become -1, so every request for the whole audio shares one entry.
    // Different head lengths get entries of their own, because the data held in memory differs.
    const std::string key = keyOf(*fileSystem, path) + '\n' +
                            std::to_string(headFrames < 0 ? -1 : headFrames) + '\n' +
                            std::to_string(modificationTimeOf(*fileSystem, path));
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = samples.find(key); found != samples.end())
        {
            // The entry holds weak pointers; locking them under the mutex gives the caller
            // ownership before the last user can let go.
            audio.data = found->second.data.lock();
            audio.stream = found->second.stream.lock();
            if (audio.data != nullptr) return audio;
            // The source can outlive the head it was made for; it is dropped here so that the
            // fresh load starts from an empty result.
            audio.stream.reset();
        }
    }

    if (!SampleFileLoader::isSampleFileName(path))
    {
        audio.error = path + ": not a WAV or FLAC file";
        return audio;
    }
    std::vector<std::uint8_t>& bytes = loadingBuffer;
    // Its destructor runs on each way out of the function, failures and exceptions included. It
    // frees the buffer outside a run, and within one when a file has grown it beyond 16 MB.
    struct KeepSmall
    {
        ~KeepSmall()
        {
            if (loadingRuns == 0 || loadingBuffer.capacity() > keptBufferBytes)
                std::vector<std::uint8_t>().swap(loadingBuffer);
        }
    } keepSmall;
    // Counted before the file is read, so a failed read counts too. Relaxed order is enough, since
    // the number guards no other data.
    decodes.fetch_add(1, std::memory_order_relaxed);
    if (!readFileBytes(*fileSystem, path, bytes))
    {
        audio.error = path + ": cannot read the file";
        return audio;
    }
    try
    {
        if (headFrames >= 0) audio = decodeHead(fileSystem, path, bytes, headFrames);
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory here is not yet an error: the null data sends the file on to the
        // whole-file loader below.
        audio = SampleAudio{};
    }
    if (audio.data == nullptr)
    {
        // Reached for a whole-file request, a file no longer than the head, or a head that could
        // not be decoded. The bytes already read are used again.
        SampleLoadResult whole = SampleFileLoader::loadFromFile(bytes, path);
        audio.data = std::move(whole.data);
        audio.stream.reset();
        audio.error = std::move(whole.error);
        if (audio.data == nullptr) return audio;
    }

    std::lock_guard<std::mutex> lock(mutex);
    Entry& entry = samples[key];
    if (auto existing = entry.data.lock())
    {
        // Decoded twice at once: the first one kept is the one everyone shares.
        audio.data = std::move(existing);
        audio.stream = entry.stream.lock();
        return audio;
    }
    // The caller's audio owns the data; the registry only remembers where it is.
    entry.data = audio.data;
    entry.stream = audio.stream;
    // Entries of samples nobody holds any more are dropped now and then.
    if (samples.size() % 64 == 0)
        std::erase_if(samples, [](const auto& item) { return item.second.data.expired(); });
    // The entry just filled survives the sweep above, because audio still holds its data.
    return audio;
}

std::shared_ptr<InMemorySampleData>
InMemorySampleDataRegistry::loadFromFile(ReruExpansion* content, const std::string& path, std::string* error)
{
    const auto failWith = [&](const std::string& reason) -> std::shared_ptr<InMemorySampleData>
    {
        if (error != nullptr) *error = reason;
        return nullptr;
    };
    if (!SampleFileLoader::isSampleFileName(path)) return failWith(path + ": not a WAV or FLAC file");
    if (content == nullptr) return failWith(path + ": no content to read from");
    // Takes and releases the mutex by itself, as getSampleData does afterwards; the mutex is not
    // recursive, so it must not be held across either call.
    auto fileSystem = shareFileSystem(*content);
    if (fileSystem == nullptr) return failWith(path + ": the content cannot be opened");
    SampleAudio audio = getSampleData(fileSystem, path);
    if (!audio) return failWith(audio.error);
    return audio.data;
}

std::shared_ptr<FileSystem> InMemorySampleDataRegistry::shareFileSystem(const ReruExpansion& content)
{
    const std::string& path = content.getPath();
    // Held while the file system is created, so two threads asking for the same path cannot open
    // it twice.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto existing = fileSystems[path].lock()) return existing;
    std::shared_ptr<FileSystem> fileSystem = FileSystem::create(path, true);
    // A folder named without its final '/' opens as one, as the content itself does.
    if (fileSystem == nullptr && (path.empty() || path.back() != '/'))
        fileSystem = FileSystem::create(path + "/", true);
    // Stored under the path as the content gives it, even when the form with the '/' was the one
    // that opened, so the next lookup finds it.
    fileSystems[path] = fileSystem;
    return fileSystem;
}

std::size_t InMemorySampleDataRegistry::numSamplesInMemory() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Expired entries can stay in the map until a sweep, so its size would count too many.
    return static_cast<std::size_t>(std::count_if(
        samples.begin(), samples.end(), [](const auto& item) { return !item.second.data.expired(); }));
}

std::vector<std::shared_ptr<const void>> InMemorySampleDataRegistry::retainAll() const
{
    std::vector<std::shared_ptr<const void>> kept;
    std::lock_guard<std::mutex> lock(mutex);
    // An entry gives at most two pointers, its data and its source.
    kept.reserve(samples.size() * 2);
    for (const auto& [path, entry] : samples)
    {
        if (auto data = entry.data.lock()) kept.push_back(std::move(data));
        if (auto stream = entry.stream.lock()) kept.push_back(std::move(stream));
    }
    return kept;
}
} // namespace Reru
