#pragma once

#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/ProcessingPause.h"

#include <atomic>
#include <cstdint>

namespace Reru
{
struct ReruPluginInfo;

/** The registry's record of a routing module type (an empty record for an unknown key). */
const ReruPluginInfo& routingTypeInfo(const char* key);

/** The length of the per-module routing buffers for a control period: the period itself, or,
    when the instrument renders without control ticks (period 0), the longest piece expected. */
constexpr std::int32_t routingBufferLength(std::int32_t controlPeriod)
{
    return controlPeriod > 0 ? controlPeriod : 4096;
}

/** A value the message thread replaces as a whole while the audio thread reads it: readers hold a
    count, and a publisher frees the old copy only once no reader is left in it. */
template <class T> class PublishedSnapshot
{
public:
    /** A read of the current copy; the copy stays alive while the reader lives. */
    class Reader
    {
    public:
        explicit Reader(const PublishedSnapshot& snapshot) : readers(snapshot.readers)
        {
            readers.fetch_add(1);
            value = snapshot.current.load();
        }
        ~Reader() { readers.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const T& operator*() const { return *value; }
        const T* operator->() const { return value; }
        const T* get() const { return value; }

    private:
        std::atomic<std::int64_t>& readers;
        const T* value;
    };

    PublishedSnapshot() : current(new T()) {}
    ~PublishedSnapshot()
    {
        T* old = current.exchange(nullptr);
        Vuvazi::waitForNoReaders(readers);
        delete old;
    }
    PublishedSnapshot(const PublishedSnapshot&) = delete;
    PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

    /** Message thread: makes a copy of the value current; returns once no reader holds the old one. */
    void publish(const T& value)
    {
        T* old = current.exchange(new T(value));
        Vuvazi::waitForNoReaders(readers);
        delete old;
    }
    /** Message thread: the value last published. */
    const T& peek() const { return *current.load(); }

private:
    std::atomic<T*> current;
    mutable std::atomic<std::int64_t> readers{0};
};

} // namespace Reru
