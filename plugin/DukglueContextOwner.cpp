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

void scriptAlert(std::string message)
{
    Vuvazi::showAlertForStrings(DukglueContextOwner::getPlainAlertTitle(), message, 0, false);
}

std::int32_t scriptAlertEx(std::string title, std::string message, std::vector<std::string> buttons,
                           std::int32_t level)
{
    if (buttons.empty()) throw std::invalid_argument("alertEx needs at least one button title");
    if (buttons.size() > 3) buttons.resize(3);
    const auto count = static_cast<std::int32_t>(buttons.size());
    const int pressed =
        Vuvazi::showAlertWithButtons(title, message, level >= 0 && level <= 2 ? level : 0, buttons);
    // Closing the box without a button is taken as the alternate choice, never as the default.
    if (pressed == static_cast<int>(Platform::MessageBoxButton::cancelled)) return count > 1 ? 1 : 0;
    return pressed >= 0 && pressed < count ? pressed : 0;
}

void scriptDebug(std::string) {}

void scriptSleep(std::int32_t ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
    : timer(timerPassMs, std::move(clock)), memoryLimit(dukglue::GuardedHeap::defaultMemoryLimit)
{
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
}

void DukglueContextOwner::registerScriptApi()
{
    if (context) destroyContext();
    auto fresh = std::make_unique<dukglue::GuardedHeap>(memoryLimit);
    duk_context* ctx = fresh->getContext();
    if (!ctx) return;
    heap = std::move(fresh);
    context = ctx;

    dukglue::registerFunction<&scriptAlert>(ctx, "alert");
    dukglue::registerFunction<&scriptAlertEx>(ctx, "alertEx");
    dukglue::registerFunction<&scriptDebug>(ctx, "debug");
    dukglue::registerFunction<&scriptSleep>(ctx, "sleep");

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
    dukglue::invalidate(ctx, this);
    endAllTimers();
    context = nullptr;
    if (runDepth > 0)
        retiredHeaps.push_back(std::move(heap));
    else
        heap.reset();
}

void DukglueContextOwner::setScriptBudgets(std::chrono::milliseconds open, std::chrono::milliseconds callback)
{
    openBudget = open;
    callbackBudget = callback;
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
    return error;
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
            if (duk_peval_lstring(ctx, text.data(), text.size()) == 0)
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
    showScriptError(message);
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
    for (const std::string& name : scripts)
        evaluate(fileSystem.readWholeFile(folder + name, true), folder + name, Budget::open);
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
            duk_get_global_string(ctx, objectName);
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
        showScriptError(
            describeFailure(guarded, std::string(objectName) + "." + method, {}, true, 0, Budget::callback));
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
    showScriptError(error);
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

void DukglueContextOwner::showScriptError(const std::string& message)
{
    Vuvazi::showAlertForStrings(scriptErrorTitle, message, 0, false);
}

// ---- JsTimer

DukglueContextOwner::JsTimer::JsTimer(DukglueContextOwner& timerOwner, const std::string& timerCode,
                                      std::int32_t period)
    : ms(period), code(timerCode), owner(&timerOwner)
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
    running = true;
    std::string result;
    try
    {
        const std::string current = code;
        result = current.empty() ? owner->callTick(*this) : owner->evaluate(current, "A script timer");
    }
    catch (...)
    {
        result.clear();
    }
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
