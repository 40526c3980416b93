// plume-libs: plume_allocation_counter
// The audio input and the recorder, created by name in a patch with a stream manager: the live
// input's level, DC blocker and meter; the recorder's ring, bar-synchronised freeze, loop
// playback and export.
#include "dsp/patch/content/AudioFileRead.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/effects/AudioInput.h"
#include "dsp/patch/effects/AudioRecorder.h"
#include "dsp/patch/io/TarnFile.h"
#include "tests/dsp/patch/effects/PatchEffectsRig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using PatchEffectTests::PatchEffectRig;

namespace
{
// Reads the meter as a host would, through the property. Without data it returns −100, far outside
// the 0 … 1 range the tests compare with, so the caller's check fails instead of a null pointer
// being read.
float meterOf(vqDSP* dsp)
{
    size_t size = 0;
    const void* data = dsp->getProperty(AudioInput::propertyMeter, &size);
    // EXPECT, not ASSERT: gtest's fatal checks return without a value and do not compile in a
    // function that returns float.
    EXPECT_EQ(size, sizeof(float));
    return data != nullptr ? *static_cast<const float*>(data) : -100.0f;
}
} // namespace

TEST(AudioInput, AddsTheLiveInputWithoutDcAndMetersIt)
{
    PatchEffectRig rig("AudioInput", 48000.0f, 256);
    auto* input = rig.part<AudioInput>();
    ASSERT_NE(input, nullptr);

    // A DC step on the host input decays at 125/rate per sample; the patch's own signal adds.
    const double c = 125.0 / 48000.0;
    // Both host channels carry 0.5, but only the left buffer starts with 0.25 of patch signal. The
    // sums are 0.75 and 0.5, so a swapped channel or an overwritten buffer shows up in the
    // expected values.
    rig.setHostInput(0, std::vector<float>(256, 0.5f));
    rig.setHostInput(1, std::vector<float>(256, 0.5f));
    std::vector<float> left(256, 0.25f), right(256, 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
    rig.process(input, buffers, 256, &flags);
    for (size_t n : {0u, 10u, 100u, 255u})
    {
        // The exponent is n + 1 because the first output already has one decay step in it. With c
        // = 0.0026 the left channel goes from 0.748 at frame 0 to about 0.385 at frame 255.
        SCOPED_TRACE(n);
        // v = 0.5 + signal (+1e-8); the blocker's state starts at 1e-8.
        EXPECT_NEAR(left[n], 0.75 * std::pow(1.0 - c, double(n + 1)), 2e-6);
        EXPECT_NEAR(right[n], 0.5 * std::pow(1.0 - c, double(n + 1)), 2e-6);
    }
    EXPECT_EQ(flags, vqDSP::flagInputSilent); // signal above the floor clears output-silent
    // The peak is 0.5 and not 0.75: it measures the host input alone, before the patch's own
    // signal is added and before the DC blocker lowers it.
    EXPECT_FLOAT_EQ(input->getPeak(), 0.5f);

    // Meter: full scale reads 1, about −58 dB reads 0; a second read without a block agrees.
    struct Case
    {
        float peak;
        float meter;
    };
    // The meter is 1 + 0.15·ln(peak). A peak of 0.5 gives 1 − 0.104 = 0.896, and e^(−1/0.15) =
    // 0.00127 lands on 0. The loudest case runs first, so the second reads 0 only if the peak of 1
    // before it is not carried over.
    for (const Case& m :
         {Case{1.0f, 1.0f}, Case{std::exp(-1.0f / 0.15f), 0.0f}, Case{0.5f, 1.0f + 0.15f * std::log(0.5f)}})
    {
        SCOPED_TRACE(m.peak);
        rig.setHostInput(0, std::vector<float>(256, m.peak));
        // With the right channel at zero, the expected value holds only if the meter takes the
        // louder channel and not a mean of the two.
        rig.setHostInput(1, std::vector<float>(256, 0.0f));
        flags = 0;
        rig.process(input, buffers, 256, &flags);
        EXPECT_NEAR(meterOf(input), m.meter, 1e-5);
        // Reading the property uses up the peak and leaves −1 behind, which means no block since
        // the last read. The read after this one therefore has to come from the stored meter
        // value, as a logarithm of −1 would not be finite. The order of these three checks
        // matters.
        EXPECT_EQ(input->getPeak(), -1.0f);
        EXPECT_NEAR(meterOf(input), m.meter, 1e-5);
    }
}

TEST(AudioInput, LevelGlidesAndMissingInputsWriteNothing)
{
    {
        PatchEffectRig rig("AudioInput", 48000.0f, 256);
        auto* input = rig.part<AudioInput>();
        EXPECT_FLOAT_EQ(input->getGain(), 1.0f);
        rig.patch.setPartParameterByIndex(0, AudioInput::levelParameter, 1.0f); // +12 dB: gain 4
        // The target gain jumps to 4 as soon as the parameter is set; only the current gain,
        // checked after the blocks below, moves gradually.
        EXPECT_FLOAT_EQ(input->getGain(), 4.0f);
        std::vector<float> left(256), right(256);
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = 0;
        // Each block covers the same share of what is left: the ramp step times the block.
        const double share = double(input->getRampStep()) * 256.0;
        double expected = 1.0;
        for (int b = 0; b < 3; ++b)
        {
            rig.process(input, buffers, 256, &flags);
            // The distance to the target shrinks by the factor 1 − share per block, so after three
            // blocks the gain is 4 − 3·(1 − share)³. It nears 4 without passing it as long as
            // share stays below 1.
            expected += (4.0 - expected) * share;
            EXPECT_NEAR(input->getCurrentGain(), expected, 1e-4);
        }
    }
    {
        // No input channels: nothing written, the peak 0.
        PatchEffectRig rig("AudioInput", 48000.0f, 256, 120.0, 0);
        auto* input = rig.part<AudioInput>();
        std::vector<float> left(256, 0.3f), right(256, 0.3f);
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
        rig.process(input, buffers, 256, &flags);
        EXPECT_EQ(left, std::vector<float>(256, 0.3f));
        // A peak of 0 differs from the −1 left by a meter read: a block did run, it just had no
        // input to measure.
        EXPECT_EQ(input->getPeak(), 0.0f);
        EXPECT_EQ(flags, vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
    }
    {
        // Six live channels with signal mark the surround layout bits.
        PatchEffectRig rig("AudioInput", 48000.0f, 64, 120.0, 6);
        for (int c = 0; c < 6; ++c)
            rig.setHostInput(c, std::vector<float>(64, 0.1f));
        // Eight buffers for six live inputs: the two spare ones show that nothing is written past
        // the input layout.
        std::vector<std::vector<float>> data(8, std::vector<float>(64, 0.0f));
        std::vector<float*> buffers;
        for (auto& d : data)
            buffers.push_back(d.data());
        int64_t flags = 0;
        rig.process(rig.part<AudioInput>(), buffers.data(), 64, &flags);
        // All four bits under the mask must be set; the other flags are left out of the
        // comparison.
        EXPECT_EQ(flags & 0xF00000, 0xF00000);
        // Index 5 is the last live channel. Its first frame is 0.1 after one step of the DC
        // blocker, about 0.0997, hence the bound just below it.
        EXPECT_GT(data[5][0], 0.09f);
        EXPECT_EQ(data[6][0], 0.0f);
    }
}

namespace
{
/** Runs the recorder for frames samples in blocks of the rig's size with input[i] = f(frame). */
template <class F>
std::vector<float> runRecorder(PatchEffectRig& rig, AudioRecorder* recorder, int64_t frames, int64_t& frame,
                               F input)
{
    // The buffers are refilled for each block because the recorder writes its output over them.
    // The right channel is the negated left, so swapped channels show in the ring. frame is a
    // reference that moves on with the blocks, so successive calls continue one signal; only the
    // left output is returned. The last block is shorter when frames is no multiple of the block
    // size.
    const int32_t block = rig.stream.info.blockSize;
    std::vector<float> out;
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    for (int64_t done = 0; done < frames; done += block)
    {
        const int32_t n = int32_t(std::min<int64_t>(block, frames - done));
        for (int32_t i = 0; i < n; ++i)
        {
            left[size_t(i)] = input(frame + i);
            right[size_t(i)] = -input(frame + i);
        }
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = 0;
        rig.process(recorder, buffers, n, &flags);
        out.insert(out.end(), left.begin(), left.begin() + n);
        frame += n;
    }
    return out;
}

// A sawtooth that repeats after 100000 frames, longer than the 96000-frame bar used below. Within
// one loop no two frames share a value, so a playback shift of a single frame fails an exact
// comparison.
float ramp(int64_t frame)
{
    return float(frame % 100000) * 1e-5f;
}
} // namespace

TEST(AudioRecorder, RingAndLoopSizesFollowRateAndTempo)
{
    struct Case
    {
        float rate;
        double tempo;
        int32_t ringFloats;
        int32_t fourBarFrames;
    };
    // The ring holds rate · 32 floats, which is 16 s of stereo. Four bars at tempo 40 last 24 s
    // and would overrun it, while two bars take 12 s and fit.
    const Case cases[] = {
        {44100.0f, 120.0, 44100 * 32, 4 * 4 * 22050}, // 8 s fits
        {44100.0f, 40.0, 44100 * 32, 2 * 4 * 66150},  // 24 s does not: two bars
        {48000.0f, 120.0, 48000 * 32, 4 * 4 * 24000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tempo);
        PatchEffectRig rig("AudioRecorder", c.rate, 512, c.tempo);
        auto* recorder = rig.part<AudioRecorder>();
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(recorder->getRingSize(), c.ringFloats);
        rig.patch.setPartParameterByIndex(0, AudioRecorder::barsParameter, 1.0f);
        // The bar setting stays at 4 even where the loop falls back to two bars; only loopFrames
        // gives the length in use.
        EXPECT_EQ(recorder->getBars(), 4);
        EXPECT_EQ(recorder->loopFrames(), c.fourBarFrames);
    }
    // Before any tempo notice the bar is known from prepare: progress reads −1, not a division by 0.
    PatchEffectRig rig("AudioRecorder");
    size_t size = 0;
    const void* progress = rig.part<AudioRecorder>()->getProperty(AudioRecorder::propertyProgress, &size);
    ASSERT_EQ(size, sizeof(float));
    EXPECT_EQ(*static_cast<const float*>(progress), -1.0f);
    EXPECT_DOUBLE_EQ(rig.part<AudioRecorder>()->getSamplesPerBar(), 96000.0);
}

TEST(AudioRecorder, PauseWaitsForTheBarLineAndPlayLoopsTheLastBars)
{
    PatchEffectRig rig("AudioRecorder", 48000.0f, 512, 120.0); // a bar: 96000 samples
    auto* recorder = rig.part<AudioRecorder>();
    rig.patch.setPartParameterByIndex(0, AudioRecorder::barsParameter, 0.0f); // 1 bar
    rig.patch.setPartParameterByIndex(0, AudioRecorder::compensateVolume, 0.6f);
    // With the parameter at 0.6 samples are stored at 4 · 0.36 = 1.44 times their value and played
    // at 1/1.44. The gain applies to the ring alone, as the input passes through unchanged while
    // recording.
    const float recordGain = 4.0f * 0.6f * 0.6f;
    const float playbackGain = 1.0f / recordGain;
    int64_t frame = 0;
    // Recording passes the input through.
    const std::vector<float> through = runRecorder(rig, recorder, 150000, frame, ramp);
    EXPECT_EQ(through[149999], ramp(149999));

    // "Pause" in the middle of the second bar records on up to the bar line at 192000.
    rig.patch.setPartParameterByIndex(0, AudioRecorder::modeParameter, 0.5f);
    // Recording stands at frame 150000 here and runs to 210000, past the bar line. That line falls
    // 16 frames into the 83rd block of this call (82 · 512 = 41984 of the 42000 frames left), so
    // the freeze has to cut inside a block.
    runRecorder(rig, recorder, 60000, frame, ramp);
    EXPECT_TRUE(recorder->isFrozen());
    // The write position counts floats, not frames: left and right alternate, so frame n lies at
    // 2n and 2n + 1.
    EXPECT_EQ(recorder->getWritePos(), 2 * 192000);
    EXPECT_EQ(recorder->getRing()[2 * 191999], ramp(191999) * recordGain);
    EXPECT_EQ(recorder->getRing()[2 * 191999 + 1], -ramp(191999) * recordGain);

    // "Play": the last bar (96000 … 191999) in a loop, sample for sample, in place of the input.
    rig.patch.setPartParameterByIndex(0, AudioRecorder::modeParameter, 1.0f);
    // The constant input of 0.3 would show at once if it leaked into the playback. The loop starts
    // from its first frame straight away, although the transport is already 18000 frames into a
    // bar.
    const std::vector<float> played = runRecorder(rig, recorder, 200000, frame, [](int64_t) { return 0.3f; });
    for (int64_t i :
         {int64_t(0), int64_t(1), int64_t(95999), int64_t(96000), int64_t(150001), int64_t(199999)})
    {
        SCOPED_TRACE(i);
        // The comparison is exact, so the two gains must be applied one after the other in this
        // order; multiplying them together first could round differently. The indices 95999 and
        // 96000 lie on both sides of the loop's seam.
        EXPECT_EQ(played[size_t(i)], (ramp(96000 + i % 96000) * recordGain) * playbackGain);
    }
    size_t size = 0;
    const float progress =
        *static_cast<const float*>(recorder->getProperty(AudioRecorder::propertyProgress, &size));
    EXPECT_NEAR(progress, double(200000 % 96000) / 96000.0, 1e-4);

    // "Record" clears the recording at once and records again.
    rig.patch.setPartParameterByIndex(0, AudioRecorder::modeParameter, 0.0f);
    // No block runs between the mode change and this read, so the clearing happens in the
    // parameter call itself.
    EXPECT_EQ(recorder->getRing()[2 * 191999], 0.0f);
    const std::vector<float> again = runRecorder(rig, recorder, 512, frame, ramp);
    // frame has already moved on by the 512 samples of the call above, hence the step back to its
    // first input.
    EXPECT_EQ(again[0], ramp(frame - 512));
    EXPECT_FALSE(recorder->isPlaying());
    EXPECT_EQ(*static_cast<const float*>(recorder->getProperty(AudioRecorder::propertyProgress, &size)),
              -1.0f);
}

TEST(AudioRecorder, ExportWritesTheLoopWithItsTempo)
{
    TestSupport::TempFolder folder;
    PatchEffectRig rig("AudioRecorder", 48000.0f, 512, 120.0);
    auto* recorder = rig.part<AudioRecorder>();
    rig.patch.setPartParameterByIndex(0, AudioRecorder::barsParameter, 0.0f);
    int64_t frame = 0;
    runRecorder(rig, recorder, 100000, frame, [](int64_t f) { return 0.5f * std::sin(float(f) * 0.01f); });
    rig.patch.setPartParameterByIndex(0, AudioRecorder::modeParameter, 0.5f);
    // The second run carries the recording from 100000 over the bar line at 192000, where it
    // freezes. The exported bar, frames 96000 … 191999, thus holds 4000 frames of sine followed by
    // the ramp.
    runRecorder(rig, recorder, 100000, frame, ramp);
    ASSERT_TRUE(recorder->isFrozen());

    const std::string path = (folder.path() / "loop.wav").string();
    // The command takes its data as a non-const pointer, so the path is copied. The size passed
    // with it includes the terminating zero.
    std::string command = path;
    ASSERT_TRUE(
        recorder->handleCommand(AudioRecorder::commandSaveLoop, int64_t(command.size() + 1), command.data()));

    // Our reader: 24-bit stereo, one bar of frames, the tempo from the acid chunk.
    std::unique_ptr<TarnFile> file = openFile(path.c_str(), false);
    ASSERT_NE(file, nullptr);
    Sample sample(path.c_str(), nullptr, 0, nullptr);
    AudioReadRequest request;
    request.fileSize = file->getSize();
    char error[audioReadErrorCapacity] = {};
    ASSERT_EQ(readAudioFile(sample, *file, request, error), AudioReadResult::audio) << error;
    EXPECT_EQ(sample.bitDepth, 24);
    EXPECT_EQ(sample.channels, 2);
    EXPECT_EQ(sample.frames, 96000);
    EXPECT_FLOAT_EQ(sample.tempo, 120.0f);

    // And a reader that is not ours.
    if (access("/usr/bin/sndfile-info", X_OK) == 0)
    {
        const std::string report = (folder.path() / "info.txt").string();
        ASSERT_EQ(std::system(("/usr/bin/sndfile-info '" + path + "' > '" + report + "' 2>&1").c_str()), 0);
        std::ifstream in(report);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // These strings must match the tool's own column spacing to the character. The report is
        // printed on failure, so a changed layout can be told from a wrong file.
        EXPECT_NE(text.find("Channels    : 2"), std::string::npos) << text;
        EXPECT_NE(text.find("Frames      : 96000"), std::string::npos) << text;
        EXPECT_NE(text.find("Bit Width     : 24"), std::string::npos) << text;
        EXPECT_NE(text.find("acid"), std::string::npos) << text;
    }

    // A folder that does not take the file: false, and an older file there stays as it was.
    const auto locked = folder.path() / "locked";
    std::filesystem::create_directories(locked);
    {
        std::ofstream(locked / "loop.wav") << "older";
    }
    // Without write permission on the folder no entry can be added or replaced, yet the existing
    // file could still be opened for writing. So the older text survives only if the export does
    // not write straight into that file.
    std::filesystem::permissions(locked,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string lockedPath = (locked / "loop.wav").string();
    if (geteuid() != 0) // root writes anywhere
    {
        EXPECT_FALSE(recorder->handleCommand(AudioRecorder::commandSaveLoop, int64_t(lockedPath.size() + 1),
                                             lockedPath.data()));
    }
    // The permission has to come back before the temporary folder can be emptied. The check above
    // is an EXPECT, which does not return, so this line is reached even when it fails.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    std::string missing = (folder.path() / "no" / "such" / "folder.wav").string();
    EXPECT_FALSE(
        recorder->handleCommand(AudioRecorder::commandSaveLoop, int64_t(missing.size() + 1), missing.data()));
    if (geteuid() != 0)
    {
        std::ifstream in(locked / "loop.wav");
        std::string older;
        in >> older;
        EXPECT_EQ(older, "older");
    }
}

TEST(AudioRecorder, OverviewWidthAndRealTime)
{
    PatchEffectRig rig("AudioRecorder", 48000.0f, 512, 120.0);
    auto* recorder = rig.part<AudioRecorder>();
    struct Case
    {
        int32_t width;
        bool taken;
    };
    // Widths 1 … 320 are taken, the rest refused. The order matters: 160 comes last because the
    // overview checks below rely on it.
    for (const Case& c :
         {Case{0, false}, Case{321, false}, Case{-5, false}, Case{1, true}, Case{320, true}, Case{160, true}})
    {
        SCOPED_TRACE(c.width);
        int32_t w = c.width;
        EXPECT_EQ(recorder->handleCommand(AudioRecorder::commandWidth, 4, &w), c.taken);
    }
    EXPECT_EQ(recorder->getWidth(), 160);

    // A bar of 96000 samples over 160 columns: a column per 600 samples; two bars change the
    // counter once per level-1 column for one bar (float steps may leave the last one short).
    rig.patch.setPartParameterByIndex(0, AudioRecorder::barsParameter, 0.0f);
    rig.patch.setPartParameterByIndex(0, AudioRecorder::overviewScrollMode, 1.0f);
    size_t size = 0;
    const int32_t before =
        *static_cast<const int32_t*>(recorder->getProperty(AudioRecorder::propertyChangeCounter, &size));
    int64_t frame = 0;
    std::vector<float> left(512), right(512);
    long allocations = 0;
    // The recorder is called directly, so that only its own allocations are counted and not the
    // rig's. The transport then has to be moved by hand after each block.
    for (int b = 0; b < 375; ++b) // 192000 samples
    {
        for (int i = 0; i < 512; ++i)
            left[size_t(i)] = right[size_t(i)] = 0.5f * std::sin(float(frame + i) * 0.05f);
        float* buffers[2] = {left.data(), right.data()};
        int64_t flags = 0;
        const long start = TestSupport::allocationCountOnThisThread();
        recorder->process(buffers, buffers, 512, &flags, 0);
        allocations += TestSupport::allocationCountOnThisThread() - start;
        rig.stream.info.advancePosition(512);
        frame += 512;
    }
    EXPECT_EQ(allocations, 0);
    const int32_t after =
        *static_cast<const int32_t*>(recorder->getProperty(AudioRecorder::propertyChangeCounter, &size));
    // Two bars of 160 columns make 320 changes; the lower bound allows for the one column that
    // rounding may leave unfinished.
    EXPECT_GE(after - before, 319);
    EXPECT_LE(after - before, 320);

    const auto* columns =
        static_cast<const int16_t*>(recorder->getProperty(AudioRecorder::propertyOverview, &size));
    // Four bytes per column: a pair of 16-bit values, the minimum at the even index and the
    // maximum at the odd one.
    ASSERT_EQ(size, 160u * 4);
    // A sine of 0.5 shows 1 − 0.5⁸ of full scale in every column of the screen, both ways.
    for (int c = 0; c < 160; ++c)
    {
        SCOPED_TRACE(c);
        // (1 − 1/256) · 32767 = 32639. The sine repeats about every 126 samples, so a column of
        // 600 holds several full periods and reaches both peaks.
        EXPECT_NEAR(columns[2 * c + 1], 32639, 40);
        EXPECT_NEAR(columns[2 * c], -32639, 40);
    }

    // A negative song position keeps the bar mark inside the ring.
    rig.stream.info.position = -3.7;
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    float* buffers[2] = {l.data(), r.data()};
    int64_t flags = 0;
    rig.process(recorder, buffers, 512, &flags);
    // In C++ the remainder of a negative number is itself negative, so a mark wrapped with % alone
    // would fall in front of the ring. It must also be even, as an odd index would point at a
    // right sample and swap the channels.
    EXPECT_GE(recorder->getBarMark(), 0);
    EXPECT_LT(recorder->getBarMark(), recorder->getRingSize());
    EXPECT_EQ(recorder->getBarMark() % 2, 0);
}

TEST(PatchEffects, SteadyRenderingThroughThePatchAllocatesNothing)
{
    TestSupport::TempFolder folder;
    std::vector<float> responses(64 * 128, 0.0f);
    // A step of 129 through stretches of 128 samples puts one impulse in each stretch, a sample
    // later every time: at 0, then 128 + 1, then 256 + 2.
    for (size_t i = 0; i < responses.size(); i += 129)
        responses[i] = 0.5f;
    PatchEffectTests::writeResponseFile(folder.path() / "tonewheels/leslie760.wav", responses, 128);
    for (const char* type :
         {"ConvolutionLeslie", "Metronome", "TuningReference", "AudioInput", "AudioRecorder"})
    {
        SCOPED_TRACE(type);
        std::unique_ptr<PatchEffectRig> rig;
        {
            // The working folder is changed only while the rig is built; a relative path opened
            // later would be looked up in the previous folder. The rig is held by pointer so that
            // it outlives this scope.
            PatchEffectTests::WorkingFolder here(folder.path());
            rig = std::make_unique<PatchEffectRig>(type, 48000.0f, 256);
        }
        ASSERT_EQ(rig->patch.getPartCount(), 1);
        for (int64_t p = 0; p < rig->patch.getPartDsp(0)->getParameterCount(0); ++p)
            rig->patch.setPartParameterByIndex(0, int32_t(p), 0.75f);
        rig->setHostInput(0, TestSupport::Dsp::noise(256 * 40, 5, 0.3f));
        rig->setHostInput(1, TestSupport::Dsp::noise(256 * 40, 6, 0.3f));
        std::vector<float> l(256), r(256);
        std::vector<float*> inputs(2), outputs(2);
        long allocations = 0;
        for (int b = 0; b < 40; ++b)
        {
            const std::vector<float> in = TestSupport::Dsp::noise(256, uint32_t(b + 1), 0.2f);
            std::copy(in.begin(), in.end(), l.begin());
            std::copy(in.begin(), in.end(), r.begin());
            float* buffers[2] = {l.data(), r.data()};
            for (int c = 0; c < 2; ++c)
            {
                // The inputs step through 40 blocks of noise, while the outputs reuse the same
                // first block each time.
                inputs[size_t(c)] = rig->hostInputs[size_t(c)].data() + 256 * b;
                outputs[size_t(c)] = rig->hostOutputs[size_t(c)].data();
            }
            int64_t flags = 0;
            // Parameters move while it plays, as automation moves them.
            const int64_t moved = b % rig->patch.getPartDsp(0)->getParameterCount(0);
            // Counting starts after the noise vector is made, since that allocates. It covers the
            // parameter change, both stream manager calls and the patch. beginBlock comes before
            // the patch runs and endBlock after it, and the transport moves only once the block is
            // complete.
            const long start = TestSupport::allocationCountOnThisThread();
            rig->patch.setPartParameterByIndex(0, int32_t(moved), float(b % 5) * 0.25f);
            rig->streams.beginBlock(inputs.data(), outputs.data(), 256, 0);
            rig->patch.process(buffers, buffers, 256, &flags, 0);
            rig->streams.endBlock(inputs.data(), outputs.data(), 256, 0);
            allocations += TestSupport::allocationCountOnThisThread() - start;
            rig->stream.info.advancePosition(256);
            EXPECT_TRUE(TestSupport::Dsp::allFinite(l));
        }
        // The counter starts anew for each type, so a failure belongs to the one named in the
        // trace.
        EXPECT_EQ(allocations, 0);
    }
}
