#pragma once

#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
class Sample;
class content;
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::FM6
{
/** The engine's attack sample: loaded on the owner thread, handed to the voices by an atomic
    exchange. A voice takes the sample (and its own reference) while holding the users count; the
    owner thread releases a sample it swapped out only once that count is 0. The engine holds one
    reference on the sample it keeps. */
class AttackSampleSlot
{
public:
    /** What the last load came to. */
    enum class Status
    {
        none,        ///< entry 0, or nothing asked yet
        loaded,      ///< the entry's sample is in place
        notListed,   ///< the index is not an entry of the list
        unsafeName,  ///< the entry's name is not a plain file name: nothing was opened
        missingFile, ///< no file opens at the entry's path
        damaged,     ///< the file opens but is not audio the reader understands
    };

    AttackSampleSlot() = default;
    /** Releases the engine's reference. */
    ~AttackSampleSlot();
    AttackSampleSlot(const AttackSampleSlot&) = delete;
    AttackSampleSlot& operator=(const AttackSampleSlot&) = delete;

    /** Owner thread: the sample of list entry index under root (none for 0 and for any failure)
        replaces the one held; waitForUsers false while the engine renders nothing. */
    Status load(content* manager, const std::string& root, int32_t index, bool waitForUsers);

    /** The render's side: the sample under the users count, or null. */
    Sample* acquire() const
    {
        users.fetch_add(1);
        return sample.load(std::memory_order_acquire);
    }
    void releaseUse() const { users.fetch_sub(1); }

    bool hasSample() const { return sample.load(std::memory_order_acquire) != nullptr; }
    Status lastStatus() const { return status; }
    int64_t userCount() const { return users.load(); }

    /** One voice's sends to the three buses and the spare lane, per sample of a chunk. */
    Lanes scratch[64];

private:
    std::atomic<Sample*> sample{nullptr};
    mutable std::atomic<int64_t> users{0};
    Status status = Status::none;
};
} // namespace Duzar::Ruzave::FM6
