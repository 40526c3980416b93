// The waveform display's costs for 10 s of stereo at 48 kHz on a 1000-pixel canvas: rebuilding
// the cached image, a repaint from the cache, and the peak search per sample.
#include "framework/SampleChannelProvider.h"
#include "framework/SampleDisplayAdapter.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/controls/CurveDisplayers.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// 10 s at 48,000 frames a second. A frame holds one value per channel, so the stereo source holds
// 960,000 values.
constexpr std::uint64_t frames = 480000;

/** Interleaved stereo: two sines. */
class StereoSource : public Vuvazi::SampleProvider
{
public:
    StereoSource() : values(frames * 2)
    {
        for (std::uint64_t i = 0; i < frames; ++i)
        {
            values[2 * i] = static_cast<float>(std::sin(i * 0.01));
            values[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.003));
        }
    }
    // Counts single values over both channels, not frames: 960,000 here.
    std::uint64_t size() override { return values.size(); }
    float getValue(std::uint64_t index) override { return index < values.size() ? values[index] : 0.0f; }
    int getNumChannels() override { return 2; }
    // The pointer stays good for the source's lifetime, as the vector gets its full length in the
    // constructor and is not resized afterwards.
    const float* getContiguousValues() override { return values.data(); }
    std::vector<float> values;
};

using Displayer = Vuvazi::SampleDisplayer<Vuvazi::CustomClassName>;

/** A 1000 x 200 displayer of the stereo source through the channel view and the adapter. */
struct Setup
{
    Setup()
    {
        // The properties are one set for the whole process, so what an earlier benchmark left
        // there is dropped before this one's are merged. The displayer is made only after the
        // merge, with its size and colours already in place.
        Vuvazi::GuiProperties::get().clear();
        Vuvazi::PropertiesLoader loader;
        loader.load("CustomClass.size = 1000,200\nCustomClass.curveColor = #40C0FF\n"
                    "CustomClass.fillColor = #204060\nCustomClass.backgroundColor = #101820\n");
        Vuvazi::GuiProperties::get().mergeLoader(loader);
        displayer = std::make_unique<Displayer>();
        // The displayer reads through a chain of plain pointers: adapter, channel view, source.
        // All of them are members of this struct, so they live as long as the displayer does.
        channels.source = &source;
        channels.channelCount = 2;
        adapter.source = &channels;
        adapter.numPoints = 1000;
        // 480000 / 1000 gives 480 frames for each point, and 1000 points give one for each pixel
        // of the width.
        adapter.samplesPerPoint = static_cast<float>(frames) / 1000.0f;
        displayer->provider = &adapter;
        target = Platform::COffscreenContext::create(nullptr, 1000, 200);
    }
    ~Setup()
    {
        // The displayer goes first, while the properties it was made under and the adapter it
        // points to still exist.
        displayer.reset();
        Vuvazi::GuiProperties::get().clear();
    }
    StereoSource source;
    Vuvazi::SampleChannelProvider channels;
    Vuvazi::SampleDisplayAdapter adapter;
    std::unique_ptr<Displayer> displayer;
    Platform::SharedPointer<Platform::COffscreenContext> target;
};

void WaveformRebuildOfTheCachedImage(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        // Without this, a pass could reuse the image built by the pass before, and the figure
        // would no longer be that of a rebuild.
        setup.displayer->invalidate();
        setup.displayer->draw(nullptr);
        benchmark::DoNotOptimize(setup.displayer->getCachedImage());
    }
}
BENCHMARK(WaveformRebuildOfTheCachedImage)->Unit(benchmark::kMillisecond);

void WaveformRepaintFromTheCache(benchmark::State& state)
{
    Setup setup;
    // Fills the cache outside the timed loop, so that the first timed pass costs no more than the
    // others.
    setup.displayer->draw(setup.target.get());
    for (auto _ : state)
    {
        setup.target->beginDraw();
        setup.displayer->draw(setup.target.get());
        setup.target->endDraw();
    }
}
BENCHMARK(WaveformRepaintFromTheCache)->Unit(benchmark::kMicrosecond);

void WaveformPeakPerSample(benchmark::State& state)
{
    StereoSource source;
    Vuvazi::SampleChannelProvider channel;
    channel.source = &source;
    channel.channelCount = 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(channel.getPeak(0, static_cast<float>(frames)));
    // Counts one item per frame, so the report gives a rate as well as a time: a pass of 1 ms
    // would show as 480 million items per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(WaveformPeakPerSample)->Unit(benchmark::kMillisecond);
} // namespace
