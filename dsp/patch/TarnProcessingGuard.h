#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Duzar::Ruzave
{
/** Keeps the work that must never overlap a part's processing (its reset, a restart) apart from
    the audio thread's calls into the parts, with no lock and no wait on the audio side: the audio
    thread enters around a block or a delivery and leaves the parts alone while the editing side
    holds them; the editing side waits, spinning, until no audio call is inside. */
class TarnProcessingGuard
{
public:
    /** countHeldCalls: a call turned away still counts as inside until it leaves, and release()
        waits for such calls too; for callers that do work of their own while held (a fade). */
    explicit TarnProcessingGuard(bool countHeldCalls = false) : countsHeldCalls(countHeldCalls) {}

    /** Audio thread: true when the parts may be used until leave(); false while the editing side
        holds them (then there is nothing to leave, unless held calls are counted). */
    bool enter()
    {
        inside.fetch_add(1);
        if (!held.load()) return true;
        if (!countsHeldCalls) inside.fetch_sub(1);
        return false;
    }
    void leave() { inside.fetch_sub(1); }

    /** Editing thread: from the return on, no audio call uses the parts until release(). */
    void hold()
    {
        held.store(true);
        waitUntilIdle();
    }
    /** Editing thread: lets the audio calls in again; with held calls counted, returns once none
        that was turned away is still inside. */
    void release()
    {
        held.store(false);
        if (countsHeldCalls) waitUntilIdle();
    }
    bool isHeld() const { return held.load(); }

    /** An audio call's stay inside; entered tells whether it got in. */
    class Scope
    {
    public:
        explicit Scope(TarnProcessingGuard& g) : guard(g), entered(g.enter()) {}
        ~Scope()
        {
            if (entered || guard.countsHeldCalls) guard.leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TarnProcessingGuard& guard;

    public:
        const bool entered;
    };

    /** The editing side's hold for the length of a block of code. */
    class Hold
    {
    public:
        explicit Hold(TarnProcessingGuard& g) : guard(g) { guard.hold(); }
        ~Hold() { guard.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TarnProcessingGuard& guard;
    };

private:
    void waitUntilIdle() const
    {
        while (inside.load() != 0)
        {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#else
            std::this_thread::yield();
#endif
        }
    }

    const bool countsHeldCalls;
    std::atomic<int32_t> inside{0};
    std::atomic<bool> held{false};
};
} // namespace Duzar::Ruzave
