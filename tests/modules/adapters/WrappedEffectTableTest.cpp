// plume-libs: plume_allocation_counter
// Every wrapped library effect by its key, one row each, in the instrument's effect rack at
// 48 kHz with a tempo of 120 and a playing transport: its record, its parameters, one second of
// white noise, its latency, its state, and the extremes of every parameter. A row whose effect
// class is not in the library yet must make nothing by its key, and is skipped with the reason.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "engine/modules/PluginFactory.h"
#include "modules/adapters/AdapterModules.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cctype>
#include <string>

namespace
{
using AdapterTest::WrappedRow;

class WrappedEffect : public ::testing::TestWithParam<WrappedRow>
{
protected:
    void SetUp() override
    {
        Reru::registerAdapterModules();
        AdapterTest::playAt120(setup.engine.hub);
    }

    Reru::ReruTarnEffectBase* add(const std::string& uid)
    {
        return dynamic_cast<Reru::ReruTarnEffectBase*>(
            setup.engine.instrument->addEffect(GetParam().key, uid));
    }

    AdapterTest::AdapterSetup setup;
    AdapterTest::NoiseRenderer noise;
};

TEST_P(WrappedEffect, WorksInTheInstrumentsRack)
{
    const WrappedRow& row = GetParam();
    if (row.missing != nullptr)
    {
        EXPECT_EQ(::getEffectFactory().createPlugin(row.key, setup.engine.instrument.get(), ""), nullptr);
        GTEST_SKIP() << row.missing;
    }
    Reru::ReruTarnEffectBase* module = add("fx");
    ASSERT_NE(module, nullptr);

    const Reru::ReruPluginInfo& info = module->getPluginInfo();
    EXPECT_STREQ(info.key, row.key);
    EXPECT_STREQ(info.displayName, row.displayName);
    EXPECT_STREQ(info.category, "Tarn");
    EXPECT_EQ(info.flags, row.flags);
    EXPECT_EQ(module->getPluginName(), row.displayName);
    EXPECT_EQ(module->getProcessingLevel(), 1);
    EXPECT_EQ(module->getStreamInfo().sampleRate, 48000.0);

    // Every one of the effect's values is a module parameter, visible to the effect or not.
    Duzar::Ruzave::vqDSP& effect = module->getWrappedEffect();
    ASSERT_EQ(module->getNumParameters(), row.parameters);
    EXPECT_EQ(effect.getParameterCount(1), row.parameters - 5);
    for (std::int32_t index = 5; index < row.parameters; ++index)
    {
        const Duzar::Ruzave::vqParameterDescriptor* descriptor = effect.getParameterDescriptor(index - 5);
        ASSERT_NE(descriptor, nullptr) << index;
        ASSERT_NE(descriptor->name, nullptr) << index;
        EXPECT_EQ(module->getParameterName(index), descriptor->name) << index;
    }
    EXPECT_EQ(module->getLatency(), row.latency);

    // One second of noise at -6 dBFS; what the effect sets up on its first blocks is left out.
    noise.render(*module, setup.engine.hub, 4);
    const long before = TestSupport::allocationCountOnThisThread();
    noise.render(*module, setup.engine.hub, AdapterTest::NoiseRenderer::blocksPerSecond - 4);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    EXPECT_EQ(noise.nonFinite, 0);
    EXPECT_EQ(noise.beyondLimit, 0) << "largest " << noise.largest;

    // A transport stop clears the effect without allocating.
    module->getTarnSettings().clearOnTransportStop = true;
    const long beforeClear = TestSupport::allocationCountOnThisThread();
    setup.engine.instrument->onTransportStopped();
    noise.render(*module, setup.engine.hub, 2);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - beforeClear, 0);
}

TEST_P(WrappedEffect, TheExtremesOfEveryParameterKeepTheOutputFinite)
{
    const WrappedRow& row = GetParam();
    if (row.missing != nullptr) GTEST_SKIP() << row.missing;
    Reru::ReruTarnEffectBase* module = add("fx");
    ASSERT_NE(module, nullptr);
    noise.render(*module, setup.engine.hub, 8);
    for (const float value : {0.0f, 1.0f})
    {
        SCOPED_TRACE(value);
        for (std::int32_t index = 5; index < module->getNumParameters(); ++index)
            module->setParameter(index, value);
        noise.nonFinite = 0;
        noise.render(*module, setup.engine.hub, 96);
        EXPECT_EQ(noise.nonFinite, 0);
    }
}

TEST_P(WrappedEffect, ItsStateReadByASecondModuleGivesTheSameValuesAndSettings)
{
    const WrappedRow& row = GetParam();
    if (row.missing != nullptr) GTEST_SKIP() << row.missing;
    Reru::ReruTarnEffectBase* module = add("fx");
    Reru::ReruTarnEffectBase* copy = add("copy");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(copy, nullptr);
    for (std::int32_t index = 3; index < module->getNumParameters(); ++index)
        module->setParameter(index, static_cast<float>((index * 37) % 101) / 100.0f);
    module->getTarnSettings().clearOnTransportStop = true;

    picojson::object program;
    module->getProgramState(program, true);
    picojson::value state(program);
    ASSERT_TRUE(copy->setProgramState(state, true));
    for (std::int32_t index = 0; index < module->getNumParameters(); ++index)
        EXPECT_FLOAT_EQ(copy->getParameter(index), module->getParameter(index)) << index;
    EXPECT_TRUE(copy->getTarnSettings().clearOnTransportStop);
    EXPECT_FALSE(copy->getTarnSettings().clearOnTransportStart);
}

std::string rowName(const ::testing::TestParamInfo<WrappedRow>& info)
{
    std::string name;
    for (const char* c = info.param.key; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, WrappedEffect, ::testing::ValuesIn(AdapterTest::wrappedRows), rowName);
} // namespace
