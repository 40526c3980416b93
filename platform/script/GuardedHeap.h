#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

typedef struct duk_hthread duk_context;

namespace dukglue
{
/** A duktape heap that keeps content scripts within bounds: its allocations stop at a memory
    limit (past it an allocation fails inside duktape as a script error, "alloc failed"), and a
    script running under a Budget is stopped by a script error once the budget is spent. A script
    under a Budget is stopped a reserve (a sixteenth) short of the limit, so that what it still
    holds leaves the scripts after it room to run. Destroying it destroys the heap. */
class GuardedHeap
{
public:
    /** Generous, yet far below what would take a host down with it. */
    static constexpr std::size_t defaultMemoryLimit = std::size_t(512) << 20;

    explicit GuardedHeap(std::size_t memoryLimit = defaultMemoryLimit);
    ~GuardedHeap();
    GuardedHeap(const GuardedHeap&) = delete;
    GuardedHeap& operator=(const GuardedHeap&) = delete;

    /** The heap, or null when it could not be made. */
    duk_context* getContext() const;

    std::size_t getMemoryLimit() const;
    /** A lower limit than what is in use refuses every allocation until enough is freed. */
    void setMemoryLimit(std::size_t bytes);
    std::size_t getBytesInUse() const;
    /** Allocations refused for the limit since the heap was made. */
    std::size_t getRefusedAllocations() const;

    /** Bounds what runs in the heap while it lives. An inner budget never extends an outer one:
        the earliest end stays. */
    class Budget
    {
    public:
        Budget(GuardedHeap& heap, std::chrono::milliseconds length);
        ~Budget();
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;

        /** Whether the script was stopped for running past the end of the budget. */
        bool isSpent() const;

    private:
        GuardedHeap& heap;
        bool outermost;
    };

    struct State;

private:
    std::unique_ptr<State> state;
    duk_context* context = nullptr;
};
} // namespace dukglue
