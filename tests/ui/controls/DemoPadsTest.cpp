// The demo panel over the engine plug-in on the demo content: a click on a drum's pad is heard
// from the next audio block on, with silence before it.
// plume-libs: plume_allocation_counter
#include "platform/gui/CViewContainer.h"
#include "plugin/EngineVst.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/ui/editor/EditorFixture.h"
#include "ui/controls/CustomKeyboard.h"
#include "ui/controls/CustomPad.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Platform;

namespace
{
constexpr int blockSize = 256;

template <class Kind> Kind* findFirst(CView* view)
{
    if (auto* found = dynamic_cast<Kind*>(view)) return found;
    if (CViewContainer* container = view->asViewContainer())
        for (CView* child : container->getChildren())
            if (Kind* found = findFirst<Kind>(child)) return found;
    return nullptr;
}

Reru::CustomPad* findPad(CView* view, int note)
{
    if (auto* pad = dynamic_cast<Reru::CustomPad*>(view); pad && pad->scriptGetNote() == note) return pad;
    if (CViewContainer* container = view->asViewContainer())
        for (CView* child : container->getChildren())
            if (Reru::CustomPad* found = findPad(child, note)) return found;
    return nullptr;
}

struct DemoPads : EditorTesting::EngineRoot
{
    void SetUp() override
    {
        if (!ready()) GTEST_SKIP() << "no demo content in this build";
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
        const std::filesystem::path skin = std::filesystem::path(PLUME_DEMO_CONTENT_DIR) / "ui";
        ui().load(skin.string());
        std::ifstream in(skin / "scripts" / "main.js");
        const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(eval(script + "\nmain(); 'built'"), "built");
    }
    void TearDown() override
    {
        if (!ready()) return;
        effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
    /** The peak of one rendered block. */
    float block()
    {
        std::array<float, blockSize> l{}, r{};
        float* outputs[] = {l.data(), r.data()};
        effect->processReplacing(effect, nullptr, outputs, blockSize);
        float peak = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            peak = std::max({peak, std::abs(l[i]), std::abs(r[i])});
        return peak;
    }
};

TEST_F(DemoPads, AClickOnTheKickPadIsHeardFromTheNextBlock)
{
    Reru::CustomPad* kick = findPad(&ui(), 36);
    ASSERT_NE(kick, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(block(), 0.0f) << "block " << i;
    CPoint at;
    kick->onMouseDown(at, CButtonState(kLButton));
    EXPECT_GT(block(), 0.0f);
    kick->onMouseUp(at, CButtonState(kLButton));
}

TEST_F(DemoPads, AHeldPadShowsItsLitPictureOverItsOwnBackground)
{
    Reru::CustomPad* kick = findPad(&ui(), 36);
    ASSERT_NE(kick, nullptr);
    // The frame and the root at the size of the demo's panel, as the editor opens them.
    frame->setSize(480, 380);
    ui().setViewSize(CRect{0, 0, 480, 380});
    CPoint centre = kick->getViewSize().getCenter();
    kick->localToFrame(centre);
    auto colourAt = [&]
    {
        const auto picture = frame->renderToBitmap(1.0);
        const CColor c = picture->getPixel(int(centre.x), int(centre.y));
        return std::array<int, 3>{c.red, c.green, c.blue};
    };
    EXPECT_EQ(colourAt(), (std::array<int, 3>{0x2A, 0x30, 0x3A}));
    CPoint at;
    kick->onMouseEntered(at, CButtonState());
    kick->onMouseDown(at, CButtonState(kLButton));
    // The lit picture is the active colour at 90 of 255 over the pad's background.
    const auto lit = colourAt();
    const std::array<int, 3> expected{(0xE8 * 90 + 0x2A * 165 + 127) / 255,
                                      (0xB4 * 90 + 0x30 * 165 + 127) / 255,
                                      (0x50 * 90 + 0x3A * 165 + 127) / 255};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(lit[size_t(c)], expected[size_t(c)], 3) << c;
    kick->onMouseUp(at, CButtonState(kLButton));
    EXPECT_EQ(colourAt(), (std::array<int, 3>{0x2A, 0x30, 0x3A}));
}

// The notes the panel plays also go out to the host: the test host answers without recording
// them, so that what is counted is the plug-in's own work.
TEST_F(DemoPads, RenderingWhileThePanelPlaysAThousandNotesAllocatesNothing)
{
    Reru::CustomPad* kick = findPad(&ui(), 36);
    auto* keyboard = findFirst<Reru::CustomKeyboard>(&ui());
    ASSERT_NE(kick, nullptr);
    ASSERT_NE(keyboard, nullptr);
    CPoint at;
    host.setRecording(false);
    long allocations = 0;
    for (int i = 0; i < 1100; ++i)
    {
        CControl* key = keyboard->getKeys()[static_cast<std::size_t>(i % 88)];
        CPoint centre = key->getViewSize().getCenter();
        if (i % 2 == 0)
            kick->onMouseDown(at, CButtonState(kLButton));
        else
            key->onMouseDown(centre, CButtonState(kLButton));
        const long before = TestSupport::allocationCountOnThisThread();
        block();
        const long during = TestSupport::allocationCountOnThisThread() - before;
        if (i % 2 == 0)
            kick->onMouseUp(at, CButtonState(kLButton));
        else
            key->onMouseUp(centre, CButtonState(kLButton));
        // The first hundred notes warm the voices up; the thousand after them are steady.
        if (i >= 100) allocations += during;
    }
    EXPECT_EQ(allocations, 0);
}
} // namespace
