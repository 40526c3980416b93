/*
 * Checks the level displays, the provider that measures audio for them and the updater that
 * refreshes them on a timer. A display joins the updater when it is constructed and counts as a
 * client of the provider it is given, which measures while it has listeners. On a refresh the
 * display reads the level of its channel, scales it and shows it. The updater is one shared
 * object, so a test that changes its period or its clients has to put them back.
 */
#include "ui/widgets/ChannelVuMeterBase.h"
#include "framework/modules/VuMeter.h"
#include "platform/gui/Timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Vuvazi::VuMeterProvider;
using Vuvazi::VuMetersUpdater;

/** A display that logs what it is told under its name. */
struct LoggingMeter : Vuvazi::ChannelVuMeterBase
{
    LoggingMeter(std::string name, std::string& log) : name(std::move(name)), log(log) {}
    float getDisplayValue() const override { return shown; }
    // Logged with another word than setLevel, so a test can tell a reset of the display from a
    // refresh. Four characters keep two decimals: 0.500000 becomes 0.50.
    void setDisplayValue(float value) override
    {
        shown = value;
        log += name + " display " + std::to_string(value).substr(0, 4) + "|";
    }
    void setLevel(float level) override
    {
        shown = level;
        log += name + " level " + std::to_string(level).substr(0, 4) + "|";
    }
    std::string name;
    std::string& log;
    float shown = -1.0f;
};

/** A client that logs its name, and may leave the updater during its refresh. */
struct NamedClient : VuMetersUpdater::Client
{
    NamedClient(std::string name, std::string& log) : name(std::move(name)), log(log) {}
    void update() override
    {
        log += name + "|";
        // Leaves while the updater is in the middle of its pass over the clients.
        if (leaves) VuMetersUpdater::get().removeClient(this);
    }
    std::string name;
    std::string& log;
    bool leaves = false;
};

// Runs one refresh by hand instead of waiting for time to pass. The static_cast is unchecked and
// relies on the updater's timer being a ManualTimer in the tests.
bool fire()
{
    return static_cast<Platform::ManualTimer&>(VuMetersUpdater::get().getTimer()).fire();
}
} // namespace

TEST(ChannelVuMeters, SettingTheProviderMovesTheListenerCountsAndResetsTheDisplay)
{
    // The log and both providers are declared outside the inner block, so they outlive the display
    // and can be inspected after its destruction.
    std::string log;
    VuMeterProvider first(2);
    VuMeterProvider second(2);
    {
        LoggingMeter meter("m", log);
        EXPECT_TRUE(VuMetersUpdater::get().hasClient(&meter));
        struct Step
        {
            VuMeterProvider* provider;
            int firstCount;
            int secondCount;
        };
        // Setting the same provider again keeps the count at 1 instead of adding a second
        // listener, and null only leaves the old one. The display is reset to 0 on every step,
        // even when the provider stays the same.
        const Step steps[] = {
            {&first, 1, 0}, {&second, 0, 1}, {&second, 0, 1}, {nullptr, 0, 0}, {&first, 1, 0}};
        for (const auto& s : steps)
        {
            meter.setVuMeterProvider(s.provider);
            EXPECT_EQ(first.getNumClients(), s.firstCount);
            EXPECT_EQ(second.getNumClients(), s.secondCount);
            EXPECT_EQ(meter.getVuMeterProvider(), s.provider);
            EXPECT_EQ(std::exchange(log, {}), "m display 0.00|");
        }
        EXPECT_TRUE(first.isEnabled()) << "a listening display keeps the provider measuring";
    }
    EXPECT_EQ(first.getNumClients(), 0) << "the display left its provider";
    EXPECT_FALSE(first.isEnabled());
    EXPECT_EQ(log, "") << "a display being destroyed is not drawn to";
}

TEST(ChannelVuMeters, TheUpdaterRefreshesDisplaysInOrderAtItsPeriod)
{
    auto& updater = VuMetersUpdater::get();
    EXPECT_EQ(updater.getPeriod(), 33u);
    EXPECT_TRUE(updater.getTimer().isRunning());
    struct Case
    {
        double fps;
        std::uint32_t period;
    };
    // The period is 1000 / fps in whole milliseconds: 50 gives 20 and 30 gives 33. Zero and
    // negative rates fall back to 33, and a huge rate stops at 1 because a period of 0 would be no
    // period.
    for (const Case c : {Case{50, 20}, Case{0, 33}, Case{-4, 33}, Case{30, 33}, Case{1e9, 1}})
    {
        updater.setFramesPerSecond(c.fps);
        EXPECT_EQ(updater.getPeriod(), c.period) << c.fps;
    }
    // Puts the shared updater back to its default of 33 for the tests that follow.
    updater.setFramesPerSecond(0);

    std::string log;
    NamedClient a("a", log), b("b", log), c("c", log);
    updater.addClient(&a);
    updater.addClient(&b);
    updater.addClient(&c);
    // Adding a client twice has no effect: a keeps its first place and is refreshed once per pass.
    updater.addClient(&a);
    ASSERT_TRUE(fire());
    EXPECT_EQ(std::exchange(log, {}), "a|b|c|");

    // b logs its name and then leaves, so it still appears in this pass and is gone from the next.
    // c comes right after it and would be the one skipped if the removal shifted the list under
    // the loop.
    b.leaves = true;
    fire();
    EXPECT_EQ(std::exchange(log, {}), "a|b|c|") << "a display leaving mid-pass skips no other";
    fire();
    EXPECT_EQ(std::exchange(log, {}), "a|c|");
    // The clients are locals while the updater lives on, so the two that are left are removed
    // before the test ends.
    updater.removeClient(&a);
    updater.removeClient(&c);
    fire();
    EXPECT_EQ(log, "");
}

TEST(ChannelVuMeters, ARefreshShowsTheProvidersChannelLevelTimesTheScale)
{
    std::string log;
    VuMeterProvider provider(2);
    LoggingMeter meter("m", log);
    meter.update();
    EXPECT_EQ(log, "") << "no provider, nothing shown";
    meter.setVuMeterProvider(&provider);
    meter.setChannel(1);
    meter.setScale(2.0f);
    // Setting the provider logged a reset of the display; dropping it leaves only the refresh to
    // compare.
    log.clear();
    // The right channel holds -0.25 throughout. Its level is 0.25 without the sign, and the scale
    // of 2 makes 0.50 on the display, while the raw level stays unscaled.
    std::vector<float> left(64, 0.1f), right(64, -0.25f);
    const float* buffers[] = {left.data(), right.data()};
    provider.process(buffers, 0, 64);
    meter.update();
    EXPECT_EQ(log, "m level 0.50|");
    EXPECT_FLOAT_EQ(meter.getRawLevel(), 0.25f);
    // The provider has channels 0 and 1 only, so 5 is out of range.
    meter.setChannel(5);
    log.clear();
    meter.update();
    EXPECT_EQ(log, "m level 0.00|") << "a channel the provider lacks shows 0";
}
