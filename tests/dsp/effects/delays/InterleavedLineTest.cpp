// The interleaved line's plumbing: a line sized with slack past its end keeps the slack out of its
// ring, and a block's writes are noted within the ring, wrapping at the ring's end rather than at
// the memory's, so that clearing the line zeroes every place a block wrote.
#include "dsp/effects/delays/InterleavedLine.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Duzar::Ruzave;

namespace
{
TEST(InterleavedLine, ResizeKeepsTheSlackOutOfTheRing)
{
    LineMemory line;
    int32_t size = -1;
    InterleavedLine::resize(line, size, 100, 8);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(line.size(), 108u);
    // No line gets no slack either.
    InterleavedLine::resize(line, size, 0, 8);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(line.empty());
}

TEST(InterleavedLine, RingWritesWrapAtTheRingsEndNotTheMemorys)
{
    struct Case
    {
        const char* what;
        int32_t start;
        int64_t frames;
        size_t begin, end;
    };
    const Case cases[] = {
        {"inside the ring", 10, 5, 10, 20},
        {"up to its end", 90, 5, 90, 100},
        {"two frames past its end, within the slack", 96, 4, 0, 100},
        {"far past its end", 50, 40, 0, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LineMemory line;
        int32_t size = 0;
        InterleavedLine::resize(line, size, 100, 8);
        InterleavedLine::noteWrites(line, c.start, c.frames, size);
        EXPECT_EQ(line.getWrittenBegin(), c.begin);
        EXPECT_EQ(line.getWrittenEnd(), c.end);
    }
}
TEST(InterleavedLine, WalkReadsBlendsAndWritesEveryFrameAcrossTheLinesEnd)
{
    // A ring of 10 frames (20 floats) holding 100 + its place, written from frame 7 for 9 frames
    // (so the walk wraps), reading 3 frames back on the left, 4 on the right, and crossfading to
    // 5 and 6 frames back. The body writes nothing, so every read finds the line as it was.
    constexpr int32_t size = 20;
    constexpr int64_t frames = 9;
    const int32_t write = 14;
    for (bool crossfade : {false, true})
    {
        SCOPED_TRACE(crossfade);
        float buffer[size];
        for (int32_t k = 0; k < size; ++k)
            buffer[k] = 100.0f + float(k);
        float inL[frames], inR[frames];
        for (int64_t i = 0; i < frames; ++i)
        {
            inL[i] = float(i);
            inR[i] = -float(i);
        }
        inL[4] = std::numeric_limits<float>::quiet_NaN();
        InterleavedLine::Places places = InterleavedLine::Places::at(write, size, 6, 7, crossfade, 10, 11);
        const float step = 0.1f;
        float pos = 0.0f;
        int64_t seen = 0;
        auto body = [&](int64_t i, float* written, float xL, float xR, float dL, float dR, float p)
        {
            // The double-precision model: the places in floats, wrapped at the ring's end.
            auto at = [&](int64_t back)
            { return 100.0 + double(((write - back + 2 * i) % size + size) % size); };
            const double t = crossfade ? 0.1 * double(i + 1) : 0.0;
            EXPECT_EQ(i, seen);
            EXPECT_EQ(xL, i == 4 ? 0.0f : float(i));
            EXPECT_EQ(xR, -float(i));
            EXPECT_NEAR(p, crossfade ? t : 0.0, 1e-6);
            EXPECT_NEAR(dL, at(6) + (at(10) - at(6)) * t, 1e-4) << i;
            EXPECT_NEAR(dR, at(7) + (at(11) - at(7)) * t, 1e-4) << i;
            EXPECT_EQ(written, buffer + (write + 2 * i) % size);
            ++seen;
        };
        if (crossfade)
            InterleavedLine::walk<true>(places, buffer, size, inL, inR, frames, pos, step, body);
        else
            InterleavedLine::walk<false>(places, buffer, size, inL, inR, frames, pos, step, body);
        EXPECT_EQ(seen, frames);
        EXPECT_NEAR(pos, crossfade ? 0.9 : 0.0, 1e-6);
        EXPECT_EQ(places.write, (write + 2 * frames) % size);
    }
}
} // namespace
