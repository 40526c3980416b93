/*
 * Checks how a font description is read from text and written back, and how raw font bytes become
 * a family that can be looked up by name.
 */
#include "platform/gui/CFontDesc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Platform;

TEST(CFontDesc, FamilyAndSizeFromText)
{
    struct Case
    {
        const char* text;
        const char* family;
        double size;
    };
    // The last hyphen splits off the size, so "a-b-14" is "a-b" at 14. Sizes of 0 or 100000 fall
    // back to 12, and an empty family to DejaVu Sans.
    const Case cases[] = {
        {"arial-12", "arial", 12},  {"Title-9.5", "Title", 9.5}, {"plain", "plain", 12},
        {"a-b-14", "a-b", 14},      {"zero-0", "zero", 12},      {"neg--3", "neg-", 3},
        {"-20", "DejaVu Sans", 20}, {"", "DejaVu Sans", 12},     {"huge-100000", "huge", 12},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto font = CFontDesc::fromString(c.text);
        EXPECT_EQ(font.getName(), c.family);
        EXPECT_EQ(font.getSize(), c.size);
    }
    EXPECT_EQ(CFontDesc("arial", 12).toString(), "arial-12");
    // A fractional size is written with two decimals.
    EXPECT_EQ(CFontDesc("x", 9.5).toString(), "x-9.50");
}

TEST(CFontDesc, TrueTypeBytesRegisterAFamilyAndGarbageDoesNot)
{
    EXPECT_FALSE(CFontDesc::registerFontData("Broken", "not a font", 10));
    EXPECT_FALSE(CFontDesc::registerFontData("Empty", nullptr, 0));
    EXPECT_FALSE(CFontDesc::isFamilyAvailable("Broken"));
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
    if (!in) GTEST_SKIP() << "DejaVu fonts are not installed (fonts-dejavu-core)";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(CFontDesc::registerFontData("Skin Title", bytes.data(), bytes.size()));
    // The lookup ignores case.
    EXPECT_TRUE(CFontDesc::isFamilyAvailable("skin title"));
}
