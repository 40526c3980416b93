// The shape a sample shows waveform displays: each point holds the extremes, over every channel,
// of its stretch of frames (held against a plain model of the stretches), read through the
// display's peak modes; the sampler offers one per note from the kit it plays, its providers
// follow a new kit when its data version moves, and they outlive the sampler safely.
#include "SamplerRig.h"

#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleOverview.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using Reru::InMemorySampleData;
using Reru::SampleOverview;
using Reru::SampleOverviewProvider;
using Reru::Sampler::Engine;
using SamplerTest::Rig;

namespace
{
constexpr int points = SampleOverview::numPoints;
using Channels = std::vector<std::vector<float>>;

Channels noise(int channels, std::int64_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Channels out(static_cast<std::size_t>(channels));
    for (auto& channel : out)
        for (std::int64_t i = 0; i < frames; ++i)
            channel.push_back(value(random));
    return out;
}

std::shared_ptr<InMemorySampleData> dataOf(const Channels& channels, bool planar)
{
    std::vector<float> interleaved;
    for (std::size_t frame = 0; frame < channels[0].size(); ++frame)
        for (const auto& channel : channels)
            interleaved.push_back(channel[frame]);
    auto data =
        std::make_shared<InMemorySampleData>(static_cast<int>(channels.size()), std::move(interleaved));
    data->setDeinterleaved(planar);
    return data;
}

/** The model of point p over the first frames: the frames from frames * p / points (rounded
    down) up to the next point's first, at least one, over every channel; NaNs left out. */
std::pair<float, float> modelPoint(const Channels& channels, std::int64_t frames, int p)
{
    const double first = std::floor(static_cast<double>(frames) * p / points);
    const double end = std::max(std::floor(static_cast<double>(frames) * (p + 1) / points), first + 1.0);
    double low = 0.0;
    double high = 0.0;
    bool any = false;
    for (const auto& channel : channels)
        for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i)
        {
            if (std::isnan(channel[i])) continue;
            low = any ? std::min<double>(low, channel[i]) : channel[i];
            high = any ? std::max<double>(high, channel[i]) : channel[i];
            any = true;
        }
    return {static_cast<float>(low), static_cast<float>(high)};
}
} // namespace

TEST(SampleOverview, EachPointHoldsTheExtremesOfItsStretchOverEveryChannel)
{
    struct Case
    {
        const char* what;
        int channels;
        std::int64_t frames;
        bool planar;
        /** Frames the overview is asked for (a streamed sample's head); -1: all. */
        std::int64_t head;
    };
    const Case cases[] = {{"mono", 1, 48000, true, -1},
                          {"stereo, interleaved, not a multiple of the points", 2, 30001, false, -1},
                          {"stereo, planar", 2, 30001, true, -1},
                          {"shorter than the points: each takes the frame under it", 2, 100, true, -1},
                          {"the head of a longer sample", 2, 30000, true, 5000},
                          {"a head longer than the sample", 1, 3000, true, 1 << 20}};
    unsigned seed = 7;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Channels channels = noise(c.channels, c.frames, ++seed);
        const auto data = dataOf(channels, c.planar);
        const std::int64_t shown = c.head < 0 ? c.frames : std::min(c.head, c.frames);
        const auto overview = SampleOverview::build(*data, c.head < 0 ? c.frames : c.head);
        ASSERT_NE(overview, nullptr);
        for (int p = 0; p < points; ++p)
        {
            const auto [low, high] = modelPoint(channels, shown, p);
            ASSERT_EQ(overview->getLow(static_cast<std::size_t>(p)), low) << "point " << p;
            ASSERT_EQ(overview->getHigh(static_cast<std::size_t>(p)), high) << "point " << p;
        }
    }
}

TEST(SampleOverview, NansAreLeftOutAndNothingToShowGivesNone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2048 frames: two a point. Point 0 holds a NaN beside a value, point 1 only NaNs.
    Channels channels{std::vector<float>(2048, 0.25f)};
    channels[0][0] = nan;
    channels[0][2] = nan;
    channels[0][3] = nan;
    const auto overview = SampleOverview::build(*dataOf(channels, true), 2048);
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->getLow(0), 0.25f);
    EXPECT_EQ(overview->getHigh(0), 0.25f);
    EXPECT_EQ(overview->getLow(1), 0.0f);
    EXPECT_EQ(overview->getHigh(1), 0.0f);

    EXPECT_EQ(SampleOverview::build(*dataOf(channels, true), 0), nullptr);
    EXPECT_EQ(SampleOverview::build(InMemorySampleData(2, 0), 100), nullptr);
}

TEST(SampleOverview, TheDisplaysPeakSearchFindsTheSamplesExtremesOverAnySpanOfPoints)
{
    const Channels channels = noise(2, 96000, 3);
    SampleOverviewProvider provider(SampleOverview::build(*dataOf(channels, false), 96000));
    ASSERT_EQ(provider.size(), static_cast<std::uint64_t>(points));
    // What a display of 192 columns asks for: 16/3 points a column (and a few other spans).
    for (const float span : {1.0f, 16.0f / 3.0f, 40.0f})
        for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{333}, std::uint64_t{points - 8}})
        {
            SCOPED_TRACE(testing::Message() << "span " << span << ", start " << start);
            double low = 0.0;
            double high = 0.0;
            const auto count = static_cast<std::uint64_t>(span);
            for (std::uint64_t p = start; p < std::min<std::uint64_t>(start + count, points); ++p)
            {
                const double first = std::floor(96000.0 * static_cast<double>(p) / points);
                const double end = std::floor(96000.0 * static_cast<double>(p + 1) / points);
                for (const auto& channel : channels)
                    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i)
                    {
                        low = std::min<double>(low, channel[i]);
                        high = std::max<double>(high, channel[i]);
                    }
            }
            provider.setPeakMode(Vuvazi::SampleProvider::positivePeaks);
            EXPECT_EQ(provider.getPeak(start, span), static_cast<float>(high));
            provider.setPeakMode(Vuvazi::SampleProvider::negativePeaks);
            EXPECT_EQ(provider.getPeak(start, span), static_cast<float>(low));
            provider.setPeakMode(Vuvazi::SampleProvider::peaksOfEitherSign);
            EXPECT_EQ(provider.getPeak(start, span), static_cast<float>(-low > high ? low : high));
        }
    // Without an overview: flat.
    SampleOverviewProvider empty(nullptr);
    EXPECT_EQ(empty.size(), static_cast<std::uint64_t>(points));
    EXPECT_EQ(empty.getPeak(0, 100.0f), 0.0f);
}

TEST(SampleOverview, TheSamplerOffersTheSampleOfEachKeyAndItsProvidersFollowANewKit)
{
    auto rig = std::make_unique<Rig>();
    Engine* sampler = rig->addSampler();
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded);
    EXPECT_EQ(sampler->getNumWaveforms(), 128);

    // Each drum's key shows its loudest layer's first round-robin sample, as it loaded.
    const auto valuesOf = [](Vuvazi::SampleProvider& provider)
    {
        std::vector<float> values;
        for (const int mode : {0, 1})
        {
            provider.setPeakMode(mode);
            for (std::uint64_t i = 0; i < provider.size(); ++i)
                values.push_back(provider.getValue(i));
        }
        return values;
    };
    const Reru::SampleKit* kit = sampler->getKit().get();
    for (const DemoKit::DrumSpec& drum : DemoKit::drums())
    {
        SCOPED_TRACE(drum.name);
        const int note = DemoKit::noteOf(drum.drum);
        EXPECT_EQ(sampler->getWaveformName(note), std::string(drum.name) + "_v3_rr1");
        const Reru::KitSample* sample = Engine::displayedSample(kit, note);
        ASSERT_NE(sample, nullptr);
        const auto overview = SampleOverview::build(*sample->data, sample->getHeadFrames());
        ASSERT_NE(overview, nullptr);
        auto provider = sampler->getWaveformProvider(note, 192, 1);
        ASSERT_NE(provider, nullptr);
        SampleOverviewProvider expected(overview);
        EXPECT_EQ(valuesOf(*provider), valuesOf(expected));
        float peak = 0.0f;
        for (const float v : valuesOf(*provider))
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f) << "the hit shows";
    }
    // Keys without a sample, and outside the keyboard: no name, a flat line.
    const std::vector<float> flat(2 * points, 0.0f);
    for (const int note : {60, -1, 128})
    {
        SCOPED_TRACE(note);
        EXPECT_EQ(sampler->getWaveformName(note), "");
        EXPECT_EQ(valuesOf(*sampler->getWaveformProvider(note, 192, 1)), flat);
    }

    // A display holds a provider; the kit goes and comes back: each time the version moves, the
    // provider shows what the kit now has for its key.
    const int snare = DemoKit::noteOf(DemoKit::Drum::snare);
    auto held = sampler->getWaveformProvider(snare, 192, 1);
    const std::vector<float> snareValues = valuesOf(*held);
    ASSERT_NE(snareValues, flat);
    const int before = sampler->getDataVersion();
    ASSERT_EQ(sampler->loadMultisample(""), Engine::LoadResult::loaded);
    EXPECT_GT(sampler->getDataVersion(), before);
    EXPECT_EQ(valuesOf(*held), snareValues) << "unchanged until the display asks";
    EXPECT_TRUE(held->setVersion(sampler->getDataVersion()));
    EXPECT_EQ(valuesOf(*held), flat);
    EXPECT_EQ(sampler->getWaveformName(snare), "");
    ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded);
    EXPECT_TRUE(held->setVersion(sampler->getDataVersion()));
    EXPECT_EQ(valuesOf(*held), snareValues);

    // The provider outlives the sampler: it still reads, and a version change empties it.
    rig.reset();
    EXPECT_EQ(valuesOf(*held), snareValues);
    EXPECT_TRUE(held->setVersion(before + 1000));
    EXPECT_EQ(valuesOf(*held), flat);
}

TEST(SampleOverview, AudioSharedByKitsHasOneOverviewAndNewAudioItsOwn)
{
    const Channels first = noise(2, 30000, 21);
    std::shared_ptr<const InMemorySampleData> data = dataOf(first, true);
    const auto once = SampleOverview::shared(data, 30000);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(SampleOverview::shared(data, 30000), once) << "a second kit on the same audio";
    EXPECT_EQ(SampleOverview::shared(data, 1 << 20), once) << "a head past the end shows the whole sample";
    const auto head = SampleOverview::shared(data, 5000);
    EXPECT_NE(head, once);
    const auto built = SampleOverview::build(*data, 30000);
    for (int p = 0; p < points; ++p)
    {
        ASSERT_EQ(once->getLow(static_cast<std::size_t>(p)), built->getLow(static_cast<std::size_t>(p)));
        ASSERT_EQ(once->getHigh(static_cast<std::size_t>(p)), built->getHigh(static_cast<std::size_t>(p)));
    }

    // Once the audio has gone, audio decoded anew (often at the same address) is shown as it is.
    for (unsigned seed = 30; seed < 34; ++seed)
    {
        SCOPED_TRACE(seed);
        data.reset();
        const Channels next = noise(2, 30000, seed);
        data = dataOf(next, true);
        const auto overview = SampleOverview::shared(data, 30000);
        ASSERT_NE(overview, nullptr);
        const auto [low, high] = modelPoint(next, 30000, 17);
        EXPECT_EQ(overview->getLow(17), low);
        EXPECT_EQ(overview->getHigh(17), high);
    }
    EXPECT_EQ(SampleOverview::shared(nullptr, 100), nullptr);
}

// Long stretches with NaNs scattered through them, both layouts: the NaNs never win, wherever
// they fall in a stretch.
TEST(SampleOverview, NansInsideLongStretchesAreLeftOut)
{
    for (const bool planar : {false, true})
    {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        constexpr std::int64_t frames = points * 37 + 5;
        Channels channels = noise(2, frames, 86);
        for (std::int64_t i = 0; i < frames; i += 13)
            channels[static_cast<std::size_t>(i % 2)][static_cast<std::size_t>(i)] =
                std::numeric_limits<float>::quiet_NaN();
        const auto overview = SampleOverview::build(*dataOf(channels, planar), frames);
        ASSERT_NE(overview, nullptr);
        for (int p = 0; p < points; ++p)
        {
            const auto [low, high] = modelPoint(channels, frames, p);
            ASSERT_EQ(overview->getLow(static_cast<std::size_t>(p)), low) << "point " << p;
            ASSERT_EQ(overview->getHigh(static_cast<std::size_t>(p)), high) << "point " << p;
        }
    }
}
