// plume-sanitize: address
#include "tests/engine/RoutingFixture.h"

#include "framework/threads/UiThread.h"

#include <gtest/gtest.h>

namespace
{
using Reru::BusSendEffect;
using Reru::EffectsBus;
using Reru::ParallelEffectChain;

std::vector<std::string> uidsOf(Reru::EffectsStack& rack)
{
    std::vector<std::string> uids;
    rack.forEach([&](Reru::ReruEffect* effect) { uids.push_back(effect->getUid()); });
    return uids;
}
} // namespace

// A chain with children, a bus with an effect and a send aimed at it go through the instrument's
// document and come back whole: the second instance writes the same text and the send finds its bus.
TEST(RoutingState, ChainsBusesAndSendsSurviveTheInstrumentDocument)
{
    Vuvazi::setUiThread();
    RoutingTest::Routing source;
    // An instance that never read a state sends a placeholder: start from an empty kit.
    ASSERT_TRUE(source.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    auto* chain = source.addEffect<ParallelEffectChain>("@ParallelChain", "Chain");
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->addEffect("@TestScale", "ChainA"), nullptr);
    ASSERT_NE(chain->addEffect("@TestScale", "ChainB"), nullptr);
    auto* bus = source.addEffect<EffectsBus>("@FxBus", "Bus1");
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(bus->addEffect("@TestScale", "BusFx"), nullptr);
    auto* send = source.addEffect<BusSendEffect>("@BusSend", "Send");
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->readRoutingState(RoutingTest::parseObject(R"({"bus": "Bus1"})")));
    chain->setParameter(4, 0.25f);

    const std::string written = source.setup.instrument->getState(false);
    for (const char* member : {"\"ChainA\"", "\"ChainB\"", "\"BusFx\"", "\"bus\":\"Bus1\""})
        EXPECT_NE(written.find(member), std::string::npos) << member;

    RoutingTest::Routing copy;
    ASSERT_TRUE(copy.setup.instrument->setState(written));
    EXPECT_EQ(copy.setup.instrument->getState(false), written);
    EXPECT_EQ(uidsOf(copy.setup.instrument->effects), (std::vector<std::string>{"Chain", "Bus1", "Send"}));
    auto* readChain = dynamic_cast<ParallelEffectChain*>(copy.setup.instrument->findModule("Chain"));
    ASSERT_NE(readChain, nullptr);
    EXPECT_EQ(uidsOf(readChain->effects), (std::vector<std::string>{"ChainA", "ChainB"}));
    EXPECT_FLOAT_EQ(readChain->getParameter(4), 0.25f);
    auto* readSend = dynamic_cast<BusSendEffect*>(copy.setup.instrument->findModule("Send"));
    ASSERT_NE(readSend, nullptr);
    EXPECT_EQ(readSend->getTargetBus(), copy.setup.instrument->findModule("Bus1"));
}
