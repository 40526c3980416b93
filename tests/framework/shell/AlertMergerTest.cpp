// Alerts content raises merge by kind within one load: the first of each kind shows, the rest
// are counted once when the load (and every background load it holds open) has ended.
#include "framework/shell/AlertMerger.h"
#include "framework/shell/ContentAlertScope.h"
#include "framework/shell/SystemAlerts.h"
#include "tests/support/AlertRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> textsOf(const TestSupport::AlertRecorder& alerts)
{
    std::vector<std::string> texts;
    for (const auto& alert : alerts.alerts())
        texts.push_back(alert.text);
    return texts;
}

/** Raises one content alert of kind with text, inside whatever load is under way. */
void raise(const std::string& kind, const std::string& text)
{
    Vuvazi::showContentAlert(kind, "Velmor Engine", text, 1);
}
} // namespace

TEST(AlertMerger, WithinOneLoadEachKindShowsOnceAndItsCountWhenTheLoadEnds)
{
    struct Raised
    {
        const char* kind;
        const char* text;
    };
    struct Case
    {
        const char* name;
        std::vector<Raised> raised;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"one alert", {{"samples", "kit 1 missing"}}, {"kit 1 missing"}},
        {"one kind, three times",
         {{"samples", "kit 1 missing"}, {"samples", "kit 2 missing"}, {"samples", "kit 3 missing"}},
         {"kit 1 missing", "2 more alerts like this one were not shown: kit 1 missing"}},
        {"two kinds, interleaved",
         {{"samples", "kit 1 missing"}, {"state", "refused"}, {"samples", "kit 2 missing"}},
         {"kit 1 missing", "refused", "1 more alert like this one were not shown: kit 1 missing"}},
        {"two kinds, each repeated",
         {{"state", "refused"},
          {"samples", "a"},
          {"state", "refused again"},
          {"samples", "b"},
          {"samples", "c"}},
         {"refused", "a", "2 more alerts like this one were not shown: a",
          "1 more alert like this one were not shown: refused"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::AlertRecorder alerts;
        {
            const Vuvazi::ContentAlertScope load;
            for (const auto& r : c.raised)
                raise(r.kind, r.text);
        }
        // The counts come in the order of the kinds' names, after everything the load showed.
        std::vector<std::string> expected = c.shown;
        EXPECT_EQ(textsOf(alerts), expected);
    }
}

TEST(AlertMerger, OutsideALoadEveryAlertShowsAndLoadsStartAfresh)
{
    TestSupport::AlertRecorder alerts;
    raise("samples", "a");
    raise("samples", "b");
    EXPECT_EQ(alerts.count(), 2u) << "no load, nothing merged";
    for (int load = 0; load < 2; ++load)
    {
        const Vuvazi::ContentAlertScope scope;
        raise("samples", "c");
        raise("samples", "d");
    }
    EXPECT_EQ(textsOf(alerts),
              (std::vector<std::string>{"a", "b", "c", "1 more alert like this one were not shown: c", "c",
                                        "1 more alert like this one were not shown: c"}));
}

TEST(AlertMerger, AHeldMergerCountsOnlyOnceItsLastBackgroundLoadIsIn)
{
    TestSupport::AlertRecorder alerts;
    Vuvazi::AlertMerger instrumentLoad;
    {
        // The state load: it starts two background loads, each holding the merger.
        const Vuvazi::ContentAlertScope load(instrumentLoad);
        raise("samples", "kit 1 missing");
        instrumentLoad.hold();
        instrumentLoad.hold();
        // Nested loads (a preset the state names, another instrument's state) join the
        // enclosing one, whatever merger they would use on their own.
        const Vuvazi::ContentAlertScope nested;
        raise("samples", "kit 2 missing");
        Vuvazi::AlertMerger own;
        {
            const Vuvazi::ContentAlertScope joined(own);
            raise("samples", "kit 3 missing");
        }
        EXPECT_FALSE(own.isHeld());
        EXPECT_EQ(own.getMergedCount("samples"), 0u);
    }
    EXPECT_EQ(alerts.count(), 1u) << "the background loads are still under way";
    for (int finished = 0; finished < 2; ++finished)
    {
        // A background load reports from the message loop, inside its own load's merger.
        {
            const Vuvazi::ContentAlertScope late(instrumentLoad);
            raise("samples", "kit " + std::to_string(4 + finished) + " missing");
        }
        EXPECT_EQ(alerts.count(), 1u);
        instrumentLoad.release();
    }
    ASSERT_EQ(alerts.count(), 2u);
    EXPECT_EQ(alerts.alerts()[1].text, "4 more alerts like this one were not shown: kit 1 missing");
    // The count keeps the look of what it counts.
    EXPECT_EQ(alerts.alerts()[1].look, alerts.alerts()[0].look);
    EXPECT_EQ(alerts.alerts()[1].level, 1);
}

TEST(AlertMerger, AMergedAlertAnswersAsIfCancelledAndTextsAreCut)
{
    TestSupport::AlertRecorder alerts;
    const Vuvazi::ContentAlertScope load;
    EXPECT_FALSE(Vuvazi::showContentAlert("kind", "Title", std::string(10000, 'x'), 0));
    EXPECT_TRUE(Vuvazi::showContentAlert("kind", "Title", "again", 0));
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_LE(alerts.alerts()[0].text.size(), Platform::longestAlertText);
}
