// The effects that reach into their patch, each in a patch with content and a stream manager: one
// 512-frame stereo block at 48 kHz as a share of one core (this thread's CPU time over the block's
// duration), with the transport running.
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/patch/effects/AudioInput.h"
#include "dsp/patch/effects/AudioRecorder.h"
#include "dsp/patch/effects/ConvolutionLeslie.h"
#include "dsp/patch/effects/Metronome.h"
#include "dsp/patch/effects/TuningReference.h"
#include "tests/dsp/patch/effects/PatchEffectsRig.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Duzar::Ruzave;
using PatchEffectTests::PatchEffectRig;

namespace
{
constexpr int frames = EffectBench::blockFrames;

/** A rig for type in a private folder that holds the rotary's responses (count × length). */
std::unique_ptr<PatchEffectRig> makeRig(const char* type, int32_t responseLength = 1024,
                                        int32_t responseCount = 4)
{
    const auto folder = std::filesystem::temp_directory_path() / ("plume-bench-" + std::to_string(getpid()));
    std::vector<float> responses(size_t(responseLength) * size_t(responseCount));
    for (size_t i = 0; i < responses.size(); ++i)
        responses[i] = float((i * 7919) % 2001) * 1e-4f - 0.1f;
    PatchEffectTests::writeResponseFile(folder / "tonewheels/leslie760.wav", responses, responseLength);
    std::unique_ptr<PatchEffectRig> rig;
    {
        PatchEffectTests::WorkingFolder here(folder);
        rig = std::make_unique<PatchEffectRig>(type, EffectBench::sampleRate, frames);
    }
    std::filesystem::remove_all(folder);
    return rig;
}

/** Measures the rig's part after setup, the transport moving by a block each time. */
void measure(benchmark::State& state, PatchEffectRig& rig, const std::function<void(vqDSP&)>& setup)
{
    vqDSP& dsp = *rig.patch.getPartDsp(0);
    setup(dsp);
    const std::vector<float> inLeft = TestSupport::Dsp::noise(frames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(frames, 2, 0.5f);
    rig.setHostInput(0, inLeft);
    rig.setHostInput(1, inRight);
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* hostIn[2] = {rig.hostInputs[0].data(), rig.hostInputs[1].data()};
    float* hostOut[2] = {rig.hostOutputs[0].data(), rig.hostOutputs[1].data()};
    auto block = [&]
    {
        rig.streams.beginBlock(hostIn, hostOut, frames, 0);
        int64_t flags = 0;
        dsp.process(inputs, outputs, frames, &flags, 0);
        rig.streams.endBlock(hostIn, hostOut, frames, 0);
        rig.stream.info.advancePosition(frames);
    };
    for (int i = 0; i < 200; ++i)
        block();
    const double start = EffectBench::threadSeconds();
    for (auto _ : state)
    {
        // Generators add into what the outputs hold: keep that bounded.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        block();
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = EffectBench::threadSeconds() - start;
    const double audio = double(state.iterations()) * frames / EffectBench::sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void BM_ConvolutionLeslie(benchmark::State& state)
{
    auto rig = makeRig("ConvolutionLeslie", int32_t(state.range(0)));
    measure(state, *rig, [](vqDSP&) {});
}
BENCHMARK(BM_ConvolutionLeslie)->Arg(1024)->Arg(256);

void BM_Metronome(benchmark::State& state)
{
    auto rig = makeRig("Metronome");
    measure(state, *rig, [](vqDSP& d) { d.setParameter(Metronome::onParameter, 1.0f); });
}
BENCHMARK(BM_Metronome);

void BM_TuningReference(benchmark::State& state)
{
    auto rig = makeRig("TuningReference");
    // Arg 1: a note high enough for the sine blend.
    const float note = state.range(0) != 0 ? 81.0f / 127.0f : 0.5433f;
    measure(state, *rig,
            [note](vqDSP& d)
            {
                d.setParameter(TuningReference::noteParameter, note);
                d.setParameter(TuningReference::onParameter, 1.0f);
            });
}
BENCHMARK(BM_TuningReference)->Arg(0)->Arg(1);

void BM_AudioInput(benchmark::State& state)
{
    auto rig = makeRig("AudioInput");
    measure(state, *rig, [](vqDSP&) {});
}
BENCHMARK(BM_AudioInput);

void BM_AudioRecorder(benchmark::State& state)
{
    auto rig = makeRig("AudioRecorder");
    // Arg 0 records; arg 1 plays the loop of the bars recorded while it settled.
    const float mode = state.range(0) != 0 ? 1.0f : 0.0f;
    measure(state, *rig,
            [mode](vqDSP& d)
            {
                d.setParameter(AudioRecorder::barsParameter, 0.0f);
                d.setParameter(AudioRecorder::modeParameter, mode);
            });
}
BENCHMARK(BM_AudioRecorder)->Arg(0)->Arg(1);
} // namespace
