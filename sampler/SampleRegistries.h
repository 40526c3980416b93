#pragma once

#include "sampler/InMemorySampleData.h"
#include "sampler/SampleStream.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;
class ReruExpansion;

/** The sample descriptions (".vuduv") of every content, each read once and kept for the process:
    what a SampleFile exposes lives here. Process-wide (through Vuvazi::Executionner); any thread
    but the audio thread. */
class SampleMetaDataRegistry
{
public:
    SampleMetaDataRegistry() = default;
    SampleMetaDataRegistry(const SampleMetaDataRegistry&) = delete;
    SampleMetaDataRegistry& operator=(const SampleMetaDataRegistry&) = delete;

    /** The description at path in the file system, read on first use: a ".vuduv" description, or
        an audio file described by its own header. It carries path and contentId and, when
        withAudioLayout is set, the channels, frames and rate of its audio (a description first
        opened without them gets them then). Null, with a reason in error, when it cannot be
        read. */
    std::shared_ptr<SampleMetaData> open(FileSystem& fileSystem, const std::string& path,
                                         const std::string& contentId, std::string* error = nullptr,
                                         bool withAudioLayout = true);

    /** Forgets every description (their holders keep theirs). */
    void clear();
    std::size_t size() const;

private:
    struct Entry
    {
        std::shared_ptr<SampleMetaData> description;
        bool hasAudioLayout = false;
    };

    mutable std::mutex mutex;
    std::map<std::string, Entry> descriptions;
};

/** Decoded audio with, for a sample that streams, where the rest of its frames come from. */
struct SampleAudio
{
    /** The whole audio, or only its first frames when stream is set. */
    std::shared_ptr<InMemorySampleData> data;
    std::shared_ptr<const SampleStreamSource> stream;
    std::string error;

    explicit operator bool() const { return data != nullptr; }
};

/** The decoded audio of every sample in use, shared rather than loaded twice, and the sampler's
    own views of the content packages. Holds nothing alive itself: audio goes when its last user
    lets go of it. Process-wide (through Vuvazi::Executionner); any thread but the audio thread. */
class InMemorySampleDataRegistry
{
public:
    InMemorySampleDataRegistry() = default;
    InMemorySampleDataRegistry(const InMemorySampleDataRegistry&) = delete;
    InMemorySampleDataRegistry& operator=(const InMemorySampleDataRegistry&) = delete;

    /** The audio file at path ("wav"/"WAV"/"flac"/"FLAC"), decoded now unless another user holds it
        already. headFrames < 0 decodes everything; otherwise a longer sample keeps only its first
        headFrames frames in memory and streams the rest. */
    SampleAudio getSampleData(const std::shared_ptr<FileSystem>& fileSystem, const std::string& path,
                              std::int64_t headFrames = -1);
    /** While alive, the calling thread keeps its buffer of file bytes (up to 16 MB) from one
        getSampleData to the next, as a thread loading many files should; outside any run each
        load frees it, so a thread that loads now and then, such as the host's, holds none. */
    class LoadingRun
    {
    public:
        LoadingRun();
        ~LoadingRun();
        LoadingRun(const LoadingRun&) = delete;
        LoadingRun& operator=(const LoadingRun&) = delete;
    };

    /** The whole audio of a file of the content by path; null for another extension or a file
        that cannot be read (reason in error). */
    std::shared_ptr<InMemorySampleData> loadFromFile(ReruExpansion* content, const std::string& path,
                                                     std::string* error = nullptr);

    /** A file system of the content's storage that the sampler shares with its loads: a rescan of
        the content makes the content a new one and leaves this one alone. Null when the storage
        cannot be opened. */
    std::shared_ptr<FileSystem> shareFileSystem(const ReruExpansion& content);

    /** How many decoded samples are alive. */
    std::size_t numSamplesInMemory() const;
    /** How many sample files were read and decoded since the process began (the cache missed),
        across every registry the process made: one lives while any instance does. */
    static std::uint64_t numDecodes() { return decodes.load(std::memory_order_relaxed); }

    /** Strong references to every sample alive now. Held across a state read, the samples the
        old modules played are still there for the new ones instead of being decoded again. */
    std::vector<std::shared_ptr<const void>> retainAll() const;

private:
    struct Entry
    {
        std::weak_ptr<InMemorySampleData> data;
        std::weak_ptr<const SampleStreamSource> stream;
    };

    inline static std::atomic<std::uint64_t> decodes{0};
    mutable std::mutex mutex;
    std::map<std::string, Entry> samples;
    std::map<std::string, std::weak_ptr<FileSystem>> fileSystems;
};

/** The path of a file of the content as the project resolves it: the path itself when the
    content holds it, else the path inside folder ("samples/", "multisamples/"). */
std::string resolveContentPath(FileSystem& fileSystem, const std::string& path, const std::string& folder);

/** The whole file into bytes, read in one piece; false when it cannot be read completely. */
bool readFileBytes(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes);
} // namespace Reru
