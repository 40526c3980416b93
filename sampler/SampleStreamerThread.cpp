/*
 * Keeps the ring buffers of streaming voices filled from sample files on one background thread.
 * Requests pass through a queue from the audio thread; each pass of the worker first turns them
 * into open readers, then tops up the rings that have one. A ring's generation decides whether a
 * request or reader is still current. One mutex covers the slots for a whole pass, so attaching or
 * detaching a ring waits until the pass ends.
 */
#include "sampler/SampleStreamerThread.h"

#include "sampler/SampleStream.h"

#include <algorithm>

namespace Reru
{
// With bits 14 the capacity is 16384 and the mask 16383. The member order matters: mask and
// samples are computed from capacity. The trailing parentheses zero the samples.
SampleStreamRing::SampleStreamRing(int bits)
    : capacity(std::int64_t(1) << std::clamp(bits, 8, 22)), mask(capacity - 1),
      samples(new float[static_cast<std::size_t>(capacity * numChannels)]())
{
}

SampleStreamerThread::SampleStreamerThread()
{
    worker = std::thread([this] { run(); });
}

SampleStreamerThread::~SampleStreamerThread()
{
    // Set before the count is raised, so the woken worker sees it and leaves its loop; a pass
    // under way is finished first.
    stopping.store(true);
    wakeCount.fetch_add(1, std::memory_order_release);
    wakeCount.notify_one();
    if (worker.joinable()) worker.join();
    flushed.notify_all();
}

std::uint32_t SampleStreamerThread::attach(SampleStreamRing* ring)
{
    std::lock_guard<std::mutex> lock(passMutex);
    if (!freeSlots.empty())
    {
        const std::uint32_t index = freeSlots.back();
        freeSlots.pop_back();
        slots[index] = Slot{};
        slots[index].ring = ring;
        return index;
    }
    slots.emplace_back();
    slots.back().ring = ring;
    return static_cast<std::uint32_t>(slots.size() - 1);
}

void SampleStreamerThread::detach(std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(passMutex);
    // A second detach of the same index stops here, which keeps that index from entering freeSlots
    // twice and being given to two rings.
    if (index >= slots.size() || slots[index].ring == nullptr) return;
    slots[index] = Slot{};
    freeSlots.push_back(index);
}

bool SampleStreamerThread::requestStream(std::uint32_t ring, std::uint64_t generation,
                                         const SampleStreamSource* source, std::int64_t startFrame)
{
    if (requests.push(Request{ring, generation, source, startFrame})) return true;
    refusedRequests.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void SampleStreamerThread::signalWorker()
{
    // Until the worker clears the flag, further calls add no wake.
    if (signaled.exchange(true, std::memory_order_acq_rel)) return;
    wakeCount.fetch_add(1, std::memory_order_release);
    wakeCount.notify_one();
}

void SampleStreamerThread::wakeIfPending()
{
    if (!requests.isEmpty() || refillWanted.exchange(false, std::memory_order_relaxed)) signalWorker();
}

void SampleStreamerThread::flush()
{
    std::unique_lock<std::mutex> lock(flushMutex);
    // The pass under way may have begun before the call; the one after it has not.
    const std::uint64_t target = passesCompleted + 2;
    // While this is above zero the worker does not sleep between passes, so the two passes needed
    // follow from a single signal: with 5 completed, the wait ends at 7.
    flushWaiters.fetch_add(1);
    signalWorker();
    flushed.wait(lock, [&] { return passesCompleted >= target || stopping.load(); });
    flushWaiters.fetch_sub(1);
}

void SampleStreamerThread::run()
{
    // Every wake raises the count from 0 on; a wake that came before the wait was entered makes it
    // return at once.
    std::uint32_t seen = 0;
    for (;;)
    {
        if (flushWaiters.load() == 0) wakeCount.wait(seen, std::memory_order_acquire);
        seen = wakeCount.load(std::memory_order_acquire);
        // Cleared before the pass, so that a request arriving during it can raise a new wake.
        signaled.store(false, std::memory_order_release);
        if (stopping.load()) break;
        pass();
        {
            // Counting under flushMutex keeps a flush from missing the change between its check
            // and its sleep.
            std::lock_guard<std::mutex> lock(flushMutex);
            ++passesCompleted;
        }
        flushed.notify_all();
    }
}

void SampleStreamerThread::pass()
{
    std::lock_guard<std::mutex> lock(passMutex);
    Request request;
    while (requests.pop(request))
    {
        if (request.ring >= slots.size() || slots[request.ring].ring == nullptr) continue;
        Slot& slot = slots[request.ring];
        // A request the voice has moved on from names a source that may be gone: never read it.
        if (slot.ring->getGeneration() != request.generation || request.source == nullptr) continue;
        slot.generation = request.generation;
        slot.written = 0;
        slot.sourceChannels = request.source->numChannels;
        slot.total = std::max<std::int64_t>(0, request.source->numFrames - request.startFrame);
        slot.reader = SampleStreamReader::open(*request.source, request.startFrame);
        if (slot.reader == nullptr) slot.total = 0;
    }
    for (Slot& slot : slots)
    {
        if (slot.ring == nullptr || slot.reader == nullptr) continue;
        if (slot.ring->getGeneration() != slot.generation)
        {
            slot.reader.reset();
            continue;
        }
        fill(slot);
    }
}

void SampleStreamerThread::fill(Slot& slot)
{
    SampleStreamRing& ring = *slot.ring;
    const std::int64_t capacity = ring.getCapacity();
    const int channels = slot.sourceChannels;
    const int kept = std::min(channels, SampleStreamRing::numChannels);
    while (slot.written < slot.total)
    {
        // With capacity 16384, written 20000 and consumed 10000, space is 6384: one chunk of 4096
        // is read, then 2288, then the ring is full and the reader stays open for a later pass.
        const std::int64_t space = capacity - (slot.written - ring.getConsumed(slot.generation));
        const std::int64_t wanted = std::min({space, chunkFrames, slot.total - slot.written});
        if (wanted <= 0) return;
        slot.scratch.resize(static_cast<std::size_t>(wanted * channels));
        const std::int64_t got = slot.reader->read(slot.scratch.data(), wanted);
        for (int c = 0; c < kept; ++c)
        {
            float* out = ring.channelData(c);
            const float* in = slot.scratch.data() + c;
            for (std::int64_t i = 0; i < got; ++i)
                out[(slot.written + i) & (capacity - 1)] = in[i * channels];
        }
        slot.written += got;
        // Published only after the samples are stored, so a reader that sees the new count also
        // sees the frames.
        ring.publishWritten(slot.generation, slot.written);
        if (got < wanted)
        {
            // The file ended or failed early: what is missing plays as silence.
            slot.total = slot.written;
            slot.reader.reset();
            return;
        }
    }
    slot.reader.reset();
}
} // namespace Reru
