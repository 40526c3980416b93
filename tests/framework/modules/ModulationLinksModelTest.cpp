// plume-sanitize: address
#include "framework/modules/ModulationLinksModel.h"

#include "framework/state/JsonText.h"
#include "tests/support/ParsedJson.h"

#include <gtest/gtest.h>

#include <picojson.h>

using namespace Vuvazi;

namespace
{
using TestSupport::parsedJson;

// Loads the text into a fresh model. A refusal is recorded by EXPECT_TRUE and does not stop the
// caller, which still gets a model back, so the tests settle the size before they look at fields.
ModulationLinksModel read(const std::string& text)
{
    ModulationLinksModel model;
    auto value = parsedJson(text);
    EXPECT_TRUE(model.readFromJson(value));
    return model;
}
} // namespace

// The object sets only the target, the amount and the parameter; the expectations after those
// three pin what a link reads as when its other members are absent.
TEST(ModulationLinksModel, DefaultsOfAMinimalLink)
{
    const auto model = read(R"([{"uid":"A","k":0.5,"p":3}])");
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model.getLinkTarget(0), "A");
    EXPECT_FLOAT_EQ(model.getLinkAmount(0), 0.5f);
    EXPECT_EQ(model.getLinkTargetParameter(0), 3);
    EXPECT_EQ(model.getLinkSource(0), 0);
    EXPECT_EQ(model.getLinkMode(0), 0);
    EXPECT_EQ(model.getLinkCurve(0), 0);
    EXPECT_FLOAT_EQ(model.getLinkCurveAmount(0), 1.0f);
    EXPECT_FLOAT_EQ(model.getLinkMin(0), 0.0f);
    EXPECT_FLOAT_EQ(model.getLinkMax(0), 1.0f);
    EXPECT_TRUE(model.isLinkEnabled(0));
    EXPECT_TRUE(model.isLinkRemovable(0));
    EXPECT_FALSE(model.isLinkOneShot(0));

    const auto empty = read(R"([{}])");
    EXPECT_FLOAT_EQ(empty.getLinkAmount(0), 0.0f); // "k" missing reads as 0, unlike addLink's 1
    EXPECT_EQ(empty.getLinkTarget(0), "");

    ModulationLinksModel added;
    added.addLink();
    EXPECT_FLOAT_EQ(added.getLinkAmount(0), 1.0f);
}

// The presence of "b" decides, not its value: with "b" false and "t" 4 the mode is 0, and 4 is
// read only where "b" is missing. In the same way "d" names the target until a "uid" stands beside
// it.
TEST(ModulationLinksModel, OlderKeysAndTheirPrecedence)
{
    struct Case
    {
        const char* json;
        std::int32_t mode;
        const char* target;
    };
    const Case cases[] = {
        {R"([{"b":true,"t":4}])", 1, ""},
        {R"([{"b":false,"t":4}])", 0, ""},
        {R"([{"t":4}])", 4, ""},
        {R"([{"d":"X"}])", 0, "X"},
        {R"([{"d":"X","uid":"U"}])", 0, "U"},
        {R"([{"t":4.0,"uid":7}])", 4, ""}, // a mode written as a float; a target of the wrong kind
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        const auto model = read(c.json);
        // Fatal on purpose: the getters also answer for an index past the list, and an empty
        // target is what such an index reads as, so a dropped link could pass for some of these
        // cases.
        ASSERT_EQ(model.size(), 1u);
        EXPECT_EQ(model.getLinkMode(0), c.mode);
        EXPECT_EQ(model.getLinkTarget(0), c.target);
    }
}

// Fills two links, sends them through JSON text and back, and compares field by field. The ids are
// the exception: they must differ from the ones the source model holds.
TEST(ModulationLinksModel, WriteThenReadKeepsEveryStoredField)
{
    ModulationLinksModel model;
    // Link 0 gets parameter 127, source 2, mode 5 and curve 14, link 1 gets 126, 3, 4 and 13. No
    // two of these agree between the links, so records swapped on the way would show.
    for (int i = 0; i < 2; ++i)
    {
        const auto n = model.addLink();
        model.setLinkTarget(n, i == 0 ? "lfo" : "env");
        model.setLinkTargetParameter(n, 127 - i);
        model.setLinkSource(n, 2 + i);
        // The fractions used here are sums of powers of two, which a float holds exactly; that
        // lets the copy be compared with EXPECT_EQ instead of a tolerance.
        model.setLinkAmount(n, 0.375f);
        model.setLinkMin(n, 0.125f);
        model.setLinkMax(n, 0.75f);
        model.setLinkMode(n, 5 - i);
        model.setLinkCurve(n, 14 - i);
        model.setLinkCurveAmount(n, 0.5f);
        // Enabled is true then false and removable false then true, so both values of each flag
        // make the trip.
        model.enableLink(n, i == 0);
        model.setLinkRemovable(n, i != 0);
        model.setLinkOneShot(n, true);
    }
    // Taken before the copy is read: reading hands out new ids, and each has to lie above the
    // newest id of the source model.
    const std::int64_t lastId = model.getLinkId(1);

    picojson::value json;
    model.writeToJson(json);
    const std::string text = toJsonText(json);
    ModulationLinksModel copy;
    auto reread = parsedJson(text);
    ASSERT_TRUE(copy.readFromJson(reread));
    ASSERT_EQ(copy.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(copy.getLinkTarget(i), model.getLinkTarget(i));
        EXPECT_EQ(copy.getLinkTargetParameter(i), model.getLinkTargetParameter(i));
        EXPECT_EQ(copy.getLinkSource(i), model.getLinkSource(i));
        EXPECT_EQ(copy.getLinkAmount(i), model.getLinkAmount(i));
        EXPECT_EQ(copy.getLinkMin(i), model.getLinkMin(i));
        EXPECT_EQ(copy.getLinkMax(i), model.getLinkMax(i));
        EXPECT_EQ(copy.getLinkMode(i), model.getLinkMode(i));
        EXPECT_EQ(copy.getLinkCurve(i), model.getLinkCurve(i));
        EXPECT_EQ(copy.getLinkCurveAmount(i), model.getLinkCurveAmount(i));
        EXPECT_EQ(copy.isLinkEnabled(i), model.isLinkEnabled(i));
        EXPECT_EQ(copy.isLinkRemovable(i), model.isLinkRemovable(i));
        EXPECT_EQ(copy.isLinkOneShot(i), model.isLinkOneShot(i));
        EXPECT_GT(copy.getLinkId(i), lastId);
    }
    // Twelve members per link, the unsaved fields left out.
    EXPECT_EQ(json.get<picojson::array>()[0].get<picojson::object>().size(), 12u);

    // The value still holds the two links written above, so getting "[]" shows that writing
    // replaces the old contents and does not append to them.
    ModulationLinksModel empty;
    empty.writeToJson(json);
    EXPECT_EQ(toJsonText(json), "[]");
    // An empty array is a valid list, not a refusal: it is accepted and takes away the two links
    // the model had.
    auto emptyArray = parsedJson("[]");
    EXPECT_TRUE(model.readFromJson(emptyArray));
    EXPECT_EQ(model.size(), 0u);
}

TEST(ModulationLinksModel, RefusedAndDroppedInput)
{
    auto model = read(R"([{"uid":"A","p":1}])");
    auto notAnArray = parsedJson("{}");
    // A refused value must leave the model as it was, hence the one link still counted afterwards.
    EXPECT_FALSE(model.readFromJson(notAnArray));
    EXPECT_EQ(model.size(), 1u);

    // Elements that are not objects, and links to parameters without a slot, are dropped.
    const auto filtered = read(R"([3,"x",{"p":-1},{"p":128},{"p":1e30},{"p":127,"uid":"B"},null])");
    // Of the seven elements only the link to parameter 127 stays, because the slots run from 0 to
    // 127. The 1e30 is too large for any integer type, so its range has to be judged before it is
    // converted.
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered.getLinkTarget(0), "B");

    ModulationLinksModel edited;
    edited.addLink();
    edited.setLinkTargetParameter(0, 5);
    // The low 32 bits of 1 << 40 are zero, so a setter that narrowed the number before checking
    // its range would store 0 here in place of the 5.
    for (const std::int64_t p : {std::int64_t{-1}, std::int64_t{128}, std::int64_t{1} << 40})
        edited.setLinkTargetParameter(0, p);
    EXPECT_EQ(edited.getLinkTargetParameter(0), 5);

    // Indices past the list read defaults and write nothing.
    edited.setLinkAmount(7, 0.5f);
    edited.removeLink(7);
    EXPECT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited.getLinkTarget(7), "");
    EXPECT_EQ(edited.getLink(7), nullptr);
}

// A copied model has its own list but points to the same link records. The amount set through the
// copy shows in the source, while removing link 0 shortens the copy alone and moves the shared
// second record to its index 0.
TEST(ModulationLinksModel, CopiesShareTheRecords)
{
    ModulationLinksModel model;
    model.addLink();
    model.addLink();
    ModulationLinksModel copy = model;
    copy.setLinkAmount(1, 0.25f);
    EXPECT_FLOAT_EQ(model.getLinkAmount(1), 0.25f);
    copy.removeLink(0);
    EXPECT_EQ(model.size(), 2u);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.getLink(0), model.getLink(1));
}

// Targets are compared whole and with case: "AA" and "a" do not match "A". The matches stand at 0,
// 2 and 4, so removal is tried at the front and between others, and B, AA, C must keep their
// order.
TEST(ModulationLinksModel, RemovingLinksToAModule)
{
    const auto source =
        R"([{"uid":"A","p":0},{"uid":"B","p":1},{"uid":"A","p":2},{"uid":"AA","p":3},{"uid":"A","p":4},{"uid":"C","p":5}])";
    auto model = read(source);
    EXPECT_TRUE(model.hasLinkTo("A"));
    EXPECT_FALSE(model.hasLinkTo("a"));
    EXPECT_EQ(model.removeLinksTo("A"), 3);
    ASSERT_EQ(model.size(), 3u);
    EXPECT_EQ(model.getLinkTarget(0), "B");
    EXPECT_EQ(model.getLinkTarget(1), "AA");
    EXPECT_EQ(model.getLinkTarget(2), "C");
    EXPECT_FALSE(model.hasLinkTo("A"));
}

TEST(ModulationLinksModel, NameTables)
{
    EXPECT_EQ(getModulationModeName(0), "Scaled");
    EXPECT_EQ(getModulationModeName(5), "Reverse Unipolar");
    EXPECT_EQ(getModulationCurveName(7), "Sine");
    EXPECT_EQ(getModulationCurveName(14), "Quantize75100");
    // Codes beside the table give an empty name; 6 is the first one after the last mode, 5.
    for (const std::int32_t outside : {-1, 6, 1000})
        EXPECT_EQ(getModulationModeName(outside), "");
    for (const std::int32_t outside : {-1, 15})
        EXPECT_EQ(getModulationCurveName(outside), "");
}
