// The curve displayers under the waveform item: channel bands, the box and text records of
// "CustomClass" per variant, and the text box drawing.
#include "tests/ui/editor/EditorFixture.h"

#include "platform/gui/COffscreenContext.h"
#include "ui/controls/CurveDisplayers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EditorTesting;
using Displayer = Vuvazi::SampleDisplayer<Vuvazi::CustomClassName>;

namespace
{
/** A provider with a settable channel count whose values are unused. */
class ChannelsOnly : public Vuvazi::SampleProvider
{
public:
    std::uint64_t size() override { return 0; }
    float getValue(std::uint64_t) override { return 0.0f; }
    int getNumChannels() override { return channels; }
    void setChannel(int c) override { channel = c; }
    int getChannel() override { return channel; }
    int channels = 1;
    int channel = 0;
};

// Adds nothing to the skin fixture except a suite name for the tests below.
struct Displayers : SkinStore
{
};
} // namespace

// Each channel gets an equal share of the Y range, channel 0 at the top. With two channels,
// channel 1 owns -1 to 0, so y = 0, the middle of the full range, lands at -0.5.
TEST_F(Displayers, ChannelsTakeBandsFromTheTop)
{
    struct Case
    {
        int channels;
        int channel;
        float y;
        float expected;
    };
    // Y range -1..1: two channels halve it, three cut it in thirds.
    const Case cases[] = {
        {1, 0, 0.5f, 0.5f},         {2, 0, -1.0f, 0.0f},       {2, 0, 1.0f, 1.0f},
        {2, 1, -1.0f, -1.0f},       {2, 1, 1.0f, 0.0f},        {2, 1, 0.0f, -0.5f},
        {3, 0, -1.0f, 1.0f / 3.0f}, {3, 1, 1.0f, 1.0f / 3.0f}, {3, 2, -1.0f, -1.0f},
        {3, 2, 1.0f, -1.0f / 3.0f},
    };
    // One displayer serves all the cases, so the channel and the channel count must be taken from
    // the provider anew for each transform.
    Displayer displayer;
    ChannelsOnly provider;
    displayer.provider = &provider;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, channel " + std::to_string(c.channel));
        provider.channels = c.channels;
        provider.channel = c.channel;
        EXPECT_NEAR(displayer.transformY(c.y), c.expected, 1e-6);
    }
}

// With minY equal to maxY the range has no height, and scaling by dividing through it would give
// NaN or infinity. Any y, inside the range or not, must land on 0.25.
TEST_F(Displayers, AFlatYRangeDrawsTheBandsFlatAtItsBottom)
{
    merge("CustomClass.minY = 0.25\nCustomClass.maxY = 0.25\n");
    Displayer displayer;
    ChannelsOnly provider;
    provider.channels = 2;
    displayer.provider = &provider;
    for (float y : {-1.0f, 0.25f, 3.0f})
    {
        const float banded = displayer.transformY(y);
        EXPECT_TRUE(std::isfinite(banded));
        EXPECT_EQ(banded, 0.25f);
    }
}

TEST_F(Displayers, CanvasIsInsetByTheOffsetOnEverySide)
{
    merge("CustomClass.size = 120,60\nCustomClass.canvasSize.position = 10,5\n"
          "CustomClass.canvasSize.size = 100,50\nCustomClass.offset = 4,2\n");
    Displayer displayer;
    // The canvas runs from 10,5 to 110,55; the offset of 4,2 is taken off at both ends, which
    // gives 14,7 to 106,53.
    EXPECT_EQ(displayer.getCanvas(), (CRect{14, 7, 106, 53}));
    // One point for each pixel of the inset width: 106 - 14 = 92.
    EXPECT_EQ(displayer.getNumPoints(), 92);
    EXPECT_EQ(displayer.getCanvas().getHeight(), 46);
}

TEST_F(Displayers, VariantRecordsDoNotFallBackToThePlainKey)
{
    merge("CustomClass.backgroundColor = #102030\nCustomClass.borderColor = #405060\n"
          "CustomClass.borderColor.hover = #708090\n");
    const auto* plain = Vuvazi::getCurveBoxProperties("default");
    const auto* hover = Vuvazi::getCurveBoxProperties("hover");
    ASSERT_TRUE(plain && hover);
    EXPECT_EQ(plain->backgroundColor, (CColor{0x10, 0x20, 0x30, 255}));
    // The hover record sets only a border, so its background stays unset instead of borrowing
    // #102030 from the plain key.
    EXPECT_EQ(hover->backgroundColor, Vuvazi::SkinValues::noColour);
    EXPECT_EQ(hover->borderColor, (CColor{0x70, 0x80, 0x90, 255}));
    EXPECT_EQ(hover->foregroundColor, hover->borderColor); // its own border colour
    // A variant with no key of its own has no box record at all, so callers must expect null. The
    // text lookup differs: it answers for "pressed" just what it answers for "default".
    EXPECT_EQ(Vuvazi::getCurveBoxProperties("pressed"), nullptr);
    EXPECT_EQ(Vuvazi::getCurveTextProperties("pressed"), Vuvazi::getCurveTextProperties("default"));
}

TEST_F(Displayers, OnlyAValueOfExactlyOneShowsTheSelectedRecords)
{
    Displayer displayer;
    struct Case
    {
        float value;
        const char* variant;
    };
    // 0.999 shows that there is no rounding and no threshold below 1.
    for (const Case& c : {Case{1.0f, "selected"}, Case{0.999f, "default"}, Case{0.0f, "default"}})
    {
        SCOPED_TRACE(c.value);
        displayer.setValue(c.value);
        EXPECT_STREQ(displayer.getVariant(), c.variant);
        // Pointers are compared, so the displayer must hand out the very record the lookup finds.
        EXPECT_EQ(displayer.getBoxProperties(displayer.getVariant()),
                  Vuvazi::getCurveBoxProperties(c.variant));
    }
}

TEST_F(Displayers, PaddingAndTextPositionShapeTheTextRectangle)
{
    merge("CustomClass.position = 10,20\nCustomClass.size = 100,30\nCustomClass.horizontalPadding = 4\n"
          "CustomClass.textPosition = 3,2\n");
    Displayer displayer;
    EXPECT_EQ(displayer.getViewSize(), (CRect{10, 20, 110, 50}));
    // Left is 10 + 4 + 3 = 17, top is 20 + 2 = 22 and right is 110 - 4 = 106. The padding narrows
    // both sides, while the text position moves only the left and top edges.
    EXPECT_EQ(displayer.getTextRect(), (CRect{17, 22, 106, 50}));
}

TEST_F(Displayers, AnEmptyTextDrawsTheBoxOnly)
{
    merge("CustomClass.size = 40,20\nCustomClass.backgroundColor = #204060\n"
          "CustomClass.foregroundColor = #FFFFFF\n");
    for (const char* text : {"", "Wave"})
    {
        SCOPED_TRACE(text);
        Displayer displayer;
        displayer.setText(text);
        // The target is as large as the box, so the background covers each pixel and whatever
        // differs from it must be text.
        auto target = COffscreenContext::create(nullptr, 40, 20);
        target->beginDraw();
        // The qualified call runs the box's own draw even if a derived class overrides it, which
        // keeps the curve out of the picture.
        displayer.Displayer::Box::draw(target.get());
        // Drawing has to be finished before the pixels are read back.
        target->endDraw();
        int other = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                if (target->getBitmap()->getPixel(x, y) != CColor{0x20, 0x40, 0x60, 255}) ++other;
        if (*text)
            EXPECT_GT(other, 0);
        else
            EXPECT_EQ(other, 0);
        // Drawing clears the dirty flag, with or without text.
        EXPECT_FALSE(displayer.isDirty());
    }
}
