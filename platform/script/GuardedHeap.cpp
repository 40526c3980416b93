#include "platform/script/GuardedHeap.h"

#include <duktape.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <type_traits>

namespace dukglue
{
struct GuardedHeap::State
{
    // duktape hands the user data to the time check, which reads this record first.
    plume_duk_heap_hooks hooks;
    std::size_t limit = defaultMemoryLimit;
    std::size_t used = 0;
    std::size_t refused = 0;
    /** Set when an allocation is refused: further growth is refused too until use falls well
        below the limit, so a script that keeps allocating at the limit fails at once instead of
        making duktape collect garbage before each allocation it still gets. */
    bool full = false;
    bool armed = false;
    bool spent = false;
    /** The script went on allocating after its allocation failed: it is stopped like one out of time. */
    bool stopped = false;
    duk_context* context = nullptr;
    std::size_t usedAtStart = 0;
    std::size_t refusedInRun = 0;
    std::chrono::steady_clock::time_point deadline{};
    /** The budget's end is found at its first time check (or sleep), from the length it was
        given: a call too short to reach a check never reads the clock. */
    bool deadlineKnown = true;
    std::chrono::milliseconds length{0};
    GuardedHeap* self = nullptr;
    std::chrono::milliseconds callBudget{250};
};

namespace
{
using State = GuardedHeap::State;

// Every block carries its size in front of it, aligned as malloc aligns.
constexpr std::size_t headerSize = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                   : sizeof(std::size_t);

State& stateOf(void* udata)
{
    return *static_cast<State*>(udata);
}

void settleDeadline(State& state, std::chrono::steady_clock::time_point now)
{
    if (state.deadlineKnown) return;
    state.deadline = now + state.length;
    state.deadlineKnown = true;
}

/** How far a script may make the heap grow. A run is stopped a reserve short of the limit, so
    what a stopped script still holds leaves room for the scripts after it; a run that starts in
    that reserve still gets a little of it. */
std::size_t ceilingOf(const State& state)
{
    if (!state.armed) return state.limit;
    const std::size_t reserve = state.limit / 16;
    const std::size_t working = reserve / 4;
    const std::size_t fromStart =
        state.usedAtStart < state.limit - working ? state.usedAtStart + working : state.limit;
    return std::max(state.limit - reserve, fromStart);
}

// duktape tries a refused allocation again after each of up to ten garbage collections before it
// raises "alloc failed".
constexpr std::size_t refusalsPerFailure = 11;
// Past that first failure, small allocations may go this far over the ceiling, so that the error
// can be made and thrown without one more round of collections for each object it needs.
constexpr std::size_t smallAllocation = 4096;

bool fits(State& state, std::size_t oldSize, std::size_t newSize)
{
    if (newSize <= oldSize) return true;
    const std::size_t ceiling = ceilingOf(state);
    if (state.full && state.used < ceiling - ceiling / 16) state.full = false;
    const std::size_t growth = newSize - oldSize;
    if (!state.full && growth <= ceiling && state.used <= ceiling - growth) return true;
    if (state.full && state.armed && state.refusedInRun >= refusalsPerFailure && growth <= smallAllocation)
    {
        const std::size_t headroom = state.limit / 32;
        if (state.used + growth <= std::min(ceiling + headroom, state.limit)) return true;
    }
    state.full = true;
    ++state.refused;
    ++state.refusedInRun;
    // A second failure in one run means the script caught the first and kept on: each further
    // failure costs duktape ten garbage collections, so it is stopped at its next instruction.
    if (state.armed && state.refusedInRun > refusalsPerFailure && !state.stopped)
    {
        state.stopped = true;
        plume_duk_request_interrupt(state.context);
    }
    return false;
}

void* guardedAlloc(void* udata, duk_size_t size)
{
    State& state = stateOf(udata);
    if (size > SIZE_MAX - headerSize || !fits(state, 0, size)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(headerSize + size));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    state.used += size;
    return block + headerSize;
}

void guardedFree(void* udata, void* ptr)
{
    if (ptr == nullptr) return;
    auto* block = static_cast<unsigned char*>(ptr) - headerSize;
    stateOf(udata).used -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

void* guardedRealloc(void* udata, void* ptr, duk_size_t size)
{
    if (ptr == nullptr) return guardedAlloc(udata, size);
    State& state = stateOf(udata);
    auto* block = static_cast<unsigned char*>(ptr) - headerSize;
    const std::size_t oldSize = *reinterpret_cast<std::size_t*>(block);
    if (size > SIZE_MAX - headerSize || !fits(state, oldSize, size)) return nullptr;
    auto* moved = static_cast<unsigned char*>(std::realloc(block, headerSize + size));
    if (moved == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(moved) = size;
    state.used = state.used - oldSize + size;
    return moved + headerSize;
}

int pastDeadline(void* udata)
{
    State& state = stateOf(udata);
    if (!state.armed) return 0;
    // Once spent, the budget stays spent until the script has unwound out of the heap: every
    // catch the script has on the way is passed over.
    if (!state.spent)
    {
        const auto now = std::chrono::steady_clock::now();
        settleDeadline(state, now);
        if (now >= state.deadline) state.spent = true;
    }
    return state.spent || state.stopped ? 1 : 0;
}
} // namespace

static_assert(std::is_standard_layout_v<GuardedHeap::State>, "the time check reads the hooks first");

GuardedHeap::GuardedHeap(std::size_t memoryLimit) : state(std::make_unique<State>())
{
    state->self = this;
    state->hooks.exec_timeout = &pastDeadline;
    state->limit = memoryLimit;
    context = duk_create_heap(&guardedAlloc, &guardedRealloc, &guardedFree, state.get(), nullptr);
    state->context = context;
}

GuardedHeap::~GuardedHeap()
{
    if (context == nullptr) return;
    // duktape runs every finalizer left before it frees the heap; they share one budget, and
    // once it is spent each further one is stopped at its first instruction.
    Budget teardown(*this, state->callBudget);
    duk_destroy_heap(context);
}

void GuardedHeap::collectGarbage(duk_context* ctx, const char* name)
{
    if (ctx == nullptr) return;
    const CallGuard bounded(ctx, name);
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
}

GuardedHeap* GuardedHeap::of(duk_context* ctx)
{
    if (ctx == nullptr) return nullptr;
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    if (functions.alloc_func != &guardedAlloc || functions.udata == nullptr) return nullptr;
    return stateOf(functions.udata).self;
}

void GuardedHeap::setCallBudget(std::chrono::milliseconds length)
{
    state->callBudget = length;
}

std::chrono::milliseconds GuardedHeap::getCallBudget() const
{
    return state->callBudget;
}

void GuardedHeap::setStoppedCallReporter(std::function<void(const std::string& name)> reporter)
{
    reportStoppedCall = std::move(reporter);
}

bool GuardedHeap::isSpent() const
{
    return state->armed && (state->spent || state->stopped);
}

void GuardedHeap::sleepWithin(duk_context* ctx, std::chrono::milliseconds ms)
{
    if (ms.count() <= 0) return;
    GuardedHeap* heap = of(ctx);
    if (heap == nullptr)
    {
        std::this_thread::sleep_for(ms);
        return;
    }
    State& s = *heap->state;
    const auto now = std::chrono::steady_clock::now();
    if (s.armed) settleDeadline(s, now);
    const auto end = s.armed ? s.deadline : now + s.callBudget;
    if (now + ms < end)
    {
        std::this_thread::sleep_for(ms);
        return;
    }
    if (end > now) std::this_thread::sleep_until(end);
    if (s.armed)
    {
        s.spent = true;
        plume_duk_request_interrupt(ctx);
    }
}

GuardedHeap::CallGuard::CallGuard(duk_context* ctx, const char* callName) : heap(of(ctx)), name(callName)
{
    if (heap != nullptr && !heap->state->armed) budget.emplace(*heap, heap->state->callBudget);
}

GuardedHeap::CallGuard::~CallGuard()
{
    if (!budget) return;
    const bool spent = budget->isSpent();
    budget.reset();
    if (spent && heap->reportStoppedCall)
        heap->reportStoppedCall(name != nullptr ? std::string(name) : std::string());
}

duk_context* GuardedHeap::getContext() const
{
    return context;
}

std::size_t GuardedHeap::getMemoryLimit() const
{
    return state->limit;
}

void GuardedHeap::setMemoryLimit(std::size_t bytes)
{
    state->limit = bytes;
    state->full = false;
}

std::size_t GuardedHeap::getBytesInUse() const
{
    return state->used;
}

std::size_t GuardedHeap::getRefusedAllocations() const
{
    return state->refused;
}

GuardedHeap::Budget::Budget(GuardedHeap& guarded, std::chrono::milliseconds length)
    : heap(guarded), outermost(!guarded.state->armed)
{
    State& s = *heap.state;
    if (!outermost)
    {
        const auto now = std::chrono::steady_clock::now();
        settleDeadline(s, now);
        const auto end = now + length;
        outerDeadline = s.deadline;
        outerUsedAtStart = s.usedAtStart;
        outerRefusedInRun = s.refusedInRun;
        outerSpent = s.spent;
        outerStopped = s.stopped;
        s.deadline = std::min(s.deadline, end);
        s.stopped = false;
        s.full = false;
        s.refusedInRun = 0;
        s.usedAtStart = s.used;
        return;
    }
    s.armed = true;
    s.spent = false;
    s.stopped = false;
    s.full = false;
    s.usedAtStart = s.used;
    s.refusedInRun = 0;
    s.length = length;
    s.deadlineKnown = false;
}

GuardedHeap::Budget::~Budget()
{
    State& s = *heap.state;
    if (!outermost)
    {
        s.deadline = outerDeadline;
        s.usedAtStart = outerUsedAtStart;
        s.refusedInRun = outerRefusedInRun;
        s.stopped = outerStopped;
        s.full = false;
        s.spent = outerSpent || std::chrono::steady_clock::now() >= outerDeadline;
        return;
    }
    s.armed = false;
    s.spent = false;
    s.stopped = false;
    s.full = false;
}

bool GuardedHeap::Budget::isSpent() const
{
    return heap.state->spent;
}
} // namespace dukglue
