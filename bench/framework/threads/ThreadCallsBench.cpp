#include "framework/midi/MidiEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/PostedCall.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void countCall(void* userData, void*)
{
    ++*static_cast<int*>(userData);
}

// One call pushed and drained through the ring, the way the message thread hands work to the audio
// thread; reported per call.
void BM_CallRingPushAndPop(benchmark::State& state)
{
    Vuvazi::AudioCallsQueue ring;
    int ran = 0;
    for (auto _ : state)
    {
        ring.push(countCall, &ran, nullptr);
        ring.drain();
    }
    benchmark::DoNotOptimize(ran);
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallRingPushAndPop);

// A module's reusable call posted from a thread other than the message thread (the audio thread):
// 1024 records posted in turn, the ring drained between rounds outside the timing; reported per
// post. The post neither allocates nor waits.
void BM_PostRecordFromTheAudioThread(benchmark::State& state)
{
    constexpr std::size_t count = 1024;
    Vuvazi::UiRunnableQueue queue{2 * count};
    std::vector<Vuvazi::PostedCall::Owner> records;
    int ran = 0;
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(Vuvazi::PostedCall::create([&ran] { ++ran; }));
    std::size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Vuvazi::UiRunnableQueue::postLambda(&queue, *records[next], false));
        if (++next == count)
        {
            next = 0;
            state.PauseTiming();
            queue.dispatch();
            state.ResumeTiming();
        }
    }
    queue.dispatch();
    benchmark::DoNotOptimize(ran);
    state.counters["per_post"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PostRecordFromTheAudioThread);

// The same post folded into one already waiting (a parameter automated faster than the message
// thread drains).
void BM_PostRecordAlreadyWaiting(benchmark::State& state)
{
    Vuvazi::UiRunnableQueue queue{16};
    auto record = Vuvazi::PostedCall::create([] {});
    for (auto _ : state)
        benchmark::DoNotOptimize(Vuvazi::UiRunnableQueue::postLambda(&queue, *record, false));
    queue.dispatch();
}
BENCHMARK(BM_PostRecordAlreadyWaiting);

// 64 events in three sources (host, editor, host out) merged into one block; reported per event.
void BM_MergeMidiEventsFromThreeSources(benchmark::State& state)
{
    constexpr int perSource[3] = {32, 20, 12};
    std::vector<VstMidiEvent> records[3];
    std::vector<VstEvent*> pointers[3];
    Vuvazi::MidiEventsAggregator aggregator(3);
    for (int s = 0; s < 3; ++s)
    {
        records[s].resize(perSource[s]);
        for (int i = 0; i < perSource[s]; ++i)
        {
            Vuvazi::initVstMidiEvent(records[s][i], 0x90, static_cast<std::uint8_t>(i), 100, 0,
                                     (i * 512) / perSource[s]);
            pointers[s].push_back(reinterpret_cast<VstEvent*>(&records[s][i]));
        }
        aggregator.getSource(s).setEvents(pointers[s].data(), perSource[s]);
    }
    int merged = 0;
    for (auto _ : state)
    {
        aggregator.rewind();
        while (VstEvent* event = aggregator.nextEvent())
        {
            benchmark::DoNotOptimize(event);
            ++merged;
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        static_cast<double>(merged), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeMidiEventsFromThreeSources);
} // namespace
