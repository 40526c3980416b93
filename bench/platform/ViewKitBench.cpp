/*
 * Times painting and mouse handling on view trees built in memory. One fixture lays out panels of
 * small controls with mixed looks, for a full repaint into an offscreen context, a repaint of one
 * invalidated control and a refresh with nothing to do. The other nests containers, to time a
 * mouse move down to the deepest view. Both are built before the timed loops, so their setup stays
 * out of the figures.
 */
#include "platform/gui/CControl.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"

#include <benchmark/benchmark.h>

using namespace Platform;

namespace
{
/** One of four looks: a filled rect, a rounded path with an outline, an ellipse with text, a bitmap. */
class MixedView : public CControl
{
public:
    // The bitmap is borrowed as a plain pointer, so its owner must keep it for as long as the view
    // may draw.
    MixedView(const CRect& size, int kind, CBitmap* bitmap) : CControl(size), kind(kind), bitmap(bitmap) {}

    void draw(CDrawContext* context) override
    {
        // The remainder picks the look: kind 7 gives 3, the bitmap case.
        switch (kind % 4)
        {
        case 0:
            context->setFillColour({200, 60, 60, 255});
            context->drawRect(size, DrawStyle::filled);
            break;
        case 1:
        {
            SharedPointer<CGraphicsPath> path(context->createGraphicsPath(), true);
            path->addRoundRect(size, 6);
            context->setFillColour({60, 160, 90, 255});
            context->setFrameColour({250, 250, 250, 255});
            context->drawGraphicsPath(*path, PathDrawMode::filled);
            context->drawGraphicsPath(*path, PathDrawMode::stroked);
            break;
        }
        case 2:
            context->setFillColour({60, 90, 200, 255});
            context->drawEllipse(size, DrawStyle::filled);
            context->setFontColour({255, 255, 255, 255});
            context->drawString("42.0", size, kCenterText);
            break;
        default:
            context->drawBitmap(*bitmap, size, {0, 0}, 0.8f);
            break;
        }
    }

private:
    int kind;
    CBitmap* bitmap;
};

/** A 1000 x 700 frame of 200 views in 10 panels of 20, each 40 x 40. */
struct Editor
{
    Editor() : frame(new CFrame(CRect{0, 0, 1000, 700}), true), bitmap(makeOwned<CBitmap>(40, 40))
    {
        auto context = COffscreenContext::create(*bitmap);
        context->setFillColour({240, 200, 40, 255});
        context->drawEllipse({0, 0, 40, 40}, DrawStyle::filled);
        context->endDraw();
        frame->open();
        frame->setBackgroundColor({20, 20, 30, 255});
        for (int p = 0; p < 10; ++p)
        {
            // Five panels to a row: panel 7 is column 2, row 1, so it spans x 400 to 600 and y 350
            // to 700.
            auto* panel = new CViewContainer(
                CRect{(p % 5) * 200.0, (p / 5) * 350.0, (p % 5) * 200.0 + 200.0, (p / 5) * 350.0 + 350.0});
            panel->setBackgroundColor({40, 40, 50, 255});
            frame->addView(panel);
            for (int i = 0; i < 20; ++i)
            {
                // Positions are relative to the panel. View 19 is column 3, row 4, at x 148 and y
                // 274; it ends at y 314, inside the panel's height of 350.
                const double x = 10.0 + (i % 4) * 46.0;
                const double y = 10.0 + (i / 4) * 66.0;
                // 20 is a multiple of 4, so the look follows the column i % 4, and the four looks
                // get 50 views each.
                auto* view = new MixedView(CRect{x, y, x + 40.0, y + 40.0}, p * 20 + i, bitmap.get());
                panel->addView(view);
                if (!first) first = view;
            }
        }
        // Refreshes once here, so that the first paint is not left to the timed loop.
        frame->refresh();
    }
    SharedPointer<CFrame> frame;
    SharedPointer<CBitmap> bitmap;
    CView* first = nullptr;
};

void BM_FullRepaint(benchmark::State& state)
{
    Editor editor;
    // At scale 2 the same area is 2000 x 1400 pixels, four times as many as at scale 1.
    const double scale = static_cast<double>(state.range(0));
    auto context = COffscreenContext::create(nullptr, 1000, 700, scale);
    for (auto _ : state)
    {
        editor.frame->drawArea(*context, {0, 0, 1000, 700});
        benchmark::DoNotOptimize(context->getBitmap());
    }
}
BENCHMARK(BM_FullRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RepaintOneDirtyControl(benchmark::State& state)
{
    Editor editor;
    for (auto _ : state)
    {
        // Invalidated again in each iteration, since the refresh that follows uses up the dirty
        // mark.
        editor.first->invalid();
        editor.frame->refresh();
    }
}
BENCHMARK(BM_RepaintOneDirtyControl)->Unit(benchmark::kMicrosecond);

/** Six nested containers, the deepest holding the view the mouse moves over. */
struct DeepTree
{
    DeepTree() : frame(new CFrame(CRect{0, 0, 400, 400}), true)
    {
        frame->open();
        CViewContainer* parent = frame.get();
        for (int depth = 0; depth < 6; ++depth)
        {
            // Inset by 5 in its parent and 10 smaller per level, so widths run from 390 down to
            // 340. The siblings lie at x 250 or beyond, clear of the mouse position.
            auto* c = new CViewContainer(CRect{5, 5, 395.0 - depth * 10.0, 395.0 - depth * 10.0});
            for (int sibling = 0; sibling < 8; ++sibling)
                c->addView(new CView(
                    CRect{300.0 - depth * 10.0, sibling * 10.0, 310.0 - depth * 10.0, sibling * 10.0 + 8.0}));
            // At depth 0 the frame is still empty and null is passed; deeper down the parent
            // already holds its eight siblings, and the first of them is passed.
            parent->addView(c, parent->getNbViews() ? parent->getView(0) : nullptr);
            parent = c;
        }
        leaf = new CControl(CRect{10, 10, 200, 200});
        parent->addView(leaf);
    }
    SharedPointer<CFrame> frame;
    CControl* leaf;
};

void BM_MouseMoveThroughSixLevels(benchmark::State& state)
{
    DeepTree tree;
    int i = 0;
    for (auto _ : state)
    {
        // Alternates between two points, so that consecutive moves differ. Six insets of 5 turn
        // (100, 100) into (70, 70) in the deepest container, inside the leaf's 10 to 200.
        const double d = (i++ & 1) ? 1.0 : 0.0;
        benchmark::DoNotOptimize(tree.frame->platformOnMouseMoved({100.0 + d, 100.0 + d}, 0));
    }
}
BENCHMARK(BM_MouseMoveThroughSixLevels);

void BM_RefreshTickWithNothingDirty(benchmark::State& state)
{
    Editor editor;
    for (auto _ : state)
        editor.frame->refresh();
}
BENCHMARK(BM_RefreshTickWithNothingDirty);
} // namespace
