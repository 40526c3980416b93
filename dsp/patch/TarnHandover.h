#pragma once

#include <atomic>
#include <memory>

namespace Duzar::Ruzave
{
/** A value built whole on the editing thread and handed to the audio thread by pointer, without a
    lock: the editing thread publishes, the audio thread takes the newest published value over at
    the start of its next block, and the value it let go of waits, retired, until the editing
    thread frees it. A value the audio thread may still read is therefore never freed. */
template <class T> class TarnHandover
{
public:
    TarnHandover() = default;
    TarnHandover(const TarnHandover&) = delete;
    TarnHandover& operator=(const TarnHandover&) = delete;
    ~TarnHandover()
    {
        delete retired.exchange(nullptr);
        delete current.exchange(nullptr);
        delete pending.exchange(nullptr);
    }

    /** Editing thread: value becomes the newest; one published before and never taken over is
        freed. */
    void publish(std::unique_ptr<T> value)
    {
        freeRetired();
        T* v = value.release();
        newest.store(v, std::memory_order_release);
        delete pending.exchange(v, std::memory_order_acq_rel);
    }
    /** Editing thread: frees the value the audio thread let go of. */
    void freeRetired() { delete retired.exchange(nullptr, std::memory_order_acq_rel); }
    /** Editing thread: the value published last (null before the first); it stays alive until
        the next publication. */
    const T* newestValue() const { return newest.load(std::memory_order_acquire); }

    /** Audio thread: takes over a published value, unless the one it let go of last is not yet
        freed (then it keeps its own a little longer); the value to read this block. */
    const T* takeOver()
    {
        if (retired.load(std::memory_order_acquire) == nullptr)
            if (T* taken = pending.exchange(nullptr, std::memory_order_acq_rel))
                retired.store(current.exchange(taken, std::memory_order_acq_rel), std::memory_order_release);
        return current.load(std::memory_order_acquire);
    }

private:
    std::atomic<T*> current{nullptr};
    std::atomic<T*> pending{nullptr};
    std::atomic<T*> retired{nullptr};
    std::atomic<T*> newest{nullptr};
};
} // namespace Duzar::Ruzave
