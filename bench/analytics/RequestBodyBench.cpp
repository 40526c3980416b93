/*
 * Times the building of the request body for one analytics event, once with the large platform
 * description and once with a bare session event. Facts, session info and event are prepared
 * before the timed loop, so the figures cover makeRequestBody and the release of its result alone.
 */
#include "analytics/EventSender.h"
#include "analytics/PlatformInfo.h"

#include <benchmark/benchmark.h>

namespace
{
// Fixed values instead of the running machine's own, so the body has the same content wherever the
// benchmark runs.
Analytics::PlatformFacts benchFacts()
{
    Analytics::PlatformFacts facts;
    facts.osName = "Linux";
    facts.osVersion = {6, 1, 0, 0};
    facts.machine = "x86_64";
    facts.hostName = "Unknown";
    facts.displays = {{0, 0, 1920, 1080, 1.0, 96.0}, {1920, 0, 2560, 1440, 2.0, 192.0}};
    facts.language = "en-GB";
    facts.timeZone = "UTC";
    facts.logicalCpus = 8;
    facts.physicalCpus = 4;
    facts.cpuSpeedMHz = 3200;
    facts.cpuVendor = "GenuineIntel";
    facts.cpuModel = "Bench CPU";
    facts.memoryMB = 16384;
    return facts;
}

// The largest body the client sends: the platform description at start-up.
void PlatformInfoBody(benchmark::State& state)
{
    auto facts = benchFacts();
    auto info = Analytics::makeSessionInfo(facts, "Plume Darur", "1.1.5", "plume-darur", 3);
    auto event = Analytics::makePlatformInfoEvent(facts);
    for (auto _ : state)
    {
        auto body = Analytics::PostHog::makeRequestBody(info, "key", "4f1c2d9e-0b7a-4c55-9e2f-6a1d3b8c7e10",
                                                        "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", event, 250);
        // Keeps the compiler from dropping the body as unused.
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(PlatformInfoBody);

// The small counterpart: the event carries no properties of its own, so comparing it with
// PlatformInfoBody shows what the properties cost.
void SessionStartedBody(benchmark::State& state)
{
    auto info = Analytics::makeSessionInfo(benchFacts(), "Plume Darur", "1.1.5", "plume-darur", 3);
    Analytics::Event event("session.started");
    for (auto _ : state)
    {
        auto body = Analytics::PostHog::makeRequestBody(info, "key", "4f1c2d9e-0b7a-4c55-9e2f-6a1d3b8c7e10",
                                                        "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", event, 0);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(SessionStartedBody);
} // namespace
