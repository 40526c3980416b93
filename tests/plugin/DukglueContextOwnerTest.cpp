// plume-sanitize: address
#include "plugin/DukglueContextOwner.h"

#include "content/PhysicalFileSystem.h"
#include "engine/PluginEvents.h"
#include "framework/state/ZlibStream.h"
#include "platform/script/Dukglue.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"

#include <duktape.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Platform::MessageBoxButton;
using Platform::MessageBoxLook;

/** An owner whose subclass is reachable from scripts as "plugin", as the engine plug-in is. */
class ScriptedOwner : public Reru::DukglueContextOwner
{
public:
    using DukglueContextOwner::DukglueContextOwner;

    void registerScriptApi() override
    {
        // The base goes first because the registrations below need the context it leaves behind.
        // Each call starts a fresh context, so the class, its base link and the global have to be
        // registered again every time.
        DukglueContextOwner::registerScriptApi();
        duk_context* ctx = getContext();
        if (!ctx) return;
        dukglue::registerClass<ScriptedOwner>(ctx, "ScriptedOwner");
        // The base link lets scripts call what DukglueContextOwner registered, such as
        // createTimer, on the "plugin" object.
        dukglue::setBaseClass<DukglueContextOwner, ScriptedOwner>(ctx);
        dukglue::registerMethod<&ScriptedOwner::reset>(ctx, "reset");
        dukglue::registerGlobal(ctx, this, "plugin");
    }

    /** Tears the context down from inside a script, as a project reopened by a script would. */
    void reset() { destroyContext(); }
};

class DukglueContextOwnerTest : public ::testing::Test
{
protected:
    // Runs the override above, so each test starts with a live context in which "plugin" exists.
    // BoundedScriptsTest sets its limits and then calls this.
    void SetUp() override { owner.registerScriptApi(); }

    /** One pass of the owner's timer service, 100 ms after the previous one. */
    void pass(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            // The clock moves before the tick: from a start at 0, pass(5) ticks at 100, 200, 300,
            // 400 and 500 ms. Time stands still between passes, so a timer's due time does not
            // depend on how fast the machine is.
            clock.advanceMs(100);
            owner.getTimer().tick();
        }
    }

    std::string lastAlertText() const
    {
        const auto all = alerts.alerts();
        // The marker keeps "no alert at all" apart from an alert with an empty text when a
        // comparison fails.
        return all.empty() ? std::string("<none>") : all.back().text;
    }

    TestSupport::ManualClock clock;
    TestSupport::AlertRecorder alerts;
    // Declared last and so destroyed first, while the clock it was given and the alert recorder
    // still exist.
    ScriptedOwner owner{clock.source()};
};

TEST_F(DukglueContextOwnerTest, EvaluateAnswersTheCompletionValueOrShowsTheError)
{
    struct Case
    {
        const char* code;
        const char* result;
        const char* alert; // null: no alert
    };
    // An empty result stands for a failed script. A script that succeeds without a value gives the
    // text "undefined" instead, and so does the empty script, which is how the two can be told
    // apart.
    const Case cases[] = {
        {"1+1", "2", nullptr},
        {"var declared = 3;", "undefined", nullptr},
        {"'a' + 'b'", "ab", nullptr},
        {"0.5 * 3", "1.5", nullptr},
        {"throw 'boom'", "", "boom"},
        {"throw new Error('broken')", "", "Error: broken"},
        {"this is not script", "", "SyntaxError"},
        {"", "undefined", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Each case is a load of its own: within one, errors of one kind are merged.
        owner.registerScriptApi();
        alerts.clear();
        EXPECT_EQ(c.result, owner.evaluate(c.code));
        if (!c.alert)
        {
            EXPECT_EQ(0u, alerts.count());
            continue;
        }
        ASSERT_EQ(1u, alerts.count());
        const auto alert = alerts.alerts().front();
        EXPECT_EQ("Script Error", alert.title);
        EXPECT_EQ(0, alert.level);
        EXPECT_FALSE(alert.withCancel);
        EXPECT_TRUE(alert.buttons.empty());
        // Compared as a prefix, because the engine words the rest of a syntax error itself and
        // only its kind matters here.
        EXPECT_EQ(0u, alert.text.find(c.alert)) << alert.text;
    }
}

TEST_F(DukglueContextOwnerTest, WithoutAContextNothingRunsAndNothingIsShown)
{
    // This owner never had registerScriptApi() called, so it covers "no context yet"; the
    // fixture's owner below covers "context gone". Both must answer with the empty text, even for
    // code that would throw, and without an alert.
    ScriptedOwner fresh{clock.source()};
    EXPECT_EQ(nullptr, fresh.getContext());
    EXPECT_EQ("", fresh.evaluate("1+1"));
    EXPECT_EQ("", fresh.evaluate("throw 'boom'"));

    owner.destroyContext();
    EXPECT_EQ(nullptr, owner.getContext());
    EXPECT_EQ("", owner.evaluate("1+1"));
    EXPECT_EQ("", owner.evaluate("throw 'boom'"));
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "reset"));
    EXPECT_EQ(0u, alerts.count());

    // Destroying the context does not use up the owner: a new registration makes it run scripts
    // again.
    owner.registerScriptApi();
    EXPECT_EQ("2", owner.evaluate("1+1"));
}

TEST_F(DukglueContextOwnerTest, EveryRegistrationStartsAFreshContext)
{
    owner.evaluate("var kept = 1;");
    owner.registerScriptApi();
    // typeof answers "undefined" for a name that does not exist, where reading the name itself
    // would throw and raise an alert. The first check replaces a live context, the second one that
    // was destroyed beforehand.
    EXPECT_EQ("undefined", owner.evaluate("typeof kept"));
    owner.destroyContext();
    owner.registerScriptApi();
    EXPECT_EQ("undefined", owner.evaluate("typeof kept"));
    EXPECT_EQ("function", owner.evaluate("typeof plugin.createTimer"));
}

TEST_F(DukglueContextOwnerTest, RunsOnlyTheJsFilesOfAFolderAndGoesOnAfterAnError)
{
    TestSupport::TempFolder temp;
    const auto scripts = temp.path() / "scripts";
    std::filesystem::create_directories(scripts / "deeper");
    // Each file tests one rule: "b.JS" that the ending is matched with its case, "c.json" that
    // ".js" must be the whole ending, and "deeper/e.js" the folder depth. a.js records itself
    // before it throws, so its entry shows that it ran.
    const std::pair<const char*, const char*> files[] = {
        {"a.js", "order.push('a'); throw 'a failed';"},
        {"b.JS", "order.push('b');"},
        {"c.json", "order.push('c');"},
        {"d.js", "order.push('d');"},
        {"deeper/e.js", "order.push('e');"},
    };
    for (const auto& [name, text] : files)
        std::ofstream(scripts / name) << text;

    Reru::PhysicalFileSystem fileSystem(temp.path().string());
    std::vector<std::string> expected;
    // The order in which a folder lists its files differs between systems, so the expected order
    // is taken from the same enumeration the owner gets, not from the alphabet.
    fileSystem.enumerate(
        [&expected](const std::string& name)
        {
            if (name == "a.js" || name == "d.js") expected.push_back(name.substr(0, 1));
        },
        "scripts/", 0);
    // Must stop the test on failure, since expected[0] and expected[1] are read below.
    ASSERT_EQ(2u, expected.size());

    owner.evaluate("var order = [];");
    owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);
    EXPECT_EQ(expected[0] + "," + expected[1], owner.evaluate("order.join()"));
    ASSERT_EQ(1u, alerts.count());
    // The error names the file that threw it.
    EXPECT_EQ("scripts/a.js: a failed", lastAlertText());

    owner.evaluate("order = [];");
    // Depth 0 stayed in the folder itself; -1 also goes down into "deeper", so a, d and e run and
    // the order has three entries. The throw in a.js comes after its push and does not lower that
    // number.
    owner.runAllScriptsInFolder(fileSystem, "scripts/", -1);
    EXPECT_EQ("3", owner.evaluate("order.length"));
    EXPECT_EQ("true", owner.evaluate("order.indexOf('e') >= 0"));
}

TEST_F(DukglueContextOwnerTest, CodeTimersRunUntilTheirCodeGivesTheEmptyText)
{
    // The value of the code decides whether the timer goes on. The first ends in '' and is gone
    // after one pass; the second ends in undefined, which becomes the non-empty text "undefined",
    // so it runs in all five passes.
    owner.evaluate("var once = 0, forever = 0;"
                   "plugin.createTimer(\"once++; ''\", 0);"
                   "var endless = plugin.createTimer('forever++; undefined', 0);");
    EXPECT_EQ(2u, owner.getTimerCount());
    pass(5);
    EXPECT_EQ("1", owner.evaluate("once"));
    EXPECT_EQ("5", owner.evaluate("forever"));
    EXPECT_EQ(1u, owner.getTimerCount());

    // abort() takes the timer off at once, not at the next pass, so the count is 0 before the
    // clock moves again.
    owner.evaluate("endless.abort()");
    EXPECT_EQ(0u, owner.getTimerCount());
    pass(2);
    EXPECT_EQ("5", owner.evaluate("forever"));
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, ACodeTimerStopsAfterAScriptError)
{
    // The first of the three passes throws and that ends the timer, so runs stays at 1. The timer
    // count is checked as well because repeated errors of one kind are merged, and one alert alone
    // would not show that the code stopped running.
    owner.evaluate("var runs = 0; plugin.createTimer(\"runs++; throw 'late'\", 0);");
    pass(3);
    EXPECT_EQ("1", owner.evaluate("runs"));
    EXPECT_EQ(1u, alerts.count());
    EXPECT_EQ(0u, owner.getTimerCount());
}

TEST_F(DukglueContextOwnerTest, TickTimersRunUntilTickGivesTheEmptyText)
{
    // Empty code makes the timer call its tick method. Passes 1 and 2 return 'x' and keep it
    // going, pass 3 returns '' and ends it, so six passes leave ticks at 3.
    owner.evaluate("var ticks = 0; var t = plugin.createTimer('', 0);"
                   "t.tick = function() { ticks++; return ticks < 3 ? 'x' : ''; };");
    pass(6);
    EXPECT_EQ("3", owner.evaluate("ticks"));
    EXPECT_EQ(0u, owner.getTimerCount());
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, ATimerKeepsItsTickWhenScriptsNoLongerReferToIt)
{
    // The timer object is reachable only inside the function, which has returned before the
    // collection is forced. The running timer has to keep the object and its tick alive itself.
    // The count reaches 4 on the fourth pass, which returns '' and ends it; the fifth finds
    // nothing to run.
    owner.evaluate(
        "var ticks = 0; (function() { plugin.createTimer('', 0).tick = function() { return ++ticks < 4 ? "
        "'x' : ''; }; })(); Duktape.gc();");
    pass(5);
    EXPECT_EQ("4", owner.evaluate("ticks"));
    EXPECT_EQ(0u, owner.getTimerCount());
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, PeriodsAreRoundedUpToTheHundredMillisecondPasses)
{
    struct Case
    {
        std::int32_t created;
        std::int32_t setTo; // -1000: left alone
        int passes;
        const char* runs;
    };
    // A period of 250 ms is first reached at the 300 ms pass, so nine passes hold three runs and
    // six passes hold two. Periods of 100, 0 and -20 run in each pass. The timer made with 1000
    // and then set to 0 also runs in each of its four passes, so a new period does not wait for
    // the old one to end.
    const Case cases[] = {
        {250, -1000, 9, "3"}, {100, -1000, 4, "4"}, {0, -1000, 4, "4"},
        {-20, -1000, 4, "4"}, {1000, 0, 4, "4"},    {0, 250, 6, "2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.created) + " then " + std::to_string(c.setTo));
        owner.registerScriptApi();
        owner.evaluate("var runs = 0; var t = plugin.createTimer('', " + std::to_string(c.created) +
                       "); t.tick = function() { runs++; return 'x'; };");
        if (c.setTo != -1000)
        {
            owner.evaluate("t.ms = " + std::to_string(c.setTo));
            // The script reads back the period it set; the rounding to passes shows in when the
            // timer runs, not in the value of ms.
            EXPECT_EQ(std::to_string(c.setTo), owner.evaluate("t.ms"));
        }
        pass(c.passes);
        EXPECT_EQ(c.runs, owner.evaluate("runs"));
    }
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, CodeIsReadAndWrittenAndAnEmptyCodeSwitchesToTick)
{
    // With both code and tick present, the code is used. push() returns the new length, here 1,
    // which is not an empty text, so the timer lives on to the second pass and can be switched
    // over.
    owner.evaluate("var which = []; var t = plugin.createTimer(\"which.push('code')\", 0);"
                   "t.tick = function() { which.push('tick'); return 'x'; };");
    EXPECT_EQ("which.push('code')", owner.evaluate("t.code"));
    pass();
    owner.evaluate("t.code = ''");
    pass();
    EXPECT_EQ("code,tick", owner.evaluate("which.join()"));
    EXPECT_EQ(1u, owner.getTimerCount());
}

TEST_F(DukglueContextOwnerTest, AbortInsideTickEndsTheTimerCleanly)
{
    // The tick aborts its own timer and then returns a text that would normally keep it going. The
    // abort wins, so ticks stays at 1 over three passes.
    owner.evaluate("var ticks = 0; var t = plugin.createTimer('', 0);"
                   "t.tick = function() { ticks++; this.abort(); return 'again'; };");
    pass(3);
    EXPECT_EQ("1", owner.evaluate("ticks"));
    EXPECT_EQ(0u, owner.getTimerCount());
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, AFailingTickEndsOnlyThatTimerAndIsShownOnce)
{
    struct Case
    {
        const char* name;
        const char* tick; // null: no tick defined
        const char* alert;
    };
    // A missing tick and the number 42 both fail because they cannot be called. Returning 7 fails
    // because a tick has to return a text; the number is not converted.
    const Case cases[] = {
        {"throws", "function() { throw 'bad tick'; }", "bad tick"},
        {"missing", nullptr, "TypeError"},
        {"not callable", "42", "TypeError"},
        {"returns a number", "function() { return 7; }", "TypeError"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        owner.registerScriptApi();
        owner.evaluate("var after = 0;");
        alerts.clear();
        // The failing timer is created first, so the other one comes after it in the pass. later++
        // gives the old value, "0" at first, which is not empty and keeps that timer running for
        // all four passes.
        owner.evaluate("var failing = plugin.createTimer('', 0); var later = 0;"
                       "plugin.createTimer('later++', 0);");
        if (c.tick) owner.evaluate(std::string("failing.tick = ") + c.tick);
        pass(4);
        EXPECT_EQ("4", owner.evaluate("later"));
        // This count shows that the failing timer has ended. One alert would not prove it, because
        // further errors of the same kind would be merged into the first.
        EXPECT_EQ(1u, owner.getTimerCount());
        ASSERT_EQ(1u, alerts.count()) << lastAlertText();
        EXPECT_EQ("Script Error", alerts.alerts().front().title);
        EXPECT_EQ(0u, lastAlertText().find(c.alert)) << lastAlertText();
    }
}

TEST_F(DukglueContextOwnerTest, CallsOnAStaleTimerRaiseAScriptError)
{
    // Two ways for a timer to end while a script variable still holds its object: the code of
    // "ended" gives the empty text in the next pass, and "aborted" is stopped by the script.
    owner.evaluate("var ended = plugin.createTimer(\"''\", 0);"
                   "var aborted = plugin.createTimer('1', 0); aborted.abort();");
    pass();
    EXPECT_EQ(0u, owner.getTimerCount());
    // Covers reading and writing a property and calling a method on both objects, since each
    // reaches the native timer by its own way in. Each has to raise an error and must not touch
    // the timer that is gone.
    const char* calls[] = {"ended.ms = 5", "ended.code",      "ended.abort()",
                           "aborted.ms",   "aborted.abort()", "aborted.code = 'x'"};
    alerts.clear();
    for (const char* call : calls)
    {
        SCOPED_TRACE(call);
        EXPECT_EQ("", owner.evaluate(call));
    }
    // Errors of one kind are shown once in a load, and counted when it ends.
    ASSERT_EQ(1u, alerts.count());
    EXPECT_EQ("TypeError: Invalid native object for 'this'", lastAlertText());
    // The six calls raise the same error: the first was shown, and the other five come out here as
    // one count.
    owner.reportMergedAlerts();
    ASSERT_EQ(2u, alerts.count());
    EXPECT_EQ(0u,
              lastAlertText().find("5 more alerts like this one were not shown: TypeError: Invalid native"))
        << lastAlertText();
    pass(2);
    EXPECT_EQ(0u, owner.getTimerCount());
}

TEST_F(DukglueContextOwnerTest, DestroyingTheContextFromItsOwnScriptIsSafe)
{
    owner.evaluate("var t = plugin.createTimer('1', 0);");
    // reset() destroys the context while its own script is still running in it. The script goes on
    // to the next statement, where t is already cut off from its native timer, and the error there
    // ends it before 'unreached' becomes the result.
    EXPECT_EQ("", owner.evaluate("plugin.reset(); t.ms = 10; 'unreached'"));
    EXPECT_EQ(nullptr, owner.getContext());
    EXPECT_EQ(0u, owner.getTimerCount());
    EXPECT_EQ("TypeError: Invalid native object for 'this'", lastAlertText());

    owner.registerScriptApi();
    alerts.clear();
    // After the reset the "plugin" object is cut off too, so createTimer raises an error and does
    // not leave a timer in a context that is going away.
    EXPECT_EQ("", owner.evaluate("plugin.reset(); plugin.createTimer('1', 0)"));
    EXPECT_EQ("TypeError: Invalid native object for 'this'", lastAlertText());
    EXPECT_EQ(0u, owner.getTimerCount());
    // Ticks after the teardown, to show that the timer service runs nothing that belonged to the
    // old context.
    pass(2);

    owner.registerScriptApi();
    alerts.clear();
    // Here the reset comes from a tick, in the middle of a pass with a second timer present. The
    // 'x' asks for another run, but the timers went with the context. The tick uses no native
    // object after the reset, so no error is raised.
    owner.evaluate("var t = plugin.createTimer('', 0); var other = plugin.createTimer('1', 0);"
                   "t.tick = function() { plugin.reset(); return 'x'; };");
    pass(3);
    EXPECT_EQ(nullptr, owner.getContext());
    EXPECT_EQ(0u, owner.getTimerCount());
    EXPECT_EQ(0u, alerts.count());
}

TEST_F(DukglueContextOwnerTest, TimersGoWithTheContextAndWithTheOwner)
{
    owner.evaluate("plugin.createTimer('1', 0); plugin.createTimer('', 100);");
    EXPECT_EQ(2u, owner.getTimerCount());
    // Registering again drops the timers of the previous context, including the one whose period
    // had not yet passed and whose empty code would have called a missing tick.
    owner.registerScriptApi();
    EXPECT_EQ(0u, owner.getTimerCount());
    pass(2);
    EXPECT_EQ(0u, alerts.count());

    // Held by pointer so that the owner can end in the middle of the test, with its timers still
    // waiting.
    auto other = std::make_unique<ScriptedOwner>(clock.source());
    other->registerScriptApi();
    other->evaluate("plugin.createTimer('1', 0); plugin.createTimer('2', 300);");
    // Created from C++ and not by a script, so no script variable refers to it; it has to go with
    // the owner like the other two.
    other->createTimer("3", 0);
    EXPECT_EQ(3u, other->getTimerCount());
    other.reset(); // AddressSanitizer reports any timer left behind or touched afterwards
}

TEST_F(DukglueContextOwnerTest, AlertShowsAPlainNote)
{
    EXPECT_EQ("undefined", owner.evaluate("alert('hello')"));
    ASSERT_EQ(1u, alerts.count());
    const auto alert = alerts.alerts().front();
    EXPECT_EQ("Velmor", alert.title);
    EXPECT_EQ("hello", alert.text);
    EXPECT_EQ(0, alert.level);
    EXPECT_EQ(MessageBoxLook::note, alert.look);
    EXPECT_FALSE(alert.withCancel);
    EXPECT_TRUE(alert.buttons.empty());
}

TEST_F(DukglueContextOwnerTest, AlertExShowsTheGivenButtonsAndAnswersThePressedOne)
{
    // Each row gives the script's buttons and level, the button pressed in the box, and what the
    // box and the script must then show.
    struct Case
    {
        // The box takes up to three titles: of 'A' to 'D' the first three are shown.
        const char* buttons;
        // Levels 0, 1 and 2 are passed on. The rows with 7 and -1 show that a level outside that
        // range is shown as 0 with the note icon.
        int level;
        // The script gets the position of the pressed button: 0 for the default, 1 for the
        // alternate, 2 for the other. A cancelled box counts as the last button, so ['Keep',
        // 'Discard'] gives 1 and ['Only'] gives 0.
        MessageBoxButton pressed;
        const char* result;
        int shownLevel;
        MessageBoxLook shownLook;
        std::vector<std::string> shownButtons;
    };
    // A serious question shows the stop icon, as the buttons family gives level 2.
    const Case cases[] = {
        {"['Yes', 'No']", 7, MessageBoxButton::alternate, "1", 0, MessageBoxLook::note, {"Yes", "No"}},
        {"['OK']", 1, MessageBoxButton::defaultButton, "0", 1, MessageBoxLook::caution, {"OK"}},
        {"['A', 'B', 'C', 'D']", 2, MessageBoxButton::other, "2", 2, MessageBoxLook::stop, {"A", "B", "C"}},
        {"['A', 'B', 'C']",
         -1,
         MessageBoxButton::defaultButton,
         "0",
         0,
         MessageBoxLook::note,
         {"A", "B", "C"}},
        {"['Keep', 'Discard']",
         0,
         MessageBoxButton::cancelled,
         "1",
         0,
         MessageBoxLook::note,
         {"Keep", "Discard"}},
        {"['Only']", 0, MessageBoxButton::cancelled, "0", 0, MessageBoxLook::note, {"Only"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.buttons);
        owner.registerScriptApi(); // a load of its own: within one, alerts of a kind are merged
        alerts.clear();
        // Has to be set before the script runs, because alertEx returns the pressed button within
        // the call.
        alerts.answerNext(c.pressed);
        EXPECT_EQ(c.result, owner.evaluate(std::string("alertEx('Title', 'Text', ") + c.buttons + ", " +
                                           std::to_string(c.level) + ")"));
        ASSERT_EQ(1u, alerts.count());
        const auto alert = alerts.alerts().front();
        EXPECT_EQ("Title", alert.title);
        EXPECT_EQ("Text", alert.text);
        EXPECT_EQ(c.shownLevel, alert.level);
        EXPECT_EQ(c.shownLook, alert.look);
        EXPECT_EQ(c.shownButtons, alert.buttons);
    }
}

TEST_F(DukglueContextOwnerTest, ArgumentsOfTheWrongTypeRaiseScriptErrors)
{
    struct Case
    {
        const char* code;
        const char* result;
        const char* error; // null: no error
    };
    // Arguments are not converted: alert(1) and debug(1) are refused although a script could turn
    // 1 into a text. A negative sleep returns like sleep(0). An empty button list has a message of
    // its own, while a text in place of the list, or a number inside it, is a TypeError.
    const Case cases[] = {
        {"sleep(0)", "undefined", nullptr},
        {"sleep(-5)", "undefined", nullptr},
        {"sleep('x')", "", "TypeError"},
        {"debug('anything')", "undefined", nullptr},
        {"debug(1)", "", "TypeError"},
        {"alert(1)", "", "TypeError"},
        {"alertEx('t', 'm', [], 0)", "", "Error: alertEx needs at least one button title"},
        {"alertEx('t', 'm', 'OK', 0)", "", "TypeError"},
        {"alertEx('t', 'm', [1], 0)", "", "TypeError"},
        {"plugin.createTimer(5, 0)", "", "TypeError"},
        {"plugin.createTimer('1', 'soon')", "", "TypeError"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Each case is a load of its own: within one, errors of one kind are merged.
        owner.registerScriptApi();
        alerts.clear();
        EXPECT_EQ(c.result, owner.evaluate(c.code));
        if (!c.error)
        {
            EXPECT_EQ(0u, alerts.count());
            continue;
        }
        // Only the error itself: no message box was shown by the refused call.
        ASSERT_EQ(1u, alerts.count()) << lastAlertText();
        EXPECT_EQ("Script Error", alerts.alerts().front().title);
        EXPECT_EQ(0u, lastAlertText().find(c.error)) << lastAlertText();
    }
    // Each round replaced the context, so this looks at the last one: the refused createTimer('1',
    // 'soon') must not have left a timer behind.
    EXPECT_EQ(0u, owner.getTimerCount());
}

TEST_F(DukglueContextOwnerTest, TimerPeriodsAreTruncatedAndClampedToInt32)
{
    // 250.9 loses its fraction and becomes 250. 1e12 does not fit in 32 bits and becomes the
    // largest value that does, 2147483647, instead of wrapping around to an unrelated period.
    owner.evaluate("var t = plugin.createTimer('1', 250.9); var u = plugin.createTimer('1', 1e12);");
    EXPECT_EQ("250", owner.evaluate("t.ms"));
    EXPECT_EQ("2147483647", owner.evaluate("u.ms"));
}

TEST_F(DukglueContextOwnerTest, TwoContextsInOneProcessStayApart)
{
    // Both owners read the same clock but have their own context and their own timers, so what one
    // script declares or starts must not show up in the other.
    ScriptedOwner second{clock.source()};
    second.registerScriptApi();
    owner.evaluate("var mine = 1; var runs = 0; plugin.createTimer('runs++', 0);");
    EXPECT_EQ("undefined", second.evaluate("typeof mine"));
    EXPECT_EQ("undefined", second.evaluate("typeof runs"));
    EXPECT_EQ(0u, second.getTimerCount());

    // Ending one context must leave the other with its registered classes and its "plugin" object
    // intact.
    owner.destroyContext();
    EXPECT_EQ("2", second.evaluate("1+1"));
    EXPECT_EQ("function", second.evaluate("typeof plugin.createTimer"));
}

TEST_F(DukglueContextOwnerTest, HubRequestsReachTheScripts)
{
    Reru::PluginEvents events(nullptr);
    // Declared after the hub and so destroyed before it, while the hub its callbacks are connected
    // to still exists.
    picoevents::ScopedCallbacksHolder holder;
    events.scriptEvaluationRequested.connectScoped(holder, [this](std::string& text)
                                                   { owner.answerScriptEvaluation(text); });
    events.padLearned.connectScoped(holder, [this](const std::string& pad)
                                    { owner.callGlobalMethod("plugin", "whenPadLearned", pad); });

    // The text carries the question in and the answer out: the handler replaces "6 * 7" with "42"
    // in place.
    std::string text = "6 * 7";
    events.scriptEvaluationRequested.fire(text);
    EXPECT_EQ("42", text);

    events.padLearned.fire("Snare"); // no "whenPadLearned": nothing shown, nothing changed
    EXPECT_EQ(0u, alerts.count());
    owner.evaluate("var learned = ''; plugin.whenPadLearned = function(pad) { learned = pad; };");
    events.padLearned.fire("Kick");
    EXPECT_EQ("Kick", owner.evaluate("learned"));
    // A callback that throws, an object that does not exist and a property that is not a function
    // all make callGlobalMethod() return false. None of them shows an alert, which the count at
    // the end of the test confirms.
    owner.evaluate("plugin.whenPadLearned = function() { throw 'dropped'; };");
    events.padLearned.fire("Tom");
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "whenPadLearned", std::string("Tom")));
    EXPECT_FALSE(owner.callGlobalMethod("nowhere", "whenPresetChanged"));
    owner.evaluate("plugin.whenPadLearned = 5;");
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "whenPadLearned", std::string("Tom")));
    // A callback the object inherits is its callback too.
    owner.evaluate(
        "var pads = Object.create({ whenPadLearned: function(pad) { learned = 'inherited ' + pad; } });");
    // "pads" has no whenPadLearned of its own; it is found on the prototype, so the lookup must
    // not be limited to the object's own properties.
    EXPECT_TRUE(owner.callGlobalMethod("pads", "whenPadLearned", std::string("Hat")));
    EXPECT_EQ("inherited Hat", owner.evaluate("learned"));
    EXPECT_EQ(0u, alerts.count());
}

/** An owner whose scripts get short budgets and little memory, so that misbehaving ones are
    stopped soon. */
class BoundedScriptsTest : public DukglueContextOwnerTest
{
protected:
    void SetUp() override
    {
        // The first time is for running a script file, the second for a single call such as a
        // timer or callback. Both limits are set before the base SetUp() creates the context.
        owner.setScriptBudgets(std::chrono::milliseconds(300), std::chrono::milliseconds(50));
        // 24 << 20 is 25,165,824 bytes, or 24 MB.
        owner.setScriptMemoryLimit(std::size_t(24) << 20);
        DukglueContextOwnerTest::SetUp();
    }
};

TEST_F(BoundedScriptsTest, AContentFileThatHangsOrHoardsIsStoppedNamedAndTheOthersStillRun)
{
    struct Case
    {
        const char* what;
        const char* script;
        const char* saying;
    };
    // The rows with try, catch or finally matter most: a stop that a script could catch like an
    // ordinary error would let it carry on. The stop has to hold until control is back outside the
    // script, whether time or memory caused it.
    const Case cases[] = {
        {"endless loop", "while (true) {}", "took too long"},
        {"loop that catches its stop", "while (true) { try { while (true) {} } catch (e) {} }",
         "took too long"},
        {"endless recursion of loops", "function f() { try { f(); } finally { while (true) {} } } f();",
         "took too long"},
        {"endless allocation", "var hoard = []; while (true) hoard.push('x'.repeat(1000) + hoard.length);",
         "ran out of script memory"},
        {"allocation that catches its failure",
         "var hoard = []; while (true) { try { hoard.push('x'.repeat(1000) + hoard.length); } catch (e) {} }",
         "ran out of script memory"},
        {"doubling text", "var s = 'x'; var keep = []; while (true) { s = s + s; keep.push(s); }",
         "ran out of script memory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempFolder temp;
        std::filesystem::create_directories(temp.path() / "scripts");
        std::ofstream(temp.path() / "scripts" / "bad.js") << c.script;
        std::ofstream(temp.path() / "scripts" / "z.js") << "after++;";
        // A script that hoards is stopped by the memory limit long before a budget it could not
        // spend on a busy machine; one that loops, by its budget.
        const bool hoards = std::string(c.saying) != "took too long";
        owner.setScriptBudgets(std::chrono::milliseconds(hoards ? 60000 : 300),
                               std::chrono::milliseconds(50));
        // Nor may the load's own budget stop the hoard before the limit does, and z.js with it.
        owner.setLoadBudget(std::chrono::milliseconds(60000));
        owner.registerScriptApi();
        // Has to come after the registration, which discards earlier variables, and before the
        // folder runs, because z.js adds to this variable.
        owner.evaluate("var after = 0;");
        alerts.clear();

        Reru::PhysicalFileSystem fileSystem(temp.path().string());
        owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);

        // One message for the whole folder run, even where the script caught its stop over and
        // over.
        ASSERT_EQ(1u, alerts.count()) << lastAlertText();
        EXPECT_EQ("Script Error", alerts.alerts().front().title);
        EXPECT_NE(std::string::npos, lastAlertText().find("scripts/bad.js")) << lastAlertText();
        EXPECT_NE(std::string::npos, lastAlertText().find(c.saying)) << lastAlertText();
        // The heap goes on: later files ran, and what the script no longer holds can be had again.
        EXPECT_EQ("1", owner.evaluate("after"));
        // Assigning to a name that was not declared creates it, so this line works in the rows
        // that have no hoard, keep or s. Clearing them drops the last references to what the
        // script had piled up.
        EXPECT_EQ("12",
                  owner.evaluate("hoard = undefined; keep = undefined; s = undefined; 'ok'.length * 6"));
        // A text of a million characters needs a large block, so this succeeds only if the memory
        // just released can be used again.
        EXPECT_EQ("1000000", owner.evaluate("'y'.repeat(1000000).length"));
    }
}

TEST_F(BoundedScriptsTest, AHangingTimerIsStoppedAndTheNextTimerStillFires)
{
    // Two timers hang, one in its code and one in its tick, and a healthy one is created last.
    // Each hang costs a pass: the first pass stops the first timer, the second pass the second,
    // and the third reaches the healthy one, so fired is 1 after three passes.
    owner.evaluate("var fired = 0;"
                   "plugin.createTimer('while (true) {}', 0);"
                   "var ticking = plugin.createTimer('', 0); ticking.tick = function() { while (true) {} };"
                   "plugin.createTimer('fired++; undefined', 0);");
    ASSERT_EQ(3u, owner.getTimerCount());
    // Each hanging timer spends the time of a whole pass: the timers after it wait for the next.
    pass(3);
    EXPECT_EQ("1", owner.evaluate("fired"));
    ASSERT_EQ(2u, alerts.count());
    for (const auto& alert : alerts.alerts())
        EXPECT_NE(std::string::npos, alert.text.find("took too long")) << alert.text;
    // The two hanging timers were removed and not tried again, so the next pass belongs to the
    // healthy one.
    EXPECT_EQ(1u, owner.getTimerCount());
    pass();
    EXPECT_EQ("2", owner.evaluate("fired"));
    EXPECT_EQ(2u, alerts.count());
}

TEST_F(BoundedScriptsTest, ACallbackThatHangsIsStoppedAndNamed)
{
    // Two failures side by side: the callback that spins is stopped and shown by name, the one
    // that throws is dropped without a message. Both make the call return false.
    owner.evaluate("plugin.whenPadLearned = function() { for (;;) {} };"
                   "plugin.whenPresetChanged = function() { throw 'dropped'; };");
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "whenPadLearned", std::string("Kick")));
    ASSERT_EQ(1u, alerts.count());
    EXPECT_NE(std::string::npos, lastAlertText().find("plugin.whenPadLearned took too long"))
        << lastAlertText();
    // Ordinary callback errors stay silent.
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "whenPresetChanged"));
    EXPECT_EQ(1u, alerts.count());
    EXPECT_EQ("3", owner.evaluate("1 + 2"));
}

TEST_F(BoundedScriptsTest, AHoardStoppedAtTheCapLeavesTheReserveForTheScriptsAfterIt)
{
    // The limit is 24 MB; a script under a budget is stopped a sixteenth (1.5 MB) short of it,
    // and a run that starts there still gets a quarter of that.
    owner.setScriptBudgets(std::chrono::milliseconds(60000), std::chrono::milliseconds(60000));
    // Filling 24 MB takes seconds under a sanitizer, more on a loaded machine: the load's own
    // budget must not be what stops the scripts here.
    owner.setLoadBudget(std::chrono::milliseconds(60000));
    owner.registerScriptApi();
    TestSupport::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "scripts");
    // The hoard stays referenced after its script is stopped.
    std::ofstream(temp.path() / "scripts" / "a.js")
        << "var hoard = []; while (true) hoard.push('x'.repeat(4096) + hoard.length);";
    // 64 KB is meant to fit into the reserve: a sixteenth of 24 MB is 1.5 MB, and a quarter of
    // that is 384 KB.
    std::ofstream(temp.path() / "scripts" / "b.js") << "var after = 'y'.repeat(64 * 1024).length;";
    alerts.clear();
    Reru::PhysicalFileSystem fileSystem(temp.path().string());
    owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);

    ASSERT_EQ(1u, alerts.count()) << lastAlertText();
    EXPECT_NE(std::string::npos,
              lastAlertText().find("scripts/a.js ran out of script memory (it may hold 24 MB)"))
        << lastAlertText();
    // What the hoard holds is up to the cap less the reserve: about 22.5 MB of 4 KB texts.
    const double held = std::stod(owner.evaluate("hoard.length")) * 4096.0 / double(1 << 20);
    // Counted as 4096 bytes for each text: 5,120 texts make 20 MB and 5,760 would make 22.5. The
    // digits added to each text and the array itself also take memory but are not counted, so the
    // figure stays below the upper bound.
    EXPECT_GT(held, 20.0);
    EXPECT_LT(held, 22.5);
    // The script after it still ran in the reserve, and a later one too; no script gets past the cap.
    EXPECT_EQ(std::to_string(64 * 1024), owner.evaluate("after"));
    // 32 KB fits into the 384 KB a run may use here, while the 4 MB of the next line does not and
    // has to be stopped although the hoard was stopped long before.
    EXPECT_EQ("32768", owner.evaluate("'z'.repeat(32 * 1024).length"));
    EXPECT_EQ("", owner.evaluate("'w'.repeat(4 << 20).length"));
    EXPECT_NE(std::string::npos, lastAlertText().find("ran out of script memory")) << lastAlertText();
}

TEST_F(BoundedScriptsTest, TheMemoryLimitIsCountedAndCanBeChangedForTheLiveContext)
{
    owner.evaluate("var big = 'z'.repeat(200000);");
    EXPECT_EQ("200000", owner.evaluate("big.length"));
    // Lowered under a live context that already holds 200,000 characters. The limit is now
    // 1,048,576 bytes, so another 1,000,000 would go past it, which shows that memory taken before
    // the change is counted.
    owner.setScriptMemoryLimit(std::size_t(1) << 20);
    EXPECT_EQ("", owner.evaluate("var more = 'z'.repeat(1000000); more.length"));
    ASSERT_EQ(1u, alerts.count());
    EXPECT_NE(std::string::npos, lastAlertText().find("ran out of script memory")) << lastAlertText();
    // The same script then succeeds in the same context, so a run stopped for memory does not
    // spoil the ones after it.
    owner.setScriptMemoryLimit(std::size_t(24) << 20);
    EXPECT_EQ("1000000", owner.evaluate("var more = 'z'.repeat(1000000); more.length"));
}
} // namespace

namespace
{
using Clock = std::chrono::steady_clock;

// Uses a clock that does not jump when the system time is set. Fractions of a millisecond are cut
// off.
std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

/** The peak resident memory of the process so far, in bytes. */
std::size_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the factor. The value is a high-water mark and
    // does not fall when memory is released, so the difference of two readings is the growth
    // beyond the highest point reached before.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024u;
}

/** Content as hostile content writes it, each case a file run at a load beside a good file: the
    case is stopped within its ceiling, named with its reason in one message, and the good file
    and the context go on. Budgets here: 300 ms a file, 50 ms a call, 1 s a load. */
TEST_F(BoundedScriptsTest, HostileScriptsAreStoppedWithinTheirCeilingsNamedAndTheRestRuns)
{
    // The text is 64 MB of spaces, four times the 16 MB named in the expected message, and packs
    // down to very little. It ends in a statement that would set after to 99, so the check for "1"
    // further down fails if it is ever run.
    std::string bomb;
    ASSERT_TRUE(Vuvazi::ZlibStream::compress(std::string(std::size_t(64) << 20, ' ') + "after = 99;", bomb));
    struct Case
    {
        const char* what;
        std::string script;
        const char* saying;
        // Measured over the whole folder run, so the time of z.js is included.
        std::chrono::milliseconds ceiling;
        std::size_t memoryCeiling; // growth of the peak resident memory; 0: not measured
    };
    // Sleeping and matching a regular expression both spend their time inside one native call,
    // where the script itself makes no progress, so a stop has to reach in there as well. The
    // pattern can split 40 letters a into groups in 2^39 ways and fails on the final b for each,
    // so it would not finish by itself in any useful time.
    const Case cases[] = {
        {"sleep for ever", "sleep(2147483647);", "took too long", std::chrono::milliseconds(1300), 0},
        {"sleep in a loop", "while (true) sleep(1000);", "took too long", std::chrono::milliseconds(1300), 0},
        {"sleep in a loop that catches its stop", "while (true) { try { sleep(1000); } catch (e) {} }",
         "took too long", std::chrono::milliseconds(1300), 0},
        {"catastrophic regular expression", "/^(a+)+$/.test('a'.repeat(40) + 'b');", "took too long",
         std::chrono::milliseconds(1300), 0},
        {"regular expression in a catch loop",
         "while (true) { try { /^(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) {} }", "took too long",
         std::chrono::milliseconds(1300), 0},
        {"1 GiB of script compressed to little", bomb, "inflates to more than 16 MB",
         std::chrono::milliseconds(3000), std::size_t(200) << 20},
    };
    owner.setLoadBudget(std::chrono::milliseconds(1000));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::TempFolder temp;
        std::filesystem::create_directories(temp.path() / "scripts");
        // Binary mode, because the compressed bytes must reach the disk unchanged.
        std::ofstream(temp.path() / "scripts" / "bad.js", std::ios::binary) << c.script;
        std::ofstream(temp.path() / "scripts" / "z.js") << "after++;";
        owner.registerScriptApi();
        owner.evaluate("var after = 0;");
        alerts.clear();

        // Read just before the load, so the memory taken to build the compressed text above is
        // already part of the peak and is not charged to the script.
        const std::size_t peakBefore = peakResidentBytes();
        const auto started = Clock::now();
        Reru::PhysicalFileSystem fileSystem(temp.path().string());
        owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);
        EXPECT_LT(since(started), c.ceiling);
        if (c.memoryCeiling > 0)
        {
            EXPECT_LT(peakResidentBytes() - peakBefore, c.memoryCeiling);
        }

        ASSERT_EQ(1u, alerts.count()) << lastAlertText();
        EXPECT_EQ("Script Error", alerts.alerts().front().title);
        EXPECT_NE(std::string::npos, lastAlertText().find("scripts/bad.js")) << lastAlertText();
        EXPECT_NE(std::string::npos, lastAlertText().find(c.saying)) << lastAlertText();
        // The value 1 says two things: z.js ran once, and the statement at the end of the
        // compressed script did not run.
        EXPECT_EQ("1", owner.evaluate("after"));
        EXPECT_EQ("3", owner.evaluate("1 + 2"));
    }
}

TEST_F(BoundedScriptsTest, ManySpinningFilesShareTheLoadBudgetAndTheFilesLeftAreNamedOnce)
{
    // With 300 ms a file, three files take 900 ms and the fourth gets the remaining 100 ms. That
    // leaves 16 of the 20 files without a run.
    owner.setLoadBudget(std::chrono::milliseconds(1000));
    TestSupport::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "scripts");
    for (int i = 0; i < 20; ++i)
        std::ofstream(temp.path() / "scripts" / ("spin" + std::to_string(i) + ".js")) << "while (true) {}";
    owner.registerScriptApi();
    alerts.clear();
    const auto started = Clock::now();
    Reru::PhysicalFileSystem fileSystem(temp.path().string());
    owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);
    // Four files spend the load (three whole budgets and the rest of the fourth's). Twenty files
    // on budgets of their own would take six seconds; the bound leaves a loaded
    // machine room above the shared one.
    EXPECT_LT(since(started), std::chrono::milliseconds(3500));
    EXPECT_GE(since(started), std::chrono::milliseconds(1000));
    // Four messages for the files that were stopped, which are not merged because each names
    // another file, and one for the 16 that did not start.
    ASSERT_EQ(5u, alerts.count()) << lastAlertText();
    EXPECT_NE(std::string::npos, lastAlertText().find("16 scripts of scripts/ did not run"))
        << lastAlertText();
    EXPECT_NE(std::string::npos, lastAlertText().find("(1000 ms)")) << lastAlertText();
    EXPECT_EQ("3", owner.evaluate("1 + 2"));
}

TEST_F(BoundedScriptsTest, FinalizersThatSpinCannotHoldUpTheContextsEnd)
{
    // A finalizer runs when its object is collected or the context ends, so destroying the context
    // starts script code once more. The rows cover a plain spin, a reference cycle that only a
    // collection can free, a long sleep, finalizers that create more objects with finalizers, and
    // one that catches its stop.
    const char* scripts[] = {
        "var kept = {}; Duktape.fin(kept, function () { while (true) {} });",
        "var a = {}; var b = {a: a}; a.b = b; Duktape.fin(a, function () { while (true) {} }); a = b = null;",
        "var kept = {}; Duktape.fin(kept, function () { sleep(2147483647); });",
        "function make() { var o = {}; Duktape.fin(o, function () { make(); make(); while (true) {} }); "
        "return o; }"
        "var kept = [make(), make(), make()];",
        "var kept = {}; Duktape.fin(kept, function () { while (true) { try { while (true) {} } catch (e) {} "
        "} });",
    };
    for (const char* script : scripts)
    {
        SCOPED_TRACE(script);
        owner.registerScriptApi();
        // An empty text would mean the script itself had failed and left no finalizer to test.
        EXPECT_NE("", owner.evaluate(script));
        // Started after the script ran, so the bound covers the teardown alone.
        const auto started = Clock::now();
        owner.destroyContext();
        EXPECT_LT(since(started), std::chrono::milliseconds(1000));
        EXPECT_EQ(nullptr, owner.getContext());
    }
    owner.registerScriptApi();
    EXPECT_EQ("3", owner.evaluate("1 + 2"));
}

TEST_F(BoundedScriptsTest, AnItemsCallbackNobodyBoundsGetsTheCallBudgetAndIsNamed)
{
    owner.evaluate("var item = { whenClick: function () { while (true) {} }, "
                   "whenDrag: function () { sleep(2147483647); }, whenMove: function () { return 1; } };");
    // Calls the object's method on the context directly and not through callGlobalMethod(), as
    // native code holding a script object would. No caller sets a budget on this path, yet the
    // call budget has to apply.
    duk_context* ctx = owner.getContext();
    for (const char* method : {"whenClick", "whenDrag"})
    {
        SCOPED_TRACE(method);
        alerts.clear();
        // Puts the object on top of the stack, which is what index -1 refers to. callMethodAt()
        // has to leave the stack as it found it, even after a stopped call, because the pop below
        // is meant to remove this object.
        duk_get_global_string(ctx, "item");
        const auto started = Clock::now();
        EXPECT_FALSE(dukglue::callMethodAt<void>(ctx, -1, method).ok);
        duk_pop(ctx);
        EXPECT_LT(since(started), std::chrono::milliseconds(1000));
        ASSERT_EQ(1u, alerts.count());
        EXPECT_NE(std::string::npos, lastAlertText().find(std::string(method) + " took too long"))
            << lastAlertText();
    }
    duk_get_global_string(ctx, "item");
    // An ordinary method still succeeds after two stopped ones, and its return value of 1 is no
    // error although the caller asked for void.
    EXPECT_TRUE(dukglue::callMethodAt<void>(ctx, -1, "whenMove").ok);
    duk_pop(ctx);
}

TEST_F(BoundedScriptsTest, ScriptTimersShareOneBudgetAPassSoTheMessageThreadIsNotHeld)
{
    owner.setScriptBudgets(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    owner.registerScriptApi();
    // ++ticks gives 1, 2 and so on, which are not empty texts, so none of the twenty timers ends
    // by itself.
    owner.evaluate(
        "var ticks = 0; for (var i = 0; i < 20; ++i) plugin.createTimer('sleep(200); ++ticks', 0);");
    ASSERT_EQ(20u, owner.getTimerCount());
    for (int i = 0; i < 3; ++i)
    {
        const auto started = Clock::now();
        pass();
        // Two timers at most: the second starts within the pass's budget and may run its own.
        EXPECT_LT(since(started), std::chrono::milliseconds(900));
    }
    // In each pass the first timer sleeps until 200 ms, the second starts inside the 300 ms and
    // ends at about 400 ms, and a third no longer starts. Two runs in each of three passes make 6.
    EXPECT_EQ("6", owner.evaluate("ticks"));
    EXPECT_EQ(20u, owner.getTimerCount());
    EXPECT_EQ(0u, alerts.count()) << lastAlertText();
}

/** A pass with no time left for some timers lets them go first in the next: every timer has its
    turn before any has a second, however many a pass holds on a busy machine. */
TEST_F(BoundedScriptsTest, TimersAPassHadNoTimeForGoBeforeThoseThatRanSoEveryOneHasItsTurn)
{
    owner.setScriptBudgets(std::chrono::milliseconds(300), std::chrono::milliseconds(120));
    owner.registerScriptApi();
    // The index is written into each timer's code while the loop runs, so every timer counts in
    // its own place. Reading i later would give all of them its final value of 20.
    owner.evaluate("var ticks = []; for (var i = 0; i < 20; ++i) {"
                   "  ticks.push(0); plugin.createTimer('sleep(50); ++ticks[' + i + ']', 0); }"
                   "var slow = 0; plugin.createTimer('++slow', 700);");
    ASSERT_EQ(21u, owner.getTimerCount());
    int passes = 0;
    // Goes on until no entry is 0, that is, until each timer has had a turn. With 120 ms a pass
    // and 50 ms a timer, runs can start at about 0, 50 and 100 ms, so some three timers fit and
    // twenty need about seven passes. The cap of 40 ends the loop if one is never reached.
    while (owner.evaluate("ticks.indexOf(0)") != "-1" && passes < 40)
    {
        pass();
        ++passes;
    }
    // A 2 anywhere would mean that a timer had a second turn while another was still waiting for
    // its first.
    EXPECT_EQ("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", owner.evaluate("ticks.join()"));
    // A few a pass: many more passes would mean the passes were left unused.
    EXPECT_LT(passes, 20);
    // The timer of a longer period is not pushed back a whole period each time a pass denies it:
    // due at 700 ms, it runs before 1400 ms, however few passes the others took (a busy machine
    // can finish them before it is due).
    while (owner.evaluate("slow") == "0" && passes < 13)
    {
        pass();
        ++passes;
    }
    EXPECT_NE("0", owner.evaluate("slow"));
    EXPECT_EQ(21u, owner.getTimerCount());
}

/** After a pass the script timers used up, the timer service's next pass period belongs to the
    host: a tick that comes sooner (JUCE posts one again when a pass overruns) runs none. */
TEST_F(BoundedScriptsTest, AfterAPassTheTimersUsedUpTheNextPassPeriodRunsNone)
{
    owner.setScriptBudgets(std::chrono::milliseconds(300), std::chrono::milliseconds(120));
    owner.registerScriptApi();
    // The first timer ends at about 70 ms, so the second still starts within the 120 ms and ends
    // at about 140 ms. The pass is then overspent, which is what brings on the rule tested here.
    owner.evaluate("var n = 0; for (var i = 0; i < 2; ++i) plugin.createTimer('sleep(70); ++n', 0);");
    pass();
    EXPECT_EQ("2", owner.evaluate("n"));
    // Three ticks follow the overspent pass: at once, after 99 ms and after 100 ms. The first two
    // fall inside the period kept free and leave n at 2; the third is a full period later and runs
    // both timers again.
    owner.getTimer().tick();
    clock.advanceMs(99);
    owner.getTimer().tick();
    EXPECT_EQ("2", owner.evaluate("n"));
    clock.advanceMs(1);
    owner.getTimer().tick();
    EXPECT_EQ("4", owner.evaluate("n"));
    EXPECT_EQ(0u, alerts.count()) << lastAlertText();
}

TEST_F(BoundedScriptsTest, AlertsFromContentAreMergedOnePerKindAndLoadWithACount)
{
    TestSupport::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "scripts");
    // Each text differs by its number, so a merge that compared whole texts would not catch them.
    // The long text at the end belongs to the alert() kind too and raises that kind's count by
    // one.
    std::ofstream(temp.path() / "scripts" / "flood.js")
        << "for (var i = 0; i < 100000; ++i) alert('flood ' + i);"
           "for (var j = 0; j < 1000; ++j) alertEx('Ask', 'again ' + j, ['Yes', 'No'], 0);"
           "alert('x'.repeat(1000000));";
    owner.registerScriptApi();
    // The flood must finish inside its file's budget however slow the build (a sanitizer's is
    // several times slower): what is measured here is the merging, not the budget.
    owner.setScriptBudgets(std::chrono::milliseconds(5000), std::chrono::milliseconds(50));
    alerts.clear();
    const auto started = Clock::now();
    Reru::PhysicalFileSystem fileSystem(temp.path().string());
    owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);
    EXPECT_LT(since(started), std::chrono::milliseconds(5000));
    const auto all = alerts.alerts();
    // Two messages shown during the load, the first of each kind, and two counts at its end.
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ("flood 0", all[0].text);
    EXPECT_EQ("again 0", all[1].text);
    // At the load's end, one count for each kind that was merged.
    std::vector<std::string> counts = {all[2].text, all[3].text};
    // The order of the two counts is not fixed, so they are sorted as texts: "100000" comes before
    // "999" because '1' sorts before '9'.
    std::sort(counts.begin(), counts.end());
    // alert() was called 100,001 times and shown once, which leaves 100,000; alertEx() was called
    // 1,000 times and shown once, which leaves 999.
    EXPECT_EQ(0u, counts[0].find("100000 more alerts like this one were not shown: flood 0")) << counts[0];
    EXPECT_EQ(0u, counts[1].find("999 more alerts like this one were not shown: again 0")) << counts[1];
    // After the load a new count starts; a huge text is cut to what a person reads.
    alerts.clear();
    owner.evaluate("alert('x'.repeat(1000000));");
    ASSERT_EQ(1u, alerts.count());
    EXPECT_LE(lastAlertText().size(), 2000u);
}

/** The limits as the README states them, with the owner's default settings. */
TEST_F(DukglueContextOwnerTest, DefaultLimitsAreTheDocumentedOnes)
{
    // The plain fixture is used here because its SetUp() sets no limits, so these are the values a
    // new owner starts with.
    EXPECT_EQ(std::size_t(512) << 20, owner.getScriptMemoryLimit());
    EXPECT_EQ(std::chrono::milliseconds(3000),
              owner.getScriptBudget(Reru::DukglueContextOwner::Budget::open));
    owner.evaluate("plugin.whenPadLearned = function () { for (;;) {} };");
    const auto started = Clock::now();
    EXPECT_FALSE(owner.callGlobalMethod("plugin", "whenPadLearned", std::string("Kick")));
    const auto took = since(started);
    // The lower bound shows that the callback got its full 250 ms and was not stopped early; the
    // upper one leaves a second of room for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::milliseconds(1250));
    ASSERT_EQ(1u, alerts.count());
    EXPECT_NE(std::string::npos,
              lastAlertText().find("took too long and was stopped (it may run for 250 ms)"))
        << lastAlertText();
    // A script file of 16 MB runs; one byte more is refused before it is read.
    TestSupport::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "scripts");
    const std::string body = "var sized = 1;";
    // The statement has 14 characters and the spaces fill the rest, so the file is exactly
    // 16,777,216 bytes, the largest size that still runs.
    std::ofstream(temp.path() / "scripts" / "a.js")
        << body << std::string((std::size_t(16) << 20) - body.size(), ' ');
    // Here the 16 MB of spaces come on top of the statement's 13 characters, so the file is 13
    // bytes over the limit.
    std::ofstream(temp.path() / "scripts" / "b.js")
        << "var over = 1;" << std::string(std::size_t(16) << 20, ' ');
    alerts.clear();
    Reru::PhysicalFileSystem fileSystem(temp.path().string());
    owner.runAllScriptsInFolder(fileSystem, "scripts/", 0);
    EXPECT_EQ("1", owner.evaluate("sized"));
    // The variable does not even exist, so no part of b.js was run; the single alert shows that
    // a.js raised no complaint.
    EXPECT_EQ("undefined", owner.evaluate("typeof over"));
    ASSERT_EQ(1u, alerts.count());
    EXPECT_NE(std::string::npos, lastAlertText().find("scripts/b.js was not run: it is larger than 16 MB"))
        << lastAlertText();
}
} // namespace
