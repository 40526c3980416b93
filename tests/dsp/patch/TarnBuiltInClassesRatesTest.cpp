// plume-libs: plume_dsp_synthengines
// Every effect row of the built-in class table, created by name, at the rates a host may run
// (8 kHz to 192 kHz) with its parameters swept: each parameter alone through a few values from 0
// to 1, every parameter at 0 and at 1, the two alternating patterns (a cut on one control and the
// top of its neighbour, where a shelf or a band is designed past what a low rate holds) and a few
// random settings. Noise, an impulse and silence go through after each setting: the output stays
// finite and bounded.
#include "tests/dsp/patch/BuiltInTableRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace BuiltInTable;

constexpr float sweptRates[] = {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f};
constexpr float sweptValues[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
/** +80 dB over a full-scale input: far above any gain a setting of these effects asks for. */
constexpr float bound = 1.0e4f;

/** FNV-1a over the name, mixed with the rate. */
uint32_t seedOf(const char* name, float rate)
{
    uint32_t h = 2166136261u;
    for (const char* c = name; *c != 0; ++c)
        h = (h ^ uint8_t(*c)) * 16777619u;
    return h ^ uint32_t(rate);
}

bool isEffect(const TarnBuiltInClass& row)
{
    return row.kind == kindEffect || row.kind == kindNoteEffect;
}

/** One effect under a patch of its own, fed a block of noise with an impulse, one of its tail and
    one of silence per setting. */
struct SweepRun
{
    SweepRun(float rate, const char* name) : host(rate)
    {
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, name, &host.patch, host.stream.get());
        dsp.reset(entry.dsp);
        if (dsp) dsp->prepare(host.stream.get());
    }

    /** The largest magnitude out of the three blocks; infinity when a sample was not finite. */
    float render()
    {
        float largest = 0.0f;
        for (int32_t b = 0; b < 3; ++b)
        {
            for (int32_t k = 0; k < bufferChannels; ++k)
                for (int32_t j = 0; j < block; ++j)
                    host.buffers[k][size_t(j)] =
                        b == 0 && k < 2 ? signalAt(j, k) + (j == 100 ? 1.0f : 0.0f) : 0.0f;
            host.beginBlock(b == 0 ? 0 : noiseFrames + impulseFrame + 1);
            int64_t flags = b == 2 ? vqDSP::flagInputSilent : 0;
            dsp->process(host.channels, host.channels, block, &flags, 0);
            host.endBlock();
            if ((flags & vqDSP::flagOutputSilent) != 0) continue;
            for (int32_t k = 0; k < TarnPatch::layoutChannels(flags); ++k)
                for (float s : host.buffers[k])
                    largest = std::isfinite(s) ? std::max(largest, std::fabs(s)) : INFINITY;
        }
        return largest;
    }

    Host host;
    std::unique_ptr<vqDSP> dsp;
};

TEST(TarnBuiltInClassesRates, EveryEffectRowStaysFiniteAndBoundedAtEveryRateWithItsParametersSwept)
{
    std::uniform_int_distribution<int> pick(0, int(std::size(sweptValues)) - 1);
    for (const float rate : sweptRates)
        for (const TarnBuiltInClass& row : tarnBuiltInClasses())
        {
            if (!isEffect(row)) continue;
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(int(rate)) + " Hz");
            SweepRun run(rate, row.name);
            ASSERT_NE(run.dsp, nullptr);
            // Random settings of a row's own: the same whichever other rows run before it.
            std::mt19937 random(seedOf(row.name, rate));
            vqDSP& dsp = *run.dsp;
            const int64_t count = dsp.getParameterCount(0);
            std::vector<float> defaults(size_t(std::max<int64_t>(count, 0)));
            for (int64_t i = 0; i < count; ++i)
                defaults[size_t(i)] = dsp.getParameter(i);
            auto check = [&](const std::string& setting)
            {
                const float largest = run.render();
                EXPECT_LE(largest, bound) << setting;
            };

            for (int64_t i = 0; i < count; ++i)
            {
                for (const float v : sweptValues)
                {
                    dsp.setParameter(i, v);
                    check("parameter " + std::to_string(i) + " at " + std::to_string(v));
                }
                dsp.setParameter(i, defaults[size_t(i)]);
            }
            auto setAll = [&](auto value)
            {
                for (int64_t i = 0; i < count; ++i)
                    dsp.setParameter(i, value(i));
            };
            setAll([](int64_t) { return 0.0f; });
            check("every parameter at 0");
            setAll([](int64_t) { return 1.0f; });
            check("every parameter at 1");
            setAll([](int64_t i) { return float(i % 2); });
            check("even parameters at 0, odd at 1");
            setAll([](int64_t i) { return float(1 - i % 2); });
            check("even parameters at 1, odd at 0");
            for (int n = 0; n < 6; ++n)
            {
                std::string values;
                for (int64_t i = 0; i < count; ++i)
                {
                    const float v = sweptValues[pick(random)];
                    dsp.setParameter(i, v);
                    values += std::to_string(v).substr(0, 4) + " ";
                }
                check("random setting " + values);
            }
            // A restart at a setting that was reached while running.
            dsp.prepare(run.host.stream.get());
            check("prepared again");
        }
}
} // namespace
