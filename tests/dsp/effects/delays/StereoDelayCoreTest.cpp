// The stereo delay core's steady blocks against a model that runs the delay frame by frame on two
// plain rings, one per channel: the same float operations in the same order, so that the core's
// output must equal the model's bit for bit, whatever the block sizes, the times (shorter and
// longer than a block, equal and unequal, reaching round the line), the mode and the filters.
#include "dsp/effects/delays/StereoDelayCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** The delay of one steady setting, frame by frame. */
struct Model
{
    int32_t mode;
    int32_t leftFrames, rightFrames;
    float leftFeedback, rightFeedback, crossing, widthBlend, wet, dry, hc, lc;
    std::vector<float> left, right;
    int32_t write = 0;
    float hL = 0.0f, hR = 0.0f, lL = 0.0f, lR = 0.0f, fade = 0.0f;

    static float finiteOrZero(float x) { return std::fabs(x) <= 3.4028235e38f ? x : 0.0f; }
    static float flushed(float x) { return std::fabs(x) < 1e-15f ? 0.0f : x; }

    float back(const std::vector<float>& ring, int32_t frames) const
    {
        const auto n = static_cast<int32_t>(ring.size());
        return ring[static_cast<std::size_t>((write - frames + n) % n)];
    }

    void block(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float rampStep)
    {
        float step = (1.0f - fade) * std::min(rampStep, 1.0f / float(frames));
        if (std::fabs(step) < 1e-6f)
        {
            fade = 1.0f;
            step = 0.0f;
        }
        for (int32_t i = 0; i < frames; ++i)
        {
            const float xL = finiteOrZero(inL[i]);
            const float xR = finiteOrZero(inR[i]);
            const float dL = back(left, leftFrames);
            const float dR = back(right, rightFrames);
            hL += (dL - hL) * hc;
            lL += (hL - lL) * lc;
            hR += (dR - hR) * hc;
            lR += (hR - lR) * lc;
            const float yL = hL - lL;
            const float yR = hR - lR;
            const float e = (yL - yR) * widthBlend;
            outL[i] = (yL - e) * wet + dry * xL;
            outR[i] = (yR + e) * wet + dry * xR;
            fade += step;
            const auto at = static_cast<std::size_t>(write);
            if (mode == StereoDelayCore::mono)
            {
                // The longer side feeds back; with equal times, the left one.
                const float tap = leftFrames >= rightFrames ? yL : yR;
                const float v = (leftFeedback * tap + (xL + xR) * 0.5f) * fade + 1e-8f;
                left[at] = v;
                right[at] = v;
            }
            else
            {
                const float a = leftFeedback * yL + 1e-8f + xL;
                const float b = rightFeedback * yR + 1e-8f + xR;
                const float c = (a - b) * crossing;
                left[at] = (a - c) * fade;
                right[at] = (b + c) * fade;
            }
            write = (write + 1) % static_cast<int32_t>(left.size());
        }
        hL = flushed(hL);
        hR = flushed(hR);
        lL = flushed(lL);
        lR = flushed(lR);
    }
};

struct Case
{
    const char* what;
    int32_t mode;
    float baseFrames, ratio;
    float feedback, width, mix;
    float highCut, lowCut;
    int32_t largestBlock;
};

/** The frames the core's time law gives for a base time and a ratio (no line limit reached). */
void modelTimes(float base, float ratio, int32_t& leftFrames, int32_t& rightFrames)
{
    float r = 0.5f;
    if (ratio < 0.495f)
        r = ratio * 1.010101f;
    else if (ratio >= 0.505f)
        r = 1.0f - (1.0f - ratio) * 1.010101f;
    const auto frames = [](float x) { return std::max(int32_t(1), int32_t(x)); };
    leftFrames = frames(r > 0.5f ? base : (r + 0.5f) * base);
    rightFrames = frames(r < 0.5f ? base : (1.5f - r) * base);
}

constexpr float rate = 22050.0f;
constexpr float rampStep = 32.0f / rate;

/** A core and a model in the case's setting, both settled. */
void setUp(const Case& c, StereoDelayCore& core, Model& model)
{
    core.allocate(rate);
    ASSERT_TRUE(core.hasLine());
    core.setMode(c.mode);
    core.setTimes(c.baseFrames, c.ratio);
    core.setFeedback(c.feedback, c.ratio);
    core.setWidth(c.width);
    core.setMix(c.mix);
    core.setHighCutCoefficient(c.highCut);
    core.setLowCutCoefficient(c.lowCut);
    core.settle();

    model = Model{};
    model.mode = c.mode;
    modelTimes(c.baseFrames, c.ratio, model.leftFrames, model.rightFrames);
    const float fb = 0.95f * c.feedback;
    model.leftFeedback = model.rightFeedback = fb;
    if (c.mode == StereoDelayCore::stereo && c.feedback > 0.05f)
    {
        const float shorter = std::exp(std::log(fb) * (1.0f - std::fabs(c.ratio - 0.5f)));
        (c.ratio < 0.5f ? model.leftFeedback : model.rightFeedback) = shorter;
    }
    model.crossing = c.mode == StereoDelayCore::cross ? 1.0f : 0.0f;
    model.widthBlend = 0.5f - 0.5f * c.width * c.width;
    model.wet = 2.0f * c.mix - c.mix * c.mix;
    model.dry = 1.0f - c.mix * c.mix;
    model.hc = c.highCut;
    model.lc = c.lowCut;
    model.left.assign(static_cast<std::size_t>(core.lineFloats() / 2), 0.0f);
    model.right = model.left;
}

/** Blocks of random sizes up to largestBlock through the core and the model until totalFrames,
    compared bit for bit; before each block, between(done) may change both alike. Noise, then
    clicks, then subnormal dust, then silence, with now and then a sample that is not finite. */
template <class Between>
void expectBlocksEqual(StereoDelayCore& core, Model& model, int32_t largestBlock, int32_t totalFrames,
                       Between between)
{
    std::mt19937 random(86);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int64_t tail = 0;
    int32_t done = 0;
    while (done < totalFrames)
    {
        between(done);
        const auto frames =
            std::min(static_cast<int32_t>(1 + unit(random) * float(largestBlock - 1)), totalFrames - done);
        const int kind = (done / 20000) % 4;
        std::vector<float> inL(static_cast<std::size_t>(frames)), inR(inL.size());
        for (std::vector<float>* channel : {&inL, &inR})
            for (float& x : *channel)
            {
                const float v = 2.0f * unit(random) - 1.0f;
                x = kind == 0   ? v
                    : kind == 1 ? (unit(random) < 0.01f ? v : 0.0f)
                    : kind == 2 ? 1e-39f * v
                                : 0.0f;
                if (unit(random) < 1e-4f) x = unit(random) < 0.5f ? INFINITY : NAN;
            }
        std::vector<float> outL(inL.size()), outR(inL.size()), wantL(inL.size()), wantR(inL.size());
        const float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        int64_t flags = 0;
        DelayEnvelope unused;
        core.processBlock<false>(inputs, outputs, frames, flags, 0, rampStep, tail, core.lineFloats(),
                                 unused);
        model.block(inL.data(), inR.data(), wantL.data(), wantR.data(), frames, rampStep);
        ASSERT_EQ(std::memcmp(outL.data(), wantL.data(), sizeof(float) * inL.size()), 0)
            << "at frame " << done;
        ASSERT_EQ(std::memcmp(outR.data(), wantR.data(), sizeof(float) * inL.size()), 0)
            << "at frame " << done;
        done += frames;
    }
}

TEST(StereoDelayCore, SteadyBlocksEqualTheFrameByFrameModelBitForBit)
{
    const Case cases[] = {
        {"cross, equal long times, open high cut", StereoDelayCore::cross, 9000.0f, 0.5f, 0.6f, 1.0f, 1.0f,
         1.0f, 0.002f, 1024},
        {"stereo, unequal times, both cuts", StereoDelayCore::stereo, 5000.0f, 0.2f, 0.8f, 0.3f, 0.5f, 0.3f,
         0.05f, 512},
        {"stereo, the right side shorter", StereoDelayCore::stereo, 700.0f, 0.9f, 0.4f, 0.7f, 0.7f, 1.0f,
         0.0f, 256},
        {"mono, equal times shorter than a block", StereoDelayCore::mono, 100.0f, 0.5f, 0.9f, 0.5f, 0.4f,
         0.6f, 0.01f, 1024},
        {"mono, the right side longer", StereoDelayCore::mono, 3000.0f, 0.1f, 0.7f, 1.0f, 1.0f, 1.0f, 0.002f,
         128},
        {"mono, equal times, fully wet, the high cut open", StereoDelayCore::mono, 7000.0f, 0.5f, 0.25f, 1.0f,
         1.0f, 1.0f, 0.002f, 128},
        {"cross, unequal times, fully wet, narrowed", StereoDelayCore::cross, 4000.0f, 0.3f, 0.5f, 0.6f, 1.0f,
         0.5f, 0.01f, 200},
        {"mono, the left side longer, both cuts", StereoDelayCore::mono, 2000.0f, 0.8f, 0.6f, 0.6f, 0.7f,
         0.4f, 0.01f, 300},
        {"mono, the left side longer, fully wet", StereoDelayCore::mono, 2500.0f, 0.7f, 0.5f, 0.9f, 1.0f,
         0.8f, 0.005f, 400},
        {"times of a few frames", StereoDelayCore::cross, 5.0f, 0.5f, 0.9f, 1.0f, 0.8f, 0.5f, 0.0f, 64},
        {"times just long enough to split the block", StereoDelayCore::stereo, 9.0f, 0.5f, 0.5f, 1.0f, 0.8f,
         1.0f, 0.0f, 1024},
        {"a time reaching round most of the line", StereoDelayCore::cross, 85000.0f, 0.5f, 0.5f, 1.0f, 1.0f,
         1.0f, 0.0f, 1024},
        {"a high cut so low that the states are flushed at every block's end", StereoDelayCore::mono, 3000.0f,
         0.5f, 0.5f, 0.7f, 0.6f, 1e-20f, 0.5f, 256},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StereoDelayCore core;
        Model model;
        setUp(c, core, model);
        expectBlocksEqual(core, model, c.largestBlock, 200000, [](int32_t) {});
    }
}

// The cuts, the routing and the crossing are read by every block as they stand: set between
// steady blocks without a crossfade, they apply from the next block on, however many steady
// blocks ran before with the old ones; so do a settle (the filters cleared, the input faded in
// anew) and a new line (empty, written from its start), of another length or, once the line has
// been played round, of the same.
TEST(StereoDelayCore, WhatIsSetBetweenSteadyBlocksAppliesFromTheNextBlock)
{
    enum What
    {
        highCut,
        lowCut,
        routing,
        feedback,
        settle,
        newLine,
    };
    struct Change
    {
        int32_t atFrame;
        What what;
        float value = 0.0f; ///< a coefficient, the mode, the feedback or the new line's rate
    };
    struct Sequence
    {
        Case start;
        std::vector<Change> changes;
    };
    const Sequence sequences[] = {
        {{"mono, fully wet, then the cuts move, a settle and a new line", StereoDelayCore::mono, 3000.0f,
          0.5f, 0.25f, 1.0f, 1.0f, 1.0f, 0.002f, 128},
         {{5000, highCut, 0.4f},
          {9000, lowCut, 0.05f},
          {15000, settle},
          {30000, highCut, 1.0f},
          {31000, lowCut, 0.0f},
          {45000, newLine, 0.75f * rate},
          {130000, newLine, 0.75f * rate},
          {200000, newLine, 0.75f * rate}}},
        {{"stereo to cross to mono and back", StereoDelayCore::stereo, 2000.0f, 0.3f, 0.6f, 0.8f, 0.7f, 0.6f,
          0.01f, 300},
         {{4000, routing, float(StereoDelayCore::cross)},
          {7000, feedback, 0.6f},
          {12000, routing, float(StereoDelayCore::mono)},
          {25000, routing, float(StereoDelayCore::stereo)},
          {26000, feedback, 0.6f},
          {30000, highCut, 0.7f}}},
    };
    for (const Sequence& s : sequences)
    {
        SCOPED_TRACE(s.start.what);
        StereoDelayCore core;
        Model model;
        setUp(s.start, core, model);
        std::size_t next = 0;
        expectBlocksEqual(core, model, s.start.largestBlock, s.changes.back().atFrame + 10000,
                          [&](int32_t done)
                          {
                              for (; next < s.changes.size() && s.changes[next].atFrame <= done; ++next)
                              {
                                  const Change& change = s.changes[next];
                                  switch (change.what)
                                  {
                                  case highCut:
                                      core.setHighCutCoefficient(change.value);
                                      model.hc = change.value;
                                      break;
                                  case lowCut:
                                      core.setLowCutCoefficient(change.value);
                                      model.lc = change.value;
                                      break;
                                  case routing:
                                      core.setMode(int32_t(change.value));
                                      model.mode = int32_t(change.value);
                                      break;
                                  case feedback:
                                      // The feedback gains in use stay till a crossfade; the
                                      // crossing follows the routing at once.
                                      core.setFeedback(change.value, s.start.ratio);
                                      model.crossing = model.mode == StereoDelayCore::cross ? 1.0f : 0.0f;
                                      break;
                                  case settle:
                                      core.settle();
                                      model.hL = model.hR = model.lL = model.lR = 0.0f;
                                      model.fade = 0.0f;
                                      break;
                                  case newLine:
                                      core.allocate(change.value);
                                      model.left.assign(static_cast<std::size_t>(core.lineFloats() / 2),
                                                        0.0f);
                                      model.right = model.left;
                                      model.write = 0;
                                      break;
                                  }
                              }
                          });
        ASSERT_EQ(next, s.changes.size());
    }
}
} // namespace
