/*
 * Runs short scripts through the fixture's eval to check the item classes that scripts can
 * construct. The constructors have to insist on new and on a name, and the items have to carry the
 * members of their base class's prototype and count as instances of it.
 */
#include "ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using ClassesTest = ControlsTesting::ControlsRoot;

TEST_F(ClassesTest, ConstructorsNeedNewAndAName)
{
    for (const char* kind : {"Keyboard", "Pad", "Modwheel", "Pitchwheel"})
    {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        // With a search position of 0, rfind can match only at the start, so 0u means the result
        // begins with the error prefix.
        EXPECT_EQ(eval(k + "('x')").rfind("error:", 0), 0u);
        EXPECT_EQ(eval("new " + k + "()").rfind("error:", 0), 0u);
        EXPECT_EQ(eval("(new " + k + "('x')).name"), "x");
    }
}

TEST_F(ClassesTest, EachClassAnswersItsBaseMembers)
{
    struct Case
    {
        const char* kind;
        const char* base;
    };
    const Case cases[] = {{"Pad", "Panel"}, {"Modwheel", "Knob"}, {"Pitchwheel", "Knob"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // The for-in walk finds enumerable members, inherited ones included, and
        // getOwnPropertyNames adds the base's own non-enumerable ones. Absent names are collected
        // in missing, so a failure prints them.
        const std::string script =
            "var base = Object.getPrototypeOf(" + std::string(c.base) +
            ".prototype); var missing = '';"
            "var item = new " +
            c.kind + "('i'); for (var m in " + c.base +
            ".prototype) if (!(m in item)) missing += m + ' '; "
            "Object.getOwnPropertyNames(" +
            c.base + ".prototype).forEach(function(m) { if (!(m in item)) missing += m + ' '; }); missing";
        EXPECT_EQ(eval(script), "");
        EXPECT_EQ(eval("new " + std::string(c.kind) + "('j') instanceof " + c.base), "true");
    }
}
} // namespace
