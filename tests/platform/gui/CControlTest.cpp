/*
 * Checks how a control stores its value and how it announces edits. A listener and a host editor
 * write to one shared event log, so the joined text shows both which calls were made and their
 * order across the two receivers. Edits nest: the opening beginEdit and the matching last endEdit
 * are reported, and removing the control from its frame ends an edit that is still open.
 */
#include "ViewProbes.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

namespace
{
struct Listener : CControlListener
{
    explicit Listener(EventLog& log) : log(log) {}
    void valueChanged(CControl* c) override { log.add("changed " + std::to_string(c->getValue())); }
    void controlBeginEdit(CControl* c) override { log.add("begin " + std::to_string(c->getTag())); }
    void controlEndEdit(CControl* c) override { log.add("end " + std::to_string(c->getTag())); }
    EventLog& log;
};

// The host prefix keeps these entries apart from those of the listener, which uses the same log.
struct Editor : VSTGUIEditorInterface
{
    explicit Editor(EventLog& log) : log(log) {}
    void beginEdit(std::int32_t tag) override { log.add("host begin " + std::to_string(tag)); }
    void endEdit(std::int32_t tag) override { log.add("host end " + std::to_string(tag)); }
    EventLog& log;
};
} // namespace

TEST(CControl, ValueRangeAndDefault)
{
    CControl control(CRect{0, 0, 10, 10});
    EXPECT_EQ(control.getDefaultValue(), 0.5f);
    EXPECT_EQ(control.getTag(), -1);
    struct Case
    {
        float min, max, value, normalized, bounced;
    };
    // The normalized value is the distance from the minimum divided by the range and is not
    // clamped: for 2 to 4 a value of 1 gives (1 - 2) / 2 = -0.5. An empty range gives 0 instead of
    // dividing by zero. Bouncing moves the value to the nearest limit, here 2.
    const Case cases[] = {
        {0, 1, 0.25f, 0.25f, 0.25f}, {0, 1, 1.2f, 1.2f, 1.0f}, {-1, 1, 0, 0.5f, 0},
        {2, 4, 1, -0.5f, 2},         {0, 0, 3, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        control.setMin(c.min);
        control.setMax(c.max);
        control.setValue(c.value);
        EXPECT_FLOAT_EQ(control.getValue(), c.value); // stored as given
        EXPECT_FLOAT_EQ(control.getValueNormalized(), c.normalized);
        control.bounceValue();
        EXPECT_FLOAT_EQ(control.getValue(), c.bounced);
    }
}

TEST(CControl, TheFirstBeginAndLastEndReachTheListenerAndTheHostForTagsFromZero)
{
    struct Case
    {
        std::int32_t tag;
        const char* expected;
    };
    // The listener hears about every tag, while the host is left out for -1, the tag a control has
    // by default.
    const Case cases[] = {
        {7, "begin 7|host begin 7|changed 1.000000|end 7|host end 7"},
        {0, "begin 0|host begin 0|changed 1.000000|end 0|host end 0"},
        {-1, "begin -1|changed 1.000000|end -1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        EventLog log;
        Listener listener(log);
        Editor editor(log);
        auto frame = makeOwned<CFrame>(CRect{0, 0, 100, 100}, &editor);
        frame->open();
        auto* control = new CControl(CRect{0, 0, 10, 10}, &listener, c.tag);
        frame->addView(control);
        control->beginEdit();
        control->beginEdit(); // nested: no second gesture
        control->setValue(1.0f);
        // Storing the value adds nothing to the log; this call produces the single changed entry.
        control->valueChanged();
        control->endEdit();
        EXPECT_TRUE(control->isEditing());
        control->endEdit();
        control->endEdit(); // one too many: nothing
        EXPECT_FALSE(control->isEditing());
        EXPECT_EQ(log.joined(), c.expected);
        frame->close();
    }
}

TEST(CControl, AControlRemovedDuringAnEditClosesTheGesture)
{
    EventLog log;
    Listener listener(log);
    Editor editor(log);
    auto frame = makeOwned<CFrame>(CRect{0, 0, 100, 100}, &editor);
    frame->open();
    auto* control = new CControl(CRect{0, 0, 10, 10}, &listener, 3);
    frame->addView(control);
    control->beginEdit();
    control->beginEdit();
    // Two begins are open at this point, yet removal must log one end for each receiver, not two.
    // The pointer is not used afterwards.
    frame->removeView(control);
    EXPECT_EQ(log.joined(), "begin 3|host begin 3|end 3|host end 3");
}
