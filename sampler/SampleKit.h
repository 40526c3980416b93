#pragma once

#include "sampler/InMemorySampleData.h"
#include "sampler/SampleStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;

/** One playable sample of a kit: its audio (whole, or its head when it streams), and how it
    plays. */
struct KitSample
{
    std::shared_ptr<const InMemorySampleData> data;
    /** Set when only the head is in memory and the streamer reads the rest. */
    std::shared_ptr<const SampleStreamSource> stream;
    std::string path;
    std::int64_t numFrames = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    int rootKey = 60;
    /** The sustain loop (the first loop of the sample), played while the key is held. */
    bool hasLoop = false;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;

    bool isStreamed() const { return stream != nullptr; }
    /** Frames held in memory. */
    std::int64_t getHeadFrames() const { return data != nullptr ? data->getNumFrames() : 0; }
};

/** A multisample loaded and ready to play. Never changed once published to the audio thread,
    except the round-robin positions, which only the audio thread moves. */
class SampleKit
{
public:
    struct Region
    {
        int keyLow = 0;
        int keyHigh = 127;
        int velocityLow = 1;
        int velocityHigh = 127;
        /** -1: each sample's own. */
        int rootKey = -1;
        /** Indexes into the kit's samples, in round-robin order. */
        std::vector<std::size_t> samples;
        mutable std::size_t nextRoundRobin = 0;
    };

    /** The first region holding the key and velocity, or null. */
    const Region* findRegion(int key, int velocity) const;
    /** The region's next sample in its round-robin order. Audio thread. */
    const KitSample* nextSample(const Region& region) const;
    /** The key at which the sample plays at its own pitch in the region. */
    static int rootKeyOf(const Region& region, const KitSample& sample)
    {
        return region.rootKey >= 0 ? region.rootKey : sample.rootKey;
    }

    bool isEmpty() const { return regions.empty(); }
    /** Whether any sample streams. */
    bool streams() const;

    std::string name;
    std::string path;
    std::vector<KitSample> samples;
    std::vector<Region> regions;
    /** What could not be loaded; the kit plays what did. */
    std::vector<std::string> errors;
    /** What plays only in part: a file cut short or damaged, a loop outside its sample. */
    std::vector<std::string> warnings;
};

/** What to load: a multisample of a content, played from memory or streamed. */
struct SampleKitRequest
{
    std::shared_ptr<FileSystem> fileSystem;
    /** The multisample's path in the file system (already resolved). */
    std::string path;
    std::string contentId;
    bool streaming = false;
    /** Frames of a streamed sample held in memory. */
    std::int64_t headFrames = 16384;
};

/** How far a load has come; read from other threads while it runs. */
struct SampleKitProgress
{
    std::atomic<int> loaded{0};
    std::atomic<int> total{0};
    std::atomic<bool> cancelled{false};
};

struct SampleKitResult
{
    std::shared_ptr<SampleKit> kit;
    std::string error;
};

/** The cores the calling thread may run on (its affinity), at least 1. */
unsigned usableCores();
/** The threads a kit of that many samples loads on, the caller's included: one per eight
    samples, at most four and at most the usable cores. */
std::size_t kitLoadingThreads(std::size_t samples);

/** Reads the multisample and loads every sample it names (sharing audio that is already in
    memory), counting in progress as it goes. A sample that fails leaves the others loaded and is
    listed in the kit's errors; no kit comes back when the multisample cannot be read, when no
    sample loads, or when the load is cancelled. Any thread but the audio thread. */
SampleKitResult loadSampleKit(const SampleKitRequest& request, SampleKitProgress* progress = nullptr);
} // namespace Reru
