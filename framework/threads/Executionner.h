#pragma once

#include <atomic>
#include <mutex>

namespace Vuvazi
{
/** Stands for one process-wide singleton; deleting it destroys the singleton. */
class IExecutionner
{
public:
    virtual ~IExecutionner();
    /** The singleton, created when absent. */
    virtual void* getSingleton() = 0;
};

/** Appends to the process-wide teardown list. */
void registerExecutionner(IExecutionner* executionner);
/** Null: destroys every singleton, newest first, and empties the list. Otherwise destroys only
    the singleton at that address. */
void destroyExecutionners(void* instance);
/** How many singletons are alive. */
size_t getExecutionnerCount();

namespace detail
{
std::recursive_mutex& executionnerMutex();
}

/** Lazily creates the one T of the process and enters it in the teardown list. */
template <typename T> class Executionner : public IExecutionner
{
public:
    /** The singleton, created with its default constructor on first use. */
    static T* getInstance()
    {
        if (T* existing = instance.load(std::memory_order_acquire)) return existing;
        std::lock_guard<std::recursive_mutex> lock(detail::executionnerMutex());
        if (T* existing = instance.load(std::memory_order_acquire)) return existing;
        T* created = new T();
        instance.store(created, std::memory_order_release);
        registerExecutionner(new Executionner<T>());
        return created;
    }

    /** The singleton when it exists, without creating it. */
    static T* getInstanceIfExists() { return instance.load(std::memory_order_acquire); }

    ~Executionner() override { delete instance.exchange(nullptr, std::memory_order_acq_rel); }

    void* getSingleton() override { return getInstance(); }

private:
    Executionner() = default;
    inline static std::atomic<T*> instance{nullptr};
};
} // namespace Vuvazi
