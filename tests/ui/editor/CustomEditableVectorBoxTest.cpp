// The skinned text boxes under the mouse: "hasHover" false keeps their plain looks, as it keeps a
// button's, while the boxes that have it draw their hover looks.
#include "EditorFixture.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/editor/CustomEditableVectorBox.h"

#include <string>

using namespace EditorTesting;

namespace
{
struct TextBoxes : ScriptedRoot
{
    /** The colour the item of name draws at its centre, with the mouse over it or not. */
    CColor drawnUnder(const std::string& name, bool mouseOver)
    {
        auto& box = dynamic_cast<Vuvazi::CustomEditableVectorBox&>(*ui().getControls(name).at(0));
        CPoint at = box.getViewSize().getCenter();
        if (mouseOver)
            box.onMouseEntered(at, {});
        else
            box.onMouseExited(at, {});
        // A fresh context for each drawing, as large as the box in the skin. The four boxes all
        // lie at 0,0, so pixel 20,10 is the centre of any of them, and no box shows through in
        // another's result.
        auto context = COffscreenContext::create(nullptr, 40, 20);
        context->beginDraw();
        box.draw(context.get());
        context->endDraw();
        const CColor colour = context->getBitmap()->getPixel(20, 10);
        // Leaves the box without the mouse, so the next case on the same item starts from there.
        box.onMouseExited(at, {});
        return colour;
    }
};
} // namespace

TEST_F(TextBoxes, WithoutHoverTheBoxDrawsItsPlainLookUnderTheMouse)
{
    std::string skin;
    for (const char* name : {"quiet", "lively", "quietMenu", "livelyMenu"})
    {
        const std::string n = name;
        // The four looks have four different colours, so the one pixel read back tells which look
        // was drawn.
        skin += n + ".position = 0,0\n" + n + ".size = 40,20\n" + n + ".useSelectedVariant = true\n" + n +
                ".backgroundColor = #102030\n" + n + ".backgroundColor.hover = #405060\n" + n +
                ".backgroundColor.selected = #708090\n" + n + ".backgroundColor.selected.hover = #A0B0C0\n";
    }
    // The lively pair leaves hasHover out and still hovers, so these boxes hover unless the skin
    // switches it off.
    merge(skin + "quiet.hasHover = false\nquietMenu.hasHover = false\n");
    eval("window.addItem(new TextBox('quiet')); window.addItem(new TextBox('lively'));"
         "window.addItem(new DropDown('quietMenu')); window.addItem(new DropDown('livelyMenu'));");
    const CColor plain{0x10, 0x20, 0x30, 255};
    const CColor hover{0x40, 0x50, 0x60, 255};
    const CColor selected{0x70, 0x80, 0x90, 255};
    const CColor selectedHover{0xA0, 0xB0, 0xC0, 255};
    struct Case
    {
        const char* item;
        float value;
        bool mouseOver;
        CColor expected;
    };
    // With useSelectedVariant on, the value picks the look: at 1 a text box is selected, so quiet
    // stays #708090 under the mouse while lively goes on to #A0B0C0. Switching hover off takes
    // away the hover looks only, not the selected one.
    const Case cases[] = {
        {"quiet", 0.0f, true, plain},
        {"quiet", 1.0f, true, selected},
        {"quiet", 0.0f, false, plain},
        {"quiet", 1.0f, false, selected},
        {"lively", 0.0f, true, hover},
        {"lively", 1.0f, true, selectedHover},
        {"lively", 0.0f, false, plain},
        {"lively", 1.0f, false, selected},
        // A menu never shows the selected looks.
        {"quietMenu", 1.0f, true, plain},
        {"livelyMenu", 1.0f, true, hover},
        {"livelyMenu", 1.0f, false, plain},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.item) + " value " + std::to_string(c.value) +
                     (c.mouseOver ? " over" : ""));
        // Set again for each case, since the items live through the whole table and would keep an
        // earlier value.
        ui().getControls(c.item).at(0)->getControl()->setValue(c.value);
        EXPECT_EQ(drawnUnder(c.item, c.mouseOver), c.expected);
    }
}
