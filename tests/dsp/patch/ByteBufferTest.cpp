// plume-sanitize: address
// The growable buffer as text builder, binary writer and reader, the byte-order helpers and the
// owned blocks and texts.
#include "dsp/patch/io/ByteBuffer.h"
#include "dsp/patch/io/ByteBlock.h"
#include "dsp/patch/io/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Copies exactly getLength() bytes, so a terminator kept behind the content never shows up in a
// comparison.
std::vector<uint8_t> bytesOf(const ByteBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getLength());
}

// A size of 0 makes append measure the text itself. The second append has to overwrite the
// terminator of the first: "abc" ends at index 3, and 'd' goes there.
TEST(ByteBuffer, TextAppendsKeepATerminatorOutsideTheLength)
{
    ByteBuffer b;
    ASSERT_TRUE(b.append("abc", 0));
    EXPECT_EQ(b.getLength(), 3);
    EXPECT_EQ(b.getData()[3], 0);
    ASSERT_TRUE(b.append("de", 0));
    EXPECT_EQ(b.getLength(), 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.getData()), "abcde");
    EXPECT_STREQ(b.c_str(), "abcde");

    ByteBuffer fromText("xyz", 0);
    EXPECT_EQ(fromText.getLength(), 3);
    // Three characters and a terminator need 4 bytes, and half again of that gives 6.
    EXPECT_EQ(fromText.getCapacity(), 6);
    EXPECT_STREQ(fromText.c_str(), "xyz");
}

TEST(ByteBuffer, ValuesAreWrittenInMachineOrderOrSwapped)
{
    struct Case
    {
        bool swap;
        std::vector<uint8_t> expected;
    };
    // The first row holds on a little-endian machine. There 0x01020304 is stored as 04 03 02 01,
    // -2 (0xfffe) as fe ff, and 1.5f (0x3fc00000) as 00 00 c0 3f. The second row has the bytes of
    // each value reversed, while the values stay in order.
    const Case cases[] = {
        {false, {0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0x00, 0x00, 0xc0, 0x3f}},
        {true, {0x01, 0x02, 0x03, 0x04, 0xff, 0xfe, 0x3f, 0xc0, 0x00, 0x00}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.swap);
        ByteBuffer b;
        b.setSwapBytes(c.swap);
        ASSERT_TRUE(b.appendInt32(0x01020304));
        ASSERT_TRUE(b.appendInt16(-2));
        ASSERT_TRUE(b.appendFloat(1.5f));
        EXPECT_EQ(bytesOf(b), c.expected);

        // Reading goes through the same swap setting as writing, so both rows give the original
        // values back. The position moves by 4, 2 and 4 bytes to 10.
        int64_t position = 0;
        EXPECT_EQ(b.readInt32(&position), 0x01020304);
        EXPECT_EQ(b.readInt16(&position), -2);
        EXPECT_EQ(b.readFloat(&position), 1.5f);
        EXPECT_EQ(position, 10);
    }
}

TEST(ByteBuffer, ReadsPastTheContentAnswerZeroAndKeepThePosition)
{
    ByteBuffer b;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    b.append(data, 5);
    struct Case
    {
        const char* what;
        int64_t position;
    };
    const Case cases[] = {{"one byte left", 4},
                          {"at the end", 5},
                          {"past the end", 9},
                          {"negative", -1},
                          {"far negative", INT64_MIN}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int64_t position = c.position;
        EXPECT_EQ(b.readInt16(&position), 0);
        EXPECT_EQ(b.readInt32(&position), 0);
        EXPECT_EQ(b.readFloat(&position), 0.0f);
        // The nines are markers: a refused read must leave the destination as it was, not only
        // return false.
        uint8_t out[2] = {9, 9};
        EXPECT_FALSE(b.readElements(out, &position, 1, 2));
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(position, c.position);
    }
    // An element count times an element size can exceed 64 bits, so the check must not rely on the
    // wrapped product. A negative count and a null position are refused as well.
    int64_t position = 0;
    uint8_t out[8];
    EXPECT_FALSE(b.readElements(out, &position, INT64_MAX / 2, 4)) << "the size overflows";
    EXPECT_FALSE(b.readElements(out, &position, 2, -1));
    EXPECT_EQ(b.readInt16(nullptr), 0);

    // The refused reads left position at 0, so this one takes bytes 1, 2, 3, 4. With swapping on a
    // little-endian machine they become 0x0102 and 0x0304.
    b.setSwapBytes(true);
    int16_t pair[2];
    EXPECT_TRUE(b.readElements(pair, &position, 2, 2));
    EXPECT_EQ(position, 4);
    EXPECT_EQ(pair[0], 0x0102);
    EXPECT_EQ(pair[1], 0x0304);
}

// A reallocation takes the needed size times 3/2, rounded down: needing 1 gives 1, 2 gives 3, 4
// gives 6 and 7 gives 10. An explicit count reserves no room for a terminator, so ten bytes fill
// the capacity of 10 exactly and the content has to be compared by length.
TEST(ByteBuffer, GrowsByHalfAgainOfWhatItNeeds)
{
    ByteBuffer b(0);
    std::vector<int64_t> capacities;
    for (int i = 0; i < 10; ++i)
    {
        b.append("x", 1);
        if (capacities.empty() || capacities.back() != b.getCapacity()) capacities.push_back(b.getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<int64_t>{1, 3, 6, 10}));
    EXPECT_EQ(b.getLength(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()), 10), std::string(10, 'x'));
}

TEST(ByteBuffer, GrowthPastTheLimitFailsAndChangesNothing)
{
    ByteBuffer b;
    b.append("abc", 0);
    const uint8_t* before = b.getData();
    // A size far beyond the source: the refusal comes before any byte is read. (Hidden from the
    // optimiser, which would otherwise warn about the copy that never runs.)
    volatile int64_t huge = ByteBuffer::maxSize;
    EXPECT_FALSE(b.append("abc", huge));
    // The product here is 2^40 bytes, which fits in 64 bits but not under the limit. The next call
    // covers a product that does not fit in 64 bits at all.
    EXPECT_FALSE(b.appendElements("abc", 1 << 20, 1 << 20));
    EXPECT_FALSE(b.appendElements("abc", INT64_MAX / 2, 3));
    EXPECT_FALSE(b.setLength(ByteBuffer::maxSize + 1));
    EXPECT_FALSE(b.setLength(-1));
    EXPECT_FALSE(b.append("abc", -1));
    EXPECT_EQ(b.getLength(), 3);
    // The same address shows that no refused call reallocated on its way to failing.
    EXPECT_EQ(b.getData(), before);
    EXPECT_STREQ(b.c_str(), "abc");
}

// A length below the capacity keeps the block, but a length equal to it already moves the content
// to a new one. The new block gets exactly the requested 8 bytes, without the half-again reserve
// that appending adds.
TEST(ByteBuffer, SetLengthReallocatesFromTheCapacityUp)
{
    ByteBuffer b(8);
    b.append("abcd", 4);
    const uint8_t* before = b.getData();
    ASSERT_TRUE(b.setLength(7));
    EXPECT_EQ(b.getData(), before);
    EXPECT_EQ(b.getCapacity(), 8);

    ASSERT_TRUE(b.setLength(8));
    EXPECT_NE(b.getData(), before);
    EXPECT_EQ(b.getCapacity(), 8);
    EXPECT_EQ(b.getLength(), 8);
    EXPECT_EQ(std::memcmp(b.getData(), "abcd", 4), 0);
}

TEST(ByteBuffer, DetachHandsOverTheTerminatedContent)
{
    ByteBuffer unused;
    // Starts at 99 so that the 0 written for an empty buffer can be told from a value left alone.
    int64_t length = 99;
    EXPECT_EQ(unused.detach(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(unused.c_str(), nullptr);

    // Four bytes fill the capacity of 4, so there is no spare byte for a terminator. detach has to
    // provide one, or reading the result as text would run past the block.
    ByteBuffer full(4);
    full.append("wxyz", 4);
    auto bytes = full.detach(&length);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.get()), "wxyz");
    EXPECT_EQ(full.getLength(), 0);
    EXPECT_EQ(full.getCapacity(), 0);
    EXPECT_EQ(full.getData(), nullptr);

    // Ownership goes back to the buffer. Size 0 measures the text, giving length 4, and the
    // capacity of 5 counts the terminator too.
    full.adopt(std::move(bytes), 0);
    EXPECT_EQ(full.getLength(), 4);
    EXPECT_EQ(full.getCapacity(), 5);
    full.append("!", 0);
    EXPECT_STREQ(full.c_str(), "wxyz!");
}

// The swap works within each element. Reversing the four stored bytes as one run would give 3, 4,
// 1, 2 on a little-endian machine.
TEST(ByteBuffer, SwappedElementsAreReversedOneByOne)
{
    ByteBuffer b;
    b.setSwapBytes(true);
    const uint16_t values[] = {0x0102, 0x0304};
    b.appendElements(values, 2, 2);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ByteBuffer, NumberTexts)
{
    struct Case
    {
        int precision;
        double value;
        const char* expected;
    };
    // Plain notation drops trailing zeros but keeps one digit after the point, unless the
    // precision is 0. The rows pin down where the exponent form takes over: 0.001 and 1e8 are
    // still plain, 0.0001 and 1e9 are not, and zero takes the exponent form. That form keeps all
    // its decimals.
    const Case cases[] = {
        {3, 0.0, "0.000e+00"},    {0, 100.0, "100"},
        {6, 1.5, "1.5"},          {6, 2.0, "2.0"},
        {6, -0.25, "-0.25"},      {2, 1e9, "1.00e+09"},
        {3, 0.0001, "1.000e-04"}, {6, 0.001, "0.001"},
        {1, 12.0, "12.0"},        {4, 100000000.0, "100000000.0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        ByteBuffer b;
        // The leading character shows that the number is added behind existing content instead of
        // replacing it.
        b.append("=", 0);
        ASSERT_TRUE(b.appendFloatText(c.precision, c.value));
        EXPECT_EQ(std::string(b.c_str()), std::string("=") + c.expected);
        EXPECT_EQ(b.getData()[b.getLength()], 0);
    }
    ByteBuffer b;
    b.appendIntText(-42);
    b.appendIntText(7);
    EXPECT_STREQ(b.c_str(), "-427");
    EXPECT_EQ(b.getLength(), 4);

    // With 200 decimals 0.5 would be 202 characters long before trimming, so a large precision
    // must not upset the short result.
    ByteBuffer wide;
    ASSERT_TRUE(wide.appendFloatText(200, 0.5));
    EXPECT_EQ(std::string(wide.c_str()), "0.5");
}

TEST(ByteOrder, ValuesAndArraysTurnAround)
{
    // The value is chosen so that the swapped one has its sign bit set. The functions change the
    // variable in place and also return the result.
    int16_t s = 0x0180;
    EXPECT_EQ(swap16(&s), int16_t(0x8001));
    EXPECT_EQ(s, int16_t(0x8001));
    int32_t i = 0x01020304;
    EXPECT_EQ(swap32(&i), 0x04030201);

    uint8_t id[4] = {'R', 'I', 'F', 'F'};
    reverseBytes(id, 4);
    EXPECT_EQ(std::memcmp(id, "FFIR", 4), 0);

    // Only two of the three elements are swapped, so the last one shows an overrun. A count of -1
    // must do nothing, and the size_t overload then turns the first element back.
    int16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    swap16Array(shorts, 2);
    EXPECT_EQ(shorts[0], 0x0201);
    EXPECT_EQ(shorts[1], 0x0403);
    EXPECT_EQ(shorts[2], 0x0506);
    swap16Array(shorts, -1);
    swap16Array(shorts, size_t(1));
    EXPECT_EQ(shorts[0], 0x0102);

    // Swapping twice restores the values, which exercises the typed and the untyped overload
    // together.
    float floats[2] = {1.0f, 2.0f};
    swap32Array(floats, 2);
    swap32Array(static_cast<void*>(floats), size_t(2));
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[1], 2.0f);
    int32_t ints[1] = {0x0a0b0c0d};
    swap32Array(ints, 0);
    EXPECT_EQ(ints[0], 0x0a0b0c0d);
    swap32Array(ints, 1);
    EXPECT_EQ(ints[0], 0x0d0c0b0a);
}

TEST(ByteBlock, OwnsACopyAndKeepsItOnANullSource)
{
    ByteBlock block;
    // Starts at 7 to show that an empty block writes a size of 0.
    size_t size = 7;
    EXPECT_EQ(block.get(&size), nullptr);
    EXPECT_EQ(size, 0u);
    // Size 0 measures the text and includes its terminator, so "text" is 5 bytes. ByteBuffer
    // leaves the terminator out of its length.
    ASSERT_TRUE(block.assign("text", 0));
    EXPECT_STREQ(reinterpret_cast<const char*>(block.get(&size)), "text");
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(block.assign(nullptr, 3));
    EXPECT_STREQ(reinterpret_cast<const char*>(block.getData()), "text");
    ASSERT_TRUE(block.assign("\x01\x02", 2));
    block.get(&size);
    EXPECT_EQ(size, 2u);

    OwnedText slot;
    slot.set("name", 5);
    EXPECT_STREQ(slot.get(&size), "name");
    EXPECT_EQ(size, 5u);
    slot.set("abc", 2);
    EXPECT_STREQ(slot.get(&size), "ab") << "a count without the terminator still gives a terminated text";
    // A count of 1 has room for the terminator alone, so the slot becomes empty and answers null
    // with size 0.
    slot.set("x", 1);
    EXPECT_EQ(slot.get(&size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(stringHostData(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
}
} // namespace
