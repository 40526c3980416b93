// A preset whose many samplers each name a kit that is not there says so once, with the count of
// the others, whether the kits load at once or in the background.
#include "SamplerRig.h"

#include "framework/shell/ContentAlertScope.h"
#include "framework/threads/Executionner.h"
#include "sampler/SampleLoaderThread.h"

#include <gtest/gtest.h>

#include <string>

using Reru::Sampler::Engine;
using SamplerTest::Rig;

// Runs one scenario under two instrument descriptions: a thousand failing loads inside one
// ContentAlertScope, then a single failing load inside a second one. Without background loading
// the failure comes back from loadMultisample itself. With it, the alerts show up after the loader
// thread has gone idle and the hub's idle has fired, long after the scope has closed, so the
// grouping must outlive the scope.
TEST(SamplerLoadAlerts, ManySamplersNamingMissingKitsGiveOneAlertAndOneCountPerLoad)
{
    // The started value is both the result loadMultisample must return and the switch for the wait
    // on the loader thread.
    struct Case
    {
        const char* name;
        const char* description;
        Engine::LoadResult started;
    };
    const Case cases[] = {
        {"loading at once", R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP"})",
         Engine::LoadResult::failed},
        {"loading in the background",
         R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP",
            "loadSamplesInBackground": true, "backgroundSampleLoaderQueueSize": 4096})",
         Engine::LoadResult::started},
    };
    constexpr int samplers = 1000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(SamplerTest::demoKitFolder(), c.description);
        std::vector<Engine*> engines;
        for (int i = 0; i < samplers; ++i)
            engines.push_back(rig.addSampler("s" + std::to_string(i)));
        // Drops whatever was collected while the samplers were added, so the counts below cover
        // the loads alone.
        rig.alerts.clear();
        {
            // The preset's load: every sampler asks for its kit inside it.
            const Vuvazi::ContentAlertScope load(rig.instrument->loadAlerts);
            for (int i = 0; i < samplers; ++i)
            {
                ASSERT_NE(engines[std::size_t(i)], nullptr);
                EXPECT_EQ(
                    engines[std::size_t(i)]->loadMultisample("kits/missing" + std::to_string(i) + ".velmm"),
                    c.started);
            }
        }
        if (c.started == Engine::LoadResult::started)
        {
            EXPECT_EQ(rig.alerts.count(), 0u) << "the loads are still under way";
            auto* loader = Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists();
            ASSERT_NE(loader, nullptr);
            // The order matters: the loader has to finish before idle fires, or idle could find
            // loads still unfinished and the alert count would vary from run to run.
            loader->waitUntilIdle();
            rig.hub.idle.fire();
        }
        const auto alerts = rig.alerts.alerts();
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_NE(alerts[0].text.find("The samples could not be loaded: "), std::string::npos)
            << alerts[0].text;
        // The first failure is the one shown in full. No other file name contains "missing0",
        // since missing10 or missing100 has another digit after the word.
        EXPECT_NE(alerts[0].text.find("missing0"), std::string::npos) << alerts[0].text;
        EXPECT_EQ(alerts[1].text, std::to_string(samplers - 1) +
                                      " more alerts like this one were not shown: " + alerts[0].text);

        // The next load starts afresh.
        rig.alerts.clear();
        {
            const Vuvazi::ContentAlertScope load(rig.instrument->loadAlerts);
            engines[0]->loadMultisample("kits/still-missing.velmm");
        }
        if (c.started == Engine::LoadResult::started)
        {
            Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists()->waitUntilIdle();
            rig.hub.idle.fire();
        }
        // A lone failure gives one alert and no count line, and nothing is left over from the
        // thousand before it.
        EXPECT_EQ(rig.alerts.count(), 1u);
    }
}
