/*
 * Checks what the two wheels send when a user turns them, when a script sets them and when they go
 * away. A test puts a wheel in the panel with place, moves it between beginEdit and endEdit or
 * through eval, and compares the log returned by take. Reading the log empties it, so each
 * comparison covers what was sent since the previous one.
 */
#include "ControlsFixture.h"

#include "platform/script/Dukglue.h"
#include "ui/controls/Wheels.h"

#include <gtest/gtest.h>

using namespace Platform;
using Reru::CustomModWheel;
using Reru::CustomPitchWheel;

namespace
{
struct WheelsTest : ControlsTesting::ControlsRoot
{
    // Connects the wheel to the hub that records messages and registers it as a script global
    // under its own name, so user edits and scripts reach the same object.
    template <class Wheel> Wheel& place(const char* name)
    {
        auto* wheel = new Wheel(name);
        ui().addItem(wheel);
        wheel->setEvents(&hub);
        dukglue::registerGlobal(ctx, wheel, name);
        return *wheel;
    }
};

TEST_F(WheelsTest, ModWheelSendsControllerOneAsTheUserTurnsIt)
{
    CustomModWheel& wheel = place<CustomModWheel>("mod");
    EXPECT_EQ(wheel.getValue(), 0.0f);
    EXPECT_EQ(wheel.getDragSteps(), 200);
    wheel.beginEdit();
    for (float v : {0.25f, 0.5f, 0.5f, 1.0f})
        wheel.setValueFromUser(v);
    wheel.endEdit();
    // The value is scaled by 127 and cut, not rounded: 0.25 gives 31.75 and sends 31, 0.5 gives
    // 63.5 and sends 63. The second 0.5 sends nothing.
    EXPECT_EQ(take(), "cc 1 31 255 host|cc 1 63 255 host|cc 1 127 255 host|");
    EXPECT_EQ(wheel.getValue(), 1.0f);
}

TEST_F(WheelsTest, PitchWheelBendsAndSpringsBackOnce)
{
    CustomPitchWheel& wheel = place<CustomPitchWheel>("bend");
    EXPECT_EQ(wheel.getValue(), 0.5f);
    wheel.beginEdit();
    wheel.setValueFromUser(1.0f);
    wheel.endEdit();
    // The second message comes from endEdit, which puts the wheel back at 0.5.
    EXPECT_EQ(take(), "bend 1.00 0 host|bend 0.50 0 host|");
    EXPECT_EQ(wheel.getValue(), 0.5f);
    // A click without movement sends nothing.
    wheel.beginEdit();
    wheel.endEdit();
    EXPECT_EQ(take(), "");
}

TEST_F(WheelsTest, AScriptMovesTheWheelsSilently)
{
    place<CustomModWheel>("mod");
    place<CustomPitchWheel>("bend");
    EXPECT_EQ(eval("mod.value = 0.8; bend.value = 0.8; mod.value.toFixed(1)"), "0.8");
    EXPECT_EQ(take(), "");
    EXPECT_EQ(eval("typeof mod.endEditOnly + typeof bend.endEditOnly"), "booleanboolean");
}

TEST_F(WheelsTest, WithoutAPluginThePitchWheelStillSpringsBack)
{
    CustomPitchWheel& wheel = place<CustomPitchWheel>("bend");
    wheel.setEvents(nullptr);
    wheel.beginEdit();
    wheel.setValueFromUser(0.1f);
    wheel.endEdit();
    EXPECT_EQ(wheel.getValue(), 0.5f);
    EXPECT_EQ(take(), "");
}

/** A bend left away from the centre ends when the wheel leaves its panel. */
TEST_F(WheelsTest, NoBendOutlivesThePitchWheel)
{
    CustomPitchWheel& wheel = place<CustomPitchWheel>("bend");
    wheel.beginEdit();
    wheel.setValueFromUser(0.9f);
    // Drops the message of the bend itself, so the check below sees just what the removal sends.
    take();
    ui().removeItem(&wheel);
    EXPECT_EQ(take(), "bend 0.50 0 host|");
}
} // namespace
