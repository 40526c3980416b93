#pragma once

#include "framework/threads/LockFreeQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Reru
{
struct SampleStreamSource;
class SampleStreamReader;

/** The frames of one playing voice's streamed sample, between the streamer that writes them and
    the audio thread that reads them: a ring of 2^bits frames of two channels. Every restart
    starts a new generation; counts of the frames written and consumed carry their generation,
    so neither side is misled by the other side's view of an older stream. */
class SampleStreamRing
{
public:
    static constexpr int numChannels = 2;

    /** bits is clamped to 8..22. */
    explicit SampleStreamRing(int bits);
    SampleStreamRing(const SampleStreamRing&) = delete;
    SampleStreamRing& operator=(const SampleStreamRing&) = delete;

    std::int64_t getCapacity() const { return capacity; }

    // Audio thread.
    /** A new stream: answers its generation; no frame of it is written yet. */
    std::uint64_t restart() { return generation.fetch_add(1, std::memory_order_acq_rel) + 1; }
    /** Ends the stream; the streamer lets go of it. */
    void stop() { generation.fetch_add(1, std::memory_order_acq_rel); }
    /** Frames of the generation's stream written so far. */
    std::int64_t getWritten(std::uint64_t streamGeneration) const
    {
        return unpack(written, streamGeneration);
    }
    /** Frames of the stream the reader no longer needs, so the streamer may overwrite them. */
    void setConsumed(std::uint64_t streamGeneration, std::int64_t frames)
    {
        consumed.store(pack(streamGeneration, frames), std::memory_order_release);
    }
    /** The frame at stream position frame (which must be below getWritten). */
    float get(int channel, std::int64_t frame) const
    {
        return samples[static_cast<std::size_t>(channel * capacity + (frame & mask))];
    }

    // Streamer thread.
    std::uint64_t getGeneration() const { return generation.load(std::memory_order_acquire); }
    std::int64_t getConsumed(std::uint64_t streamGeneration) const
    {
        return unpack(consumed, streamGeneration);
    }
    float* channelData(int channel) { return samples.get() + channel * capacity; }
    void publishWritten(std::uint64_t streamGeneration, std::int64_t frames)
    {
        written.store(pack(streamGeneration, frames), std::memory_order_release);
    }

    /** Frames the audio thread needed before the streamer had written them (played as silence). */
    std::atomic<std::uint64_t> underruns{0};

private:
    // A count is packed with the low bits of its generation into one atomic word.
    static constexpr int frameBits = 40;
    static constexpr std::uint64_t frameMask = (std::uint64_t(1) << frameBits) - 1;
    static constexpr std::uint64_t generationMask = (std::uint64_t(1) << (64 - frameBits)) - 1;

    static std::uint64_t pack(std::uint64_t streamGeneration, std::int64_t frames)
    {
        return ((streamGeneration & generationMask) << frameBits) |
               (static_cast<std::uint64_t>(frames) & frameMask);
    }
    static std::int64_t unpack(const std::atomic<std::uint64_t>& value, std::uint64_t streamGeneration)
    {
        const std::uint64_t packed = value.load(std::memory_order_acquire);
        if ((packed >> frameBits) != (streamGeneration & generationMask)) return 0;
        return static_cast<std::int64_t>(packed & frameMask);
    }

    std::int64_t capacity;
    std::int64_t mask;
    std::unique_ptr<float[]> samples;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> consumed{0};
};

/** The process-wide sample streamer: one thread that keeps the rings of streaming voices filled
    from their samples' files. Voices ask for a stream from the audio thread through a fixed
    queue that refuses (and counts) what does not fit; the streamer is woken after the audio
    thread consumed frames. Rings are attached and detached on the message thread. */
class SampleStreamerThread
{
public:
    static constexpr std::uint32_t queueCapacity = 4096;
    /** Frames read from a file at a time. */
    static constexpr std::int64_t chunkFrames = 4096;

    /** Starts the thread. */
    SampleStreamerThread();
    ~SampleStreamerThread();
    SampleStreamerThread(const SampleStreamerThread&) = delete;
    SampleStreamerThread& operator=(const SampleStreamerThread&) = delete;

    /** Makes the ring known to the streamer; answers its index. Message thread. */
    std::uint32_t attach(SampleStreamRing* ring);
    /** Forgets the ring at index; once this returns the streamer does not touch it. */
    void detach(std::uint32_t index);

    /** Asks for the stream of the ring's generation: frames of source from startFrame on. The
        source must stay alive as long as that generation is the ring's. Audio thread; false
        (counted) when the queue is full. */
    bool requestStream(std::uint32_t ring, std::uint64_t generation, const SampleStreamSource* source,
                       std::int64_t startFrame);
    /** Tells the streamer that frames were consumed and rings want refilling. Audio thread. */
    void noteConsumption() { refillWanted.store(true, std::memory_order_relaxed); }
    /** Wakes the thread when a request or a refill waits. Audio thread; never blocks. */
    void wakeIfPending();
    static void wakeIfPending(void* streamer)
    {
        static_cast<SampleStreamerThread*>(streamer)->wakeIfPending();
    }

    /** Runs function while the thread does no work: what it frees, no pass is reading. */
    template <class Function> void whileIdle(Function&& function)
    {
        std::lock_guard<std::mutex> lock(passMutex);
        function();
    }
    /** Waits until a whole pass over every request and ring, begun after the call, has run:
        every ring is then as full as its reader lets it be. Not on the audio thread. */
    void flush();

    std::uint64_t getRefusedRequests() const { return refusedRequests.load(std::memory_order_relaxed); }

private:
    struct Request
    {
        std::uint32_t ring = 0;
        std::uint64_t generation = 0;
        const SampleStreamSource* source = nullptr;
        std::int64_t startFrame = 0;
    };
    struct Slot
    {
        SampleStreamRing* ring = nullptr;
        std::uint64_t generation = 0;
        std::unique_ptr<SampleStreamReader> reader;
        int sourceChannels = 0;
        std::int64_t written = 0;
        std::int64_t total = 0;
        std::vector<float> scratch;
    };

    void run();
    void pass();
    void fill(Slot& slot);
    void signalWorker();

    std::mutex passMutex;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeSlots;

    Vuvazi::LockFreeQueue<Request> requests{queueCapacity};
    // Raised to wake the thread; a 32-bit atomic waits and wakes without a lock.
    std::atomic<std::uint32_t> wakeCount{0};
    std::atomic<bool> signaled{false};
    std::atomic<bool> refillWanted{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> flushWaiters{0};
    std::atomic<std::uint64_t> refusedRequests{0};

    std::mutex flushMutex;
    std::condition_variable flushed;
    std::uint64_t passesCompleted = 0;

    std::thread worker;
};
} // namespace Reru
