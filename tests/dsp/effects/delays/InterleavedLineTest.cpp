// The interleaved line's plumbing: a line sized with slack past its end keeps the slack out of its
// ring, and a block's writes are noted within the ring, wrapping at the ring's end rather than at
// the memory's, so that clearing the line zeroes every place a block wrote.
#include "dsp/effects/delays/InterleavedLine.h"

#include <gtest/gtest.h>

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
} // namespace
