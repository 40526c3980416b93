#include "plugin/DukglueContextOwner.h"

#include "content/FileSystem.h"
#include "framework/shell/SystemAlerts.h"
#include "platform/os/MessageBox.h"
#include "platform/script/Dukglue.h"
#include "platform/script/GuardedHeap.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Reru
{
namespace
{
constexpr std::uint32_t timerPassMs = 100;

std::mutex plainAlertTitleMutex;
std::string plainAlertTitle = DukglueContextOwner::alertTitle;

DukglueContextOwner* ownerOf(duk_context* ctx)
{
    dukglue::GuardedHeap* heap = dukglue::GuardedHeap::of(ctx);
    return heap != nullptr ? static_cast<DukglueContextOwner*>(heap->getHost()) : nullptr;
}

Platform::MessageBoxButton showFromScript(duk_context* ctx, Platform::MessageBoxRequest request,
                                          const std::string& kind)
{
    if (DukglueContextOwner* owner = ownerOf(ctx)) return owner->showContentAlert(std::move(request), kind);
    return Platform::showMessageBox(request);
}

duk_ret_t scriptAlert(duk_context* ctx)
{
    Platform::MessageBoxRequest request;
    request.title = DukglueContextOwner::getPlainAlertTitle();
    request.text = duk_require_string(ctx, 0);
    request.look = Vuvazi::lookOfPlainAlert(0);
    showFromScript(ctx, std::move(request), "alert");
    return 0;
}

duk_ret_t scriptAlertEx(duk_context* ctx)
{
    Platform::MessageBoxRequest request;
    request.title = duk_require_string(ctx, 0);
    request.text = duk_require_string(ctx, 1);
    if (!duk_is_array(ctx, 2)) return duk_type_error(ctx, "alertEx needs an array of button titles");
    const duk_size_t given = duk_get_length(ctx, 2);
    for (duk_size_t i = 0; i < given; ++i)
    {
        duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
        if (request.buttons.size() < 3)
            request.buttons.emplace_back(duk_require_string(ctx, -1));
        else
            duk_require_string(ctx, -1);
        duk_pop(ctx);
    }
    const duk_double_t level = duk_require_number(ctx, 3);
    if (request.buttons.empty()) return duk_generic_error(ctx, "alertEx needs at least one button title");
    request.level = level >= 0 && level <= 2 ? static_cast<int>(level) : 0;
    request.look = Vuvazi::lookOfButtonsAlert(request.level);
    const auto count = static_cast<std::int32_t>(request.buttons.size());
    const Platform::MessageBoxButton pressed = showFromScript(ctx, std::move(request), "alertEx");
    // Closing the box without a button is taken as the alternate choice, never as the default.
    std::int32_t answer = 0;
    if (pressed == Platform::MessageBoxButton::cancelled)
        answer = count > 1 ? 1 : 0;
    else
        answer = static_cast<std::int32_t>(pressed) < count ? static_cast<std::int32_t>(pressed) : 0;
    duk_push_int(ctx, answer);
    return 1;
}

void scriptDebug(std::string) {}

duk_ret_t scriptSleep(duk_context* ctx)
{
    const duk_double_t ms = duk_require_number(ctx, 0);
    // A sleep is part of the script's time: it never lasts past the end of the running budget.
    if (ms >= 1.0)
        dukglue::GuardedHeap::sleepWithin(
            ctx, std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, 2147483647.0))));
    return 0;
}

/** Keeps what a message quotes of content short: an alert is read by a person, and a script
    may hand it any amount of text. */
std::string clipped(const std::string& text)
{
    return Platform::clipForMessage(text, Platform::longestAlertText);
}

std::uint32_t periodOf(std::int32_t ms)
{
    return ms > 0 ? static_cast<std::uint32_t>(ms) : 0u;
}
} // namespace

void DukglueContextOwner::setPlainAlertTitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(plainAlertTitleMutex);
    plainAlertTitle = title;
}

std::string DukglueContextOwner::getPlainAlertTitle()
{
    std::lock_guard<std::mutex> lock(plainAlertTitleMutex);
    return plainAlertTitle;
}

/** Marks a script of this owner's context as running, so that a context destroyed meanwhile
    (by the script itself) stays alive until the outermost script has returned. */
class DukglueContextOwner::ScriptRun
{
public:
    explicit ScriptRun(DukglueContextOwner& o) : owner(o) { ++owner.runDepth; }
    ~ScriptRun()
    {
        if (--owner.runDepth > 0) return;
        std::vector<std::unique_ptr<dukglue::GuardedHeap>> retired;
        retired.swap(owner.retiredHeaps);
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

private:
    DukglueContextOwner& owner;
};

// ---- DukglueContextOwner

DukglueContextOwner::DukglueContextOwner(Vuvazi::MainTimer::Clock clock)
    : timer(timerPassMs, clock), memoryLimit(dukglue::GuardedHeap::defaultMemoryLimit),
      passClock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
    // Scheduled before any script timer, so it runs first in every pass: script timers share
    // one callback budget a pass, and those the pass has no time left for wait for the next.
    passStart = timer.addCall(
        [this](void*&)
        {
            // After a pass the script timers used up, the message thread is the host's for one
            // pass period before they run again. A pass may overrun its budget by one timer's run;
            // back to back, such passes would keep the thread from everything else (and JUCE's
            // timer thread, which posts its call again after 300 ms without an answer, would
            // queue passes faster than they run, ahead of the host's own messages).
            const bool resting =
                passSpentAt && passClock() - *passSpentAt < std::chrono::milliseconds(timerPassMs);
            timerPassUsed = resting ? std::chrono::steady_clock::duration(callbackBudget)
                                    : std::chrono::steady_clock::duration{};
            if (!resting) passSpentAt.reset();
            ++timerPass;
            oldestWaitingTurn = UINT64_MAX;
            for (const JsTimer* waiting : timers)
                if (waiting->waiting) oldestWaitingTurn = std::min(oldestWaitingTurn, waiting->lastTurn);
            return true;
        },
        0, "script timer pass", nullptr);
}

DukglueContextOwner::~DukglueContextOwner()
{
    if (context)
    {
        dukglue::invalidate(context, this);
        heap.reset();
        context = nullptr;
    }
    endAllTimers();
    retiredHeaps.clear();
    reportMergedAlerts();
}

void DukglueContextOwner::registerScriptApi()
{
    if (context) destroyContext();
    auto fresh = std::make_unique<dukglue::GuardedHeap>(memoryLimit);
    duk_context* ctx = fresh->getContext();
    if (!ctx) return;
    heap = std::move(fresh);
    context = ctx;
    heap->setHost(this);
    heap->setCallBudget(callbackBudget);
    // A panel item's callback or a finalizer that runs outside every run of this owner and is
    // stopped for its time is named as a callback would be.
    heap->setStoppedCallReporter(
        [this](const std::string& name)
        {
            const std::string who = name.empty() ? std::string("A script callback") : name;
            showScriptError(who + " took too long and was stopped (it may run for " +
                                std::to_string(callbackBudget.count()) + " ms)",
                            who);
        });

    duk_push_c_function(ctx, &scriptAlert, 1);
    duk_put_global_string(ctx, "alert");
    duk_push_c_function(ctx, &scriptAlertEx, 4);
    duk_put_global_string(ctx, "alertEx");
    dukglue::registerFunction<&scriptDebug>(ctx, "debug");
    duk_push_c_function(ctx, &scriptSleep, 1);
    duk_put_global_string(ctx, "sleep");

    dukglue::registerClass<JsTimer>(ctx, "JsTimer");
    dukglue::registerMethod<&JsTimer::abort>(ctx, "abort");
    dukglue::registerProperty<&JsTimer::getCode, &JsTimer::setCode>(ctx, "code");
    dukglue::registerProperty<&JsTimer::getMs, &JsTimer::setMs>(ctx, "ms");

    dukglue::registerClass<DukglueContextOwner>(ctx, "DukglueContextOwner");
    dukglue::registerMethod<&DukglueContextOwner::createTimer>(ctx, "createTimer");
}

void DukglueContextOwner::destroyContext()
{
    if (!context) return;
    duk_context* ctx = context;
    {
        // What letting go of the owner's script object runs (a finalizer) is bounded too.
        dukglue::GuardedHeap::Budget letGo(*heap, callbackBudget);
        dukglue::invalidate(ctx, this);
    }
    endAllTimers();
    context = nullptr;
    if (runDepth > 0)
        retiredHeaps.push_back(std::move(heap));
    else
        heap.reset();
    reportMergedAlerts();
}

void DukglueContextOwner::setScriptBudgets(std::chrono::milliseconds open, std::chrono::milliseconds callback)
{
    openBudget = open;
    callbackBudget = callback;
    if (heap) heap->setCallBudget(callback);
}

void DukglueContextOwner::setLoadBudget(std::chrono::milliseconds load)
{
    loadBudget = load;
}

std::chrono::milliseconds DukglueContextOwner::getScriptBudget(Budget budget) const
{
    return budget == Budget::open ? openBudget : callbackBudget;
}

void DukglueContextOwner::setScriptMemoryLimit(std::size_t bytes)
{
    memoryLimit = bytes;
    if (heap) heap->setMemoryLimit(bytes);
}

std::string DukglueContextOwner::describeFailure(const dukglue::GuardedHeap& guarded, const std::string& name,
                                                 const std::string& error, bool spent,
                                                 std::size_t refusedBefore, Budget budget) const
{
    const std::string who = name.empty() ? std::string("A script") : name;
    if (spent)
        return who + " took too long and was stopped (it may run for " +
               std::to_string(getScriptBudget(budget).count()) + " ms)";
    if (guarded.getRefusedAllocations() > refusedBefore)
        return who + " ran out of script memory (it may hold " +
               std::to_string(guarded.getMemoryLimit() >> 20) + " MB) and was stopped: " + error;
    // A file run at a load (the runs on the open budget) says which file its error came from.
    return budget == Budget::open && !name.empty() ? name + ": " + error : error;
}

std::string DukglueContextOwner::evaluate(const std::string& text, const std::string& name, Budget budget)
{
    if (!context) return {};
    ScriptRun run(*this);
    dukglue::GuardedHeap& guarded = *heap;
    duk_context* ctx = context;
    const duk_idx_t top = duk_get_top(ctx);
    const std::size_t refusedBefore = guarded.getRefusedAllocations();
    std::string message;
    {
        dukglue::GuardedHeap::Budget limit(guarded, getScriptBudget(budget));
        try
        {
            // A file run at a load is compiled under its name, so that the functions it defines
            // know their file ("fileName") and messages about them can name it.
            const bool asFile = budget == Budget::open && !name.empty();
            if (asFile) duk_push_lstring(ctx, name.data(), name.size());
            const duk_int_t failed =
                asFile ? duk_eval_raw(ctx, text.data(), text.size(),
                                      1 | DUK_COMPILE_EVAL | DUK_COMPILE_SAFE | DUK_COMPILE_NOSOURCE)
                       : duk_peval_lstring(ctx, text.data(), text.size());
            if (failed == 0)
            {
                std::string result = duk_safe_to_string(ctx, -1);
                duk_set_top(ctx, top);
                return result;
            }
            const std::string error = duk_safe_to_string(ctx, -1);
            duk_set_top(ctx, top);
            message = describeFailure(guarded, name, error, limit.isSpent(), refusedBefore, budget);
        }
        catch (...)
        {
            duk_set_top(ctx, top);
            return {};
        }
    }
    showScriptError(message, name);
    return {};
}

void DukglueContextOwner::runAllScriptsInFolder(FileSystem& fileSystem, const std::string& folder, int depth)
{
    std::vector<std::string> scripts;
    fileSystem.enumerate(
        [&scripts](const std::string& name)
        {
            if (FileSystem::extensionOf(name) == ".js") scripts.push_back(name);
        },
        folder, depth);
    if (!context || scripts.empty()) return;
    // The heap stays while the files run, even when one of them makes a fresh context.
    ScriptRun run(*this);
    dukglue::GuardedHeap& guarded = *heap;
    std::vector<std::string> skipped;
    {
        dukglue::GuardedHeap::Budget load(guarded, loadBudget);
        for (const std::string& name : scripts)
        {
            // A script that made a fresh context (or ended this one) ends this load.
            if (heap.get() != &guarded) break;
            if (guarded.isSpent())
            {
                skipped.push_back(folder + name);
                continue;
            }
            std::string refusal;
            const std::string text =
                fileSystem.readWholeFile(folder + name, true, largestScriptFile, &refusal);
            if (!refusal.empty())
            {
                showScriptError(folder + name + " was not run: " + refusal, folder + name);
                continue;
            }
            evaluate(text, folder + name, Budget::open);
        }
    }
    if (!skipped.empty())
        showScriptError(clipped(std::to_string(skipped.size()) +
                                (skipped.size() == 1 ? " script" : " scripts") + " of " + folder +
                                " did not run: the scripts before took all the time " +
                                "the scripts of one load may take (" + std::to_string(loadBudget.count()) +
                                " ms): " + skipped.front() + (skipped.size() > 1 ? " and more" : "")),
                        folder + " (not run)");
    reportMergedAlerts();
}

DukglueContextOwner::JsTimer* DukglueContextOwner::createTimer(const std::string& code, std::int32_t ms)
{
    return new JsTimer(*this, code, ms);
}

void DukglueContextOwner::answerScriptEvaluation(std::string& text)
{
    try
    {
        text = evaluate(text, "A requested script");
    }
    catch (...)
    {
    }
}

bool DukglueContextOwner::callGlobalMethod(const char* objectName, const char* method)
{
    return callGlobal(objectName, method, nullptr);
}

bool DukglueContextOwner::callGlobalMethod(const char* objectName, const char* method,
                                           const std::string& argument)
{
    return callGlobal(objectName, method, &argument);
}

bool DukglueContextOwner::callGlobal(const char* objectName, const char* method, const std::string* argument)
{
    if (!context) return false;
    ScriptRun run(*this);
    dukglue::GuardedHeap& guarded = *heap;
    duk_context* ctx = context;
    const duk_idx_t top = duk_get_top(ctx);
    bool spent = false;
    bool ok = false;
    {
        dukglue::GuardedHeap::Budget limit(guarded, callbackBudget);
        try
        {
            // A callback the content does not define is the common case: it is passed over here
            // rather than raised as a script error and unwound.
            if (duk_get_global_string(ctx, objectName) && duk_is_object(ctx, -1) &&
                duk_has_prop_string(ctx, -1, method))
                ok = argument != nullptr ? dukglue::callMethodAt<void>(ctx, -1, method, *argument).ok
                                         : dukglue::callMethodAt<void>(ctx, -1, method).ok;
        }
        catch (...)
        {
            ok = false;
        }
        spent = limit.isSpent();
        duk_set_top(ctx, top);
    }
    // Other failures of a callback pass in silence; one that hangs is named.
    if (spent)
    {
        const std::string name = std::string(objectName) + "." + method;
        showScriptError(describeFailure(guarded, name, {}, true, 0, Budget::callback), name);
    }
    return ok;
}

std::string DukglueContextOwner::callTick(JsTimer& jsTimer)
{
    if (!context) return {};
    ScriptRun run(*this);
    dukglue::GuardedHeap& guarded = *heap;
    const std::size_t refusedBefore = guarded.getRefusedAllocations();
    std::string error;
    {
        dukglue::GuardedHeap::Budget limit(guarded, callbackBudget);
        try
        {
            auto outcome = dukglue::callMethod<std::string>(context, &jsTimer, "tick");
            if (outcome) return std::move(outcome.value);
            error = std::move(outcome.error);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        error = describeFailure(guarded, "A script timer's tick", error, limit.isSpent(), refusedBefore,
                                Budget::callback);
    }
    // The failing timer ends here, so its error is shown once and later timers are not held back.
    showScriptError(error, "A script timer's tick");
    return {};
}

void DukglueContextOwner::endAllTimers()
{
    while (!timers.empty())
    {
        JsTimer* jsTimer = timers.back();
        const bool running = jsTimer->running;
        jsTimer->detach();
        if (!running) delete jsTimer;
    }
}

void DukglueContextOwner::showScriptError(const std::string& message, const std::string& name)
{
    Platform::MessageBoxRequest request;
    request.title = scriptErrorTitle;
    request.text = message;
    request.look = Vuvazi::lookOfPlainAlert(0);
    showContentAlert(std::move(request), std::string(scriptErrorTitle) + ": " + name);
}

Platform::MessageBoxButton DukglueContextOwner::showContentAlert(Platform::MessageBoxRequest request,
                                                                 const std::string& kind)
{
    return alerts.show(std::move(request), kind);
}

void DukglueContextOwner::reportMergedAlerts()
{
    alerts.reportMerged();
}

bool DukglueContextOwner::isTimerPassSpent() const
{
    return timerPassUsed >= callbackBudget;
}

// ---- JsTimer

DukglueContextOwner::JsTimer::JsTimer(DukglueContextOwner& timerOwner, const std::string& timerCode,
                                      std::int32_t period)
    : ms(period), code(timerCode), owner(&timerOwner), lastTurn(timerOwner.timerPass)
{
    owner->timers.push_back(this);
    callId = owner->timer.scheduleCall(this, &JsTimer::run, periodOf(ms), std::string(), nullptr);
}

DukglueContextOwner::JsTimer::~JsTimer()
{
    detach();
}

void DukglueContextOwner::JsTimer::detach()
{
    if (ended) return;
    ended = true;
    auto& list = owner->timers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (duk_context* ctx = owner->getContext()) dukglue::invalidate(ctx, this);
    callId.cancel();
}

void DukglueContextOwner::JsTimer::abort()
{
    detach();
    if (!running) delete this;
}

void DukglueContextOwner::JsTimer::setMs(std::int32_t period)
{
    ms = period;
    callId.setPeriod(periodOf(period));
}

bool DukglueContextOwner::JsTimer::run(void*&)
{
    if (ended) return false;
    if (owner->isTimerPassSpent())
    {
        // Tried again at the next pass whatever its period, and before the timers that ran.
        if (!waiting) callId.setPeriod(0);
        waiting = true;
        return true;
    }
    // The timers a spent pass left waiting go first, those that waited longest before the others:
    // in a fixed order the first few would take every pass and the rest would never run.
    if (lastTurn > owner->oldestWaitingTurn) return true;
    if (waiting) callId.setPeriod(periodOf(ms));
    waiting = false;
    lastTurn = owner->timerPass;
    running = true;
    std::string result;
    const auto started = std::chrono::steady_clock::now();
    try
    {
        const std::string current = code;
        result = current.empty() ? owner->callTick(*this) : owner->evaluate(current, "A script timer");
    }
    catch (...)
    {
        result.clear();
    }
    owner->timerPassUsed += std::chrono::steady_clock::now() - started;
    if (owner->isTimerPassSpent()) owner->passSpentAt = owner->passClock();
    running = false;
    // The run may have ended the timer (an "abort" or the context going); it is freed only now.
    if (result.empty() || ended)
    {
        delete this;
        return false;
    }
    return true;
}
} // namespace Reru
