#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct duk_hthread duk_context;

namespace dukglue
{
/** A duktape heap that keeps content scripts within bounds: its allocations stop at a memory
    limit (past it an allocation fails inside duktape as a script error, "alloc failed"), and a
    script running under a Budget is stopped by a script error once the budget is spent. A script
    under a Budget is stopped a reserve (a sixteenth) short of the limit, so that what it still
    holds leaves the scripts after it room to run. Destroying it destroys the heap; the finalizers
    that run then share the call budget, so a finalizer that spins cannot hold the teardown up. */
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

    /** The heap a context lives in, or null for a heap made some other way. */
    static GuardedHeap* of(duk_context* ctx);

    /** The budget of a call into the heap that no caller bounded itself (a panel item's
        callback, a finalizer run at a reference's end) and of the finalizers run when the heap
        goes; such a call stopped for its time is passed to the reporter by name. */
    void setCallBudget(std::chrono::milliseconds length);
    std::chrono::milliseconds getCallBudget() const;
    void setStoppedCallReporter(std::function<void(const std::string& name)> reporter);

    /** What owns the heap, for the native functions its scripts call. */
    void setHost(void* owner) { host = owner; }
    void* getHost() const { return host; }

    /** Whether a budget is running and is spent (the script is being stopped). */
    bool isSpent() const;

    /** Runs duktape's collector twice (the second pass frees what the finalizers of the first let
        go). The finalizers it runs share the call budget, as those run when the heap goes, so
        one that spins cannot hold its caller up; stopped, they are reported under name. A heap
        made some other way is collected without a bound. */
    static void collectGarbage(duk_context* ctx, const char* name);

    /** Sleeps for ms, but never past the end of the running budget (nor, outside any, past the
        call budget): a sleep the budget cuts short stops the script like a loop would. */
    static void sleepWithin(duk_context* ctx, std::chrono::milliseconds ms);

    /** Bounds what runs in the heap while it lives. An inner budget never extends an outer one:
        the earliest end stays; an inner one spent or out of memory stops only what runs inside
        it, and the outer one goes on with what it had left. */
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
        // What an inner budget replaced of the outer one's run, put back when it ends.
        std::chrono::steady_clock::time_point outerDeadline{};
        std::size_t outerUsedAtStart = 0;
        std::size_t outerRefusedInRun = 0;
        bool outerSpent = false;
        bool outerStopped = false;
    };

    /** Bounds a call into ctx by its heap's call budget when nothing bounds it already, and
        reports it by name when it was stopped for its time. Nothing for other heaps. */
    class CallGuard
    {
    public:
        CallGuard(duk_context* ctx, const char* name);
        ~CallGuard();
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;

    private:
        GuardedHeap* heap;
        std::optional<Budget> budget;
        const char* name;
    };

    struct State;

private:
    std::unique_ptr<State> state;
    duk_context* context = nullptr;
    std::function<void(const std::string&)> reportStoppedCall;
    void* host = nullptr;
};
} // namespace dukglue
