#pragma once

#include "framework/shell/AlertMerger.h"
#include "framework/threads/MainTimer.h"
#include "platform/os/MessageBox.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct duk_hthread duk_context;

namespace dukglue
{
class GuardedHeap;
}

namespace Reru
{
class FileSystem;

/** Owns the one JavaScript context of a plug-in instance, its small global script library
    ("alert", "alertEx", "debug", "sleep", "createTimer") and the message-thread timer service
    that runs script timers. Everything here runs on the message thread. */
class DukglueContextOwner
{
public:
    class JsTimer;

    /** The title of plain script alerts until an engine names them. */
    static constexpr const char* alertTitle = "Velmor";
    /** The process-wide title of plain script alerts (the product's name once an engine opens). */
    static void setPlainAlertTitle(const std::string& title);
    static std::string getPlainAlertTitle();
    /** The title of the alert that reports a script error. */
    static constexpr const char* scriptErrorTitle = "Script Error";

    /** How long one run of script may take before it is stopped: the files run at a project open
        get a few seconds, everything called back later (timers, events, requests) far less. */
    enum class Budget
    {
        callback,
        open
    };
    static constexpr std::chrono::milliseconds defaultOpenBudget{3000};
    static constexpr std::chrono::milliseconds defaultCallbackBudget{250};
    /** All the files run at one load together: a few files that each spend their own budget
        cannot keep the host waiting for long. */
    static constexpr std::chrono::milliseconds defaultLoadBudget{10000};
    /** A script file larger than this (inflated or not) is not run: nothing a panel or an
        instrument needs comes near it, and reading one far larger costs the host its memory. */
    static constexpr std::size_t largestScriptFile = std::size_t(16) << 20;

    /** clock drives the timer service (the steady clock when empty); tests pass their own. */
    explicit DukglueContextOwner(Vuvazi::MainTimer::Clock clock = {});
    virtual ~DukglueContextOwner();
    DukglueContextOwner(const DukglueContextOwner&) = delete;
    DukglueContextOwner& operator=(const DukglueContextOwner&) = delete;

    /** The context, or null before registerScriptApi, after destroyContext or when creation failed. */
    virtual duk_context* getContext() const { return context; }
    /** Makes a fresh context (replacing any previous one) and registers the global script library. */
    virtual void registerScriptApi();
    /** Ends every script timer, detaches this owner's script object and destroys the context.
        Called from inside a script of the context, the heap goes once that script returns. */
    virtual void destroyContext();

    /** Evaluates text as global code within the budget; answers the completion value as text, or
        "" after a script error (shown as "Script Error") or without a context. A script stopped for
        its time or its memory is reported by name (a file, a callback). */
    std::string evaluate(const std::string& text, const std::string& name = {},
                         Budget budget = Budget::callback);
    /** Evaluates every ".js" file of folder (down to depth; below 0 means no limit), in the order
        the file system reports them; a failing file does not stop the others. The files share
        the load budget: once it is spent, the files left are not run (and are named once). */
    void runAllScriptsInFolder(FileSystem& fileSystem, const std::string& folder, int depth);
    /** A script timer that evaluates code (or calls its "tick" when code is empty) every ms. */
    JsTimer* createTimer(const std::string& code, std::int32_t ms);

    /** Replaces text by the result of evaluating it; an escaping exception leaves it as it was. */
    void answerScriptEvaluation(std::string& text);
    /** Calls method of the global script object objectName in a protected call; failures (no such
        object or method, a script error) are dropped and answer false. */
    bool callGlobalMethod(const char* objectName, const char* method);
    bool callGlobalMethod(const char* objectName, const char* method, const std::string& argument);

    /** Shows an alert content raised. Within one load (from the making of the context to its
        end, or to the end of a folder's scripts) the first alert of each kind is shown; the
        others of that kind are counted and the count is shown once when the load ends. A merged
        alert answers as if closed without a button. */
    Platform::MessageBoxButton showContentAlert(Platform::MessageBoxRequest request, const std::string& kind);
    /** Shows the count of each kind of alert merged since the load began, and starts afresh. */
    void reportMergedAlerts();

    /** The time budgets of the runs that start from now on. */
    void setScriptBudgets(std::chrono::milliseconds open, std::chrono::milliseconds callback);
    std::chrono::milliseconds getScriptBudget(Budget budget) const;
    void setLoadBudget(std::chrono::milliseconds load);
    std::chrono::milliseconds getLoadBudget() const { return loadBudget; }
    /** The most memory the context may hold, in bytes; it applies to the context at once. */
    void setScriptMemoryLimit(std::size_t bytes);
    std::size_t getScriptMemoryLimit() const { return memoryLimit; }

    Vuvazi::MainTimer& getTimer() { return timer; }
    /** Script timers alive. */
    std::size_t getTimerCount() const { return timers.size(); }

private:
    class ScriptRun;
    friend class JsTimer;

    std::string callTick(JsTimer& jsTimer);
    /** Whether script timers have used the time one pass of the timer service gives them. */
    bool isTimerPassSpent() const;
    bool callGlobal(const char* objectName, const char* method, const std::string* argument);
    void endAllTimers();
    void showScriptError(const std::string& message, const std::string& name);
    /** What to show for a failed run of name: the error, or why the run was stopped. */
    std::string describeFailure(const dukglue::GuardedHeap& guarded, const std::string& name,
                                const std::string& error, bool spent, std::size_t refusedBefore,
                                Budget budget) const;

    std::unique_ptr<dukglue::GuardedHeap> heap;
    duk_context* context = nullptr;
    Vuvazi::MainTimer timer;
    std::vector<JsTimer*> timers;
    int runDepth = 0;
    std::vector<std::unique_ptr<dukglue::GuardedHeap>> retiredHeaps;
    std::chrono::milliseconds openBudget = defaultOpenBudget;
    std::chrono::milliseconds callbackBudget = defaultCallbackBudget;
    std::chrono::milliseconds loadBudget = defaultLoadBudget;
    std::size_t memoryLimit;
    Vuvazi::AlertMerger alerts;
    /** Time the script timers took in the current pass of the timer service. */
    std::chrono::steady_clock::duration timerPassUsed{};
    /** The number of the current pass, and the pass in which the timer that has waited longest
        for a turn a spent pass denied it last ran (none waiting: the largest number). */
    std::uint64_t timerPass = 0;
    std::uint64_t oldestWaitingTurn = UINT64_MAX;
    /** The timer service's clock, and when script timers last used up a pass. */
    Vuvazi::MainTimer::Clock passClock;
    std::optional<Vuvazi::MainTimer::TimePoint> passSpentAt;
    Vuvazi::MainTimer::CallID passStart;
};

/** A piece of script the owner's timer service runs every ms until it answers "" or is aborted.
    It owns itself: it goes when it ends, on "abort", or with its owner's context. */
class DukglueContextOwner::JsTimer
{
public:
    JsTimer(DukglueContextOwner& owner, const std::string& code, std::int32_t ms);
    virtual ~JsTimer();
    JsTimer(const JsTimer&) = delete;
    JsTimer& operator=(const JsTimer&) = delete;

    /** Cancels the timer and destroys it (after its current run, when called from it). */
    void abort();

    std::string getCode() const { return code; }
    void setCode(const std::string& text) { code = text; }
    std::int32_t getMs() const { return ms; }
    /** Changes the period at once; the next run still counts from the last one. */
    void setMs(std::int32_t period);

private:
    friend class DukglueContextOwner;

    bool run(void*& userData);
    /** Stops every further run and detaches the script object. */
    void detach();

    Vuvazi::MainTimer::CallID callId;
    std::int32_t ms;
    std::string code;
    DukglueContextOwner* owner;
    /** The pass in which it last ran (or was made), and whether a spent pass left it waiting. */
    std::uint64_t lastTurn;
    bool waiting = false;
    bool running = false;
    bool ended = false;
};
} // namespace Reru
