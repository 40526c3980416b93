/*
 * Checks the overlapped transform: input is windowed into staggered frames, each is transformed,
 * handed to processSpectrum, transformed back, windowed again and added to the output. A derived
 * class that leaves the spectra alone makes the result predictable: the input, one frame late and
 * times a constant. The base class also reads phase settings from the derived class for its
 * inverse transform, and frame positions carry over between process calls.
 */
#include "dsp/foundation/OverlapFFT.h"

#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Duzar::Ruzave::OverlapFFT;

namespace
{
// Leaves each spectrum as it is (or rotates every bin by half a turn) and counts the transforms.
class PassThrough : public OverlapFFT
{
public:
    void rotateEveryBinByHalfATurn(int32_t n)
    {
        // A turn by π flips the sign of each bin, and so of the whole output. The base class gets
        // a pointer into this vector, so the vector must not be resized without setting the
        // pointer again.
        offsets.assign(static_cast<size_t>(n), 3.14159265f);
        phaseOffsets = offsets.data();
        phaseScale = 1.0f;
        // Rotation begins at the bin after this one, so -1 includes bin 0.
        firstRotatedBin = -1;
    }
    int transforms = 0;

protected:
    void processSpectrum(float*, int32_t) override { ++transforms; }

private:
    std::vector<float> offsets;
};

// Blocks of 37 do not divide the frame size, so block ends fall at varying places within the
// frames. The last block is shorter: 1024 samples leave 25 after 27 full blocks. The single input
// must reach both outputs equally.
std::vector<float> run(OverlapFFT& processor, const std::vector<float>& input, int block = 37)
{
    std::vector<float> left(input.size(), 0.0f), right(input.size(), 0.0f);
    const float* inputs[1] = {input.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (size_t start = 0; start < input.size(); start += block)
        processor.process(inputs, outputs, std::min<int64_t>(block, input.size() - start), start);
    EXPECT_EQ(left, right);
    return left;
}
} // namespace

TEST(OverlapFFT, FramesStartStaggeredAndCompleteEveryNOverOverlapSamples)
{
    PassThrough processor;
    // Four frames of 8 samples start 2 apart, at 0, 2, 4 and 6. The last is full after 2 samples,
    // and from then on one frame completes every 2 samples, giving 6 transforms after 12.
    processor.setFrameSize(8, 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(processor.getFramePosition(j), 2 * j);
    const std::vector<float> one(1, 0.0f);
    const float* inputs[1] = {one.data()};
    float l = 0.0f, r = 0.0f;
    float* outputs[2] = {&l, &r};
    std::vector<int> counts;
    for (int i = 0; i < 12; ++i)
    {
        processor.process(inputs, outputs, 1, 0);
        counts.push_back(processor.transforms);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6}));
}

TEST(OverlapFFT, WindowIsAPeriodicHannShapeScaledBy07071)
{
    PassThrough processor;
    processor.setFrameSize(16, 4);
    const float* window = processor.getWindow();
    EXPECT_EQ(window[0], 0.0f);
    // These values fit 0.7071 / √n · (1 - cos(2πi / n)) with n = 16: the bracket is 2 at the
    // middle and 1 at a quarter of the frame.
    EXPECT_FLOAT_EQ(window[8], static_cast<float>(2.0 * 0.7071 / 4.0));
    EXPECT_FLOAT_EQ(window[4], static_cast<float>(0.7071 / 4.0));
}

TEST(OverlapFFT, UntouchedSpectraGiveTheInputBackAfterOneFrame)
{
    // Four frames of the squared window sum to 6 · 0.7071² / n; the two transforms multiply by n.
    const int n = 64;
    // About 3.0; the n of the transforms cancels the 1/n of the squared window.
    const float gain = static_cast<float>(6.0 * 0.7071 * 0.7071);
    const auto input = CoresTestSignals::noise(1024);
    PassThrough processor;
    processor.setFrameSize(n, 4);
    const auto output = run(processor, input);
    // The output lags by one frame, and the check waits for a second one so that all overlapping
    // frames hold real input.
    for (size_t t = 2 * n; t < input.size(); ++t)
        ASSERT_NEAR(output[t], gain * input[t - n], 2e-5) << t;

    // The inverse transform rotates the phases the derived class asks for.
    PassThrough rotating;
    rotating.setFrameSize(n, 4);
    rotating.rotateEveryBinByHalfATurn(n);
    const auto negated = run(rotating, input);
    for (size_t t = 2 * n; t < input.size(); ++t)
        ASSERT_NEAR(negated[t], -gain * input[t - n], 1e-4) << t;
}

TEST(OverlapFFT, BadSizesAndOverlapsAreHeldOrRefused)
{
    PassThrough processor;
    std::vector<float> left(16, 9.0f), right(16, 9.0f);
    float* outputs[2] = {left.data(), right.data()};
    // A null input shows that nothing is read when there are no frames in flight.
    const float* noInput[1] = {nullptr};
    processor.process(noInput, outputs, 16, 0); // never sized: no frames in flight
    EXPECT_EQ(left, std::vector<float>(16, 0.0f));
    EXPECT_EQ(right, std::vector<float>(16, 0.0f));

    struct Case
    {
        int n, overlap;
        int expectedSize, expectedOverlap;
    };
    // The cases run in order on one processor. A bad size refuses the whole call and keeps the
    // earlier setup, so {12, 2} still shows 8 and 4 from the case before. A bad overlap is held to
    // the range instead: 9 becomes 4, and -1 becomes 0.
    const Case cases[] = {{8, 9, 8, 4},  {12, 2, 8, 4},   {0, 2, 8, 4},
                          {-8, 2, 8, 4}, {16, -1, 16, 0}, {16, 2, 16, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.n << ", " << c.overlap);
        processor.setFrameSize(c.n, c.overlap);
        EXPECT_EQ(processor.getFrameSize(), c.expectedSize);
        EXPECT_EQ(processor.getOverlap(), c.expectedOverlap);
    }
    processor.setFrameSize(16, 0);
    std::fill(left.begin(), left.end(), 9.0f);
    // Eight samples from offset 4 cover indices 4 to 11; the nines on either side must stay.
    processor.process(noInput, outputs, 8, 4); // zeros from the offset on, nothing read
    EXPECT_EQ(left[3], 9.0f);
    EXPECT_EQ(left[4], 0.0f);
    EXPECT_EQ(left[11], 0.0f);
    EXPECT_EQ(left[12], 9.0f);
}
