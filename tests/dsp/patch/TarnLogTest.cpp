// The log's filter and its length limit, seen from a sink that records what reaches it.
#include "dsp/foundation/TarnLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// The tests log through tarnLog and compare what the sink has copied into this vector with what
// should have got through. The fixture empties the vector and installs the sink before a test,
// then puts mask 0 and no sink back, since both settings outlive a single test.
std::vector<std::string> received;

void recordingSink(const char* message)
{
    received.emplace_back(message);
}

class TarnLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        received.clear();
        setTarnLogSink(&recordingSink);
    }
    void TearDown() override
    {
        setTarnLogLevel(0);
        setTarnLogSink(nullptr);
    }
};

TEST_F(TarnLogTest, TheMaskDecidesWhichLevelsReachTheSink)
{
    struct Case
    {
        int mask;
        int level;
        bool passes;
    };
    // Level 0 passes under every mask listed; the other levels need a bit in common with it, so
    // 0x24 lets 0x20 through while 1 does not.
    const Case cases[] = {
        {0, 0, true},      {0, 4, false},        {0, 1, false},      {4, 1, false},
        {4, 4, true},      {4, 0, true},         {0x24, 0x20, true}, {0xffff, 1, true},
        {0xffff, 4, true}, {0xffff, 0x20, true}, {1, 0x20, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
        received.clear();
        setTarnLogLevel(c.mask);
        tarnLog(c.level, "patch %d", 7);
        ASSERT_EQ(received.size(), c.passes ? 1u : 0u);
        if (c.passes)
        {
            EXPECT_EQ(received[0], "patch 7");
        }
    }
}

TEST_F(TarnLogTest, LongMessagesArriveCutAndTerminated)
{
    const std::string longText(2000, 'x');
    // 1022 characters is the longest text that arrives: 2000 are cut to that, and exactly 1022
    // come through whole.
    tarnLog(0, "%s", longText.c_str());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 1022u);
    EXPECT_EQ(received[0], longText.substr(0, 1022));

    received.clear();
    const std::string fits(1022, 'y');
    tarnLog(0, "%s", fits.c_str());
    EXPECT_EQ(received.at(0), fits);
}

TEST_F(TarnLogTest, AReplacedSinkStaysUntilReplacedAgain)
{
    tarnLog(0, "one");
    // Changing the mask must leave the sink installed, so both lines arrive.
    setTarnLogLevel(1);
    tarnLog(1, "two");
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
}
} // namespace
