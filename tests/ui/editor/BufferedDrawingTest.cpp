// plume-sanitize: address
// The scripted canvas drawn through its cached image: one rendering per update, the fading trail
// of the persistence image, and an off-screen context that cannot be made.
#include "EditorFixture.h"

#include "platform/gui/COffscreenContext.h"
#include "ui/editor/CustomCanvas.h"

#include <gmock/gmock.h>

#include <cstdlib>

using namespace EditorTesting;
using ::testing::HasSubstr;

namespace
{
/** A canvas whose first off-screen contexts cannot be made. */
struct FlakyCanvas : Vuvazi::CustomCanvas
{
    using CustomCanvas::CustomCanvas;
    SharedPointer<COffscreenContext> makeOffscreen(double width, double height) override
    {
        if (failures > 0)
        {
            --failures;
            return {};
        }
        return CustomCanvas::makeOffscreen(width, height);
    }
    int failures = 1;
};

struct Canvases : ScriptedRoot
{
    Canvases() : target(COffscreenContext::create(nullptr, 400, 300))
    {
        merge("cv.position = 10,10\ncv.size = 40,30\n");
        // Each rendering fills a 4 x 4 square 10 pixels right of the last one's.
        eval("var renders = 0; var cv = new Canvas('cv');"
             "cv.whenDraw = function(d) { d.setColor('#FF0000FF'); d.fillRect(10 * renders, 0, 4, 4); "
             "renders++; };"
             "window.addItem(cv);");
    }
    Vuvazi::CustomCanvas& canvas()
    {
        return dynamic_cast<Vuvazi::CustomCanvas&>(*ui().getControls("cv").at(0));
    }
    void repaint() { canvas().draw(target.get()); }
    /** The cached image's alpha at the square of rendering n. */
    int trail(int n) { return canvas().getCachedImage()->getPixel(10 * n + 1, 1).alpha; }

    SharedPointer<COffscreenContext> target;
};
} // namespace

TEST_F(Canvases, RepaintsWithoutAnUpdateDrawTheCachedContent)
{
    repaint();
    repaint();
    EXPECT_EQ(eval("renders"), "1");
    EXPECT_FALSE(canvas().isDirty());
    // The cached image lands at the canvas's place.
    EXPECT_EQ(target->getBitmap()->getPixel(11, 11), (CColor{255, 0, 0, 255}));
    EXPECT_EQ(target->getBitmap()->getPixel(9, 9).alpha, 0);
    eval("cv.update()");
    repaint();
    repaint();
    EXPECT_EQ(eval("renders"), "2");
    // A new size is drawn again at that size.
    canvas().setViewSize({10, 10, 60, 40});
    repaint();
    EXPECT_EQ(eval("renders"), "3");
    EXPECT_EQ(canvas().getCachedImage()->getWidth(), 50);
    // The drawing object is gone once the script's call has ended.
    EXPECT_THAT(eval("var kept; cv.whenDraw = function(d) { kept = d; }; cv.update();"),
                HasSubstr("undefined"));
    repaint();
    EXPECT_THAT(eval("kept.fillRect(0, 0, 1, 1)"), HasSubstr("error"));
}

TEST_F(Canvases, EachRenderingShowsThePreviousOneAtThePersistenceAmount)
{
    eval("cv.persistenceAmount = 0.5");
    ASSERT_TRUE(canvas().hasPersistenceImage());
    struct Case
    {
        int rendering;
        std::vector<int> alphas; // of the squares of renderings 0, 1, 2
    };
    const Case cases[] = {{0, {255, 0, 0}}, {1, {128, 255, 0}}, {2, {64, 128, 255}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rendering);
        eval("cv.update()");
        repaint();
        for (int n = 0; n < 3; ++n)
            EXPECT_LE(std::abs(trail(n) - c.alphas[static_cast<std::size_t>(n)]), 2) << n;
    }

    // Detached and attached again, the trail starts empty.
    SharedPointer<CView> keep(&canvas());
    ui().removeView(&canvas(), false);
    ui().addView(keep.get());
    keep.get()->remember();
    eval("cv.update()");
    repaint();
    EXPECT_EQ(trail(2), 0);
    EXPECT_EQ(trail(3), 255);
}

TEST_F(Canvases, NoPersistenceAmountNoPersistenceImage)
{
    for (int i = 0; i < 3; ++i)
    {
        eval("cv.update()");
        repaint();
        EXPECT_FALSE(canvas().hasPersistenceImage());
    }
    EXPECT_EQ(trail(1), 0);
    eval("cv.persistenceAmount = 0.25");
    EXPECT_TRUE(canvas().hasPersistenceImage());
    eval("cv.persistenceAmount = 0");
    EXPECT_FALSE(canvas().hasPersistenceImage());
    EXPECT_THAT(eval("cv.persistenceAmount = NaN"), HasSubstr("error"));
}

TEST_F(Canvases, WithoutAnOffscreenContextNothingIsDrawnAndTheNextRepaintTriesAgain)
{
    auto* flaky = new FlakyCanvas("cv2");
    merge("cv2.position = 100,100\ncv2.size = 20,20\n");
    ui().addItem(flaky);
    flaky->setDirty(true);
    flaky->draw(target.get());
    EXPECT_EQ(flaky->getRenderCount(), 0);
    EXPECT_FALSE(flaky->hasCachedImage());
    EXPECT_FALSE(flaky->isDirty());
    flaky->draw(target.get());
    EXPECT_EQ(flaky->getRenderCount(), 1);
    EXPECT_TRUE(flaky->hasCachedImage());
}

TEST_F(Canvases, TheDrawingObjectRefusesBadValuesAsScriptErrors)
{
    struct Case
    {
        const char* call;
        const char* error;
    };
    const Case cases[] = {{"d.setColor('red-ish')", "not a colour"},
                          {"d.setLineWidth(-1)", "not a line width"},
                          {"d.setFont('')", "not a font"},
                          {"d.drawBitmap('../../secret.png', 0, 0)", "no skin bitmap"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        eval(std::string("var answer = ''; cv.whenDraw = function(d) { try { ") + c.call +
             "; } catch (e) { answer = String(e); } }; cv.update();");
        repaint();
        EXPECT_THAT(eval("answer"), HasSubstr(c.error));
    }
}
