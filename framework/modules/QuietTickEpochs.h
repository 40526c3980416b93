#pragma once

#include <atomic>
#include <cstdint>

namespace Vuvazi
{
/** Counts, one count per cause, the events after which a quiet answer found earlier may no
    longer hold: a voice joining an active list, a link attached to a target, a linked voice
    started, a glide started (nothing else gives a voice a link, a linked voice or a glide left
    to run), a parameter written (nothing else sets a module's change bits or a layer's mark), a
    module list published (a module that joins brings its own change bits) and a layer switched
    on or off or given settings (whether it always plays). An answer found
    while the sum of the counts had a value stays true while the sum keeps it.

    A count goes up after its change is made, with release order; a reader takes the sum (with
    acquire order) before it looks at the voices and keeps the sum it took. A change that lands
    during a look is then either seen by the look or counted after the sum was taken, so the
    next comparison finds it. The counts are shared by every instance in the process: an event
    in one makes the others look again, which costs a look and changes nothing else. */
class QuietTickEpochs
{
public:
    enum Cause : int
    {
        voiceActivated,
        linkAttached,
        linkedVoiceStarted,
        glideStarted,
        parameterWritten,
        moduleListed,
        layerSwitched,
        numCauses
    };

    static void bump(Cause cause) noexcept
    {
        counts[cause].fetch_add(1, std::memory_order_relaxed);
        total.fetch_add(1, std::memory_order_release);
    }
    static std::uint64_t count(Cause cause) noexcept { return counts[cause].load(std::memory_order_acquire); }
    /** The sum of every count, kept as one count of its own: a reader takes one load. */
    static std::uint64_t now() noexcept { return total.load(std::memory_order_acquire); }

    /** A look over a manager's voices that found every one quiet, kept with the manager it
        looked at and the sum taken before it. Audio thread. */
    struct KeptAnswer
    {
        /** True while the answer kept for this manager still holds at this sum. */
        bool holds(const void* manager, std::uint64_t sum) const
        {
            return kept & (keptManager == manager) & (keptAt == sum);
        }
        void keep(const void* manager, std::uint64_t sum)
        {
            kept = enabled;
            keptManager = manager;
            keptAt = sum;
        }
        void forget() { kept = false; }

        /** Off, every question looks over the voices again (tests compare the two). */
        bool enabled = true;

    private:
        bool kept = false;
        const void* keptManager = nullptr;
        std::uint64_t keptAt = 0;
    };

private:
    static std::atomic<std::uint64_t> counts[numCauses];
    static std::atomic<std::uint64_t> total;
};
} // namespace Vuvazi
