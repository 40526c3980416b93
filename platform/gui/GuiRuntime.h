#pragma once

#include <functional>
#include <memory>

namespace Platform
{
/** The platform's message loop for the view kit, for programs without a host around them (tests,
    tools): while it lives, JUCE's message manager runs on this thread, which becomes the message
    thread, and the kit's timers are JUCE timers. A host's plug-in has the loop already and calls
    installJuceTimers instead. */
class GuiRuntime
{
public:
    GuiRuntime();
    ~GuiRuntime();
    GuiRuntime(const GuiRuntime&) = delete;
    GuiRuntime& operator=(const GuiRuntime&) = delete;

    /** Runs the message loop until done answers true or timeoutMs pass; answers done's last answer. */
    static bool pumpUntil(const std::function<bool()>& done, int timeoutMs);
    /** Runs the message loop for about ms milliseconds. */
    static void pump(int ms);
    /** How many frames are open on screen in the process. */
    static int openNativeWindows();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Makes createTimer give JUCE timers (their ticks come from the JUCE message loop). */
void installJuceTimers();
/** Back to ManualTimer. */
void uninstallJuceTimers();
} // namespace Platform
