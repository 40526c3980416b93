#pragma once

#include "framework/threads/MainTimer.h"

#include <chrono>
#include <cstdint>
#include <memory>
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
        the file system reports them; a failing file does not stop the others. */
    void runAllScriptsInFolder(FileSystem& fileSystem, const std::string& folder, int depth);
    /** A script timer that evaluates code (or calls its "tick" when code is empty) every ms. */
    JsTimer* createTimer(const std::string& code, std::int32_t ms);

    /** Replaces text by the result of evaluating it; an escaping exception leaves it as it was. */
    void answerScriptEvaluation(std::string& text);
    /** Calls method of the global script object objectName in a protected call; failures (no such
        object or method, a script error) are dropped and answer false. */
    bool callGlobalMethod(const char* objectName, const char* method);
    bool callGlobalMethod(const char* objectName, const char* method, const std::string& argument);

    /** The time budgets of the runs that start from now on. */
    void setScriptBudgets(std::chrono::milliseconds open, std::chrono::milliseconds callback);
    std::chrono::milliseconds getScriptBudget(Budget budget) const;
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
    bool callGlobal(const char* objectName, const char* method, const std::string* argument);
    void endAllTimers();
    static void showScriptError(const std::string& message);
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
    std::size_t memoryLimit;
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
    bool running = false;
    bool ended = false;
};
} // namespace Reru
