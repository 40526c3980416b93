/*
 * Checks the command-line parser of the render host from both sides: one test feeds it argument
 * lists that must yield options, the other feeds it lists that must be refused. parseRenderOptions
 * takes the arguments without a program name and answers with optional options, an error text and
 * a help flag. A refusal leaves the options empty and names its reason in the error text.
 */
#include "tools/RenderHost/RenderOptions.h"

#include <gtest/gtest.h>

using namespace RenderHost;

TEST(RenderOptionsTest, TakesEveryOptionAndKeepsDefaults)
{
    // A lone argument that is no option is the plug-in path. The ASSERT has to come first, because
    // the lines after it dereference the optional.
    const auto defaults = parseRenderOptions({"Plume Darur.vst3"});
    ASSERT_TRUE(defaults.options) << defaults.error;
    EXPECT_EQ(defaults.options->pluginPath, "Plume Darur.vst3");
    EXPECT_EQ(defaults.options->sampleRate, 48000.0);
    EXPECT_EQ(defaults.options->blockSize, 512);
    // Zero can only mean that no length was given, since "--seconds 0" is refused in the test
    // below. The same holds for the tail check.
    EXPECT_EQ(defaults.options->seconds, 0.0);
    EXPECT_TRUE(defaults.options->midiFile.empty());
    EXPECT_FALSE(defaults.options->floatOutput);
    EXPECT_EQ(defaults.options->checkTailSeconds, 0.0);

    // The values differ from the defaults checked above, so an option that was dropped shows up.
    // The path comes last here and first in the preset case: its place is free.
    const auto all = parseRenderOptions({"--rate",       "96000",  "--block",      "31",    "--seconds",
                                         "2.5",          "--midi", "a.mid",        "--out", "b.wav",
                                         "--save-state", "s",      "--load-state", "l",     "--float",
                                         "--check-tail", "0.5",    "--editor-png", "e.png", "p.vst3"});
    ASSERT_TRUE(all.options) << all.error;
    EXPECT_EQ(all.options->sampleRate, 96000.0);
    EXPECT_EQ(all.options->blockSize, 31);
    EXPECT_EQ(all.options->seconds, 2.5);
    EXPECT_EQ(all.options->midiFile, "a.mid");
    EXPECT_EQ(all.options->outFile, "b.wav");
    EXPECT_EQ(all.options->saveStateFile, "s");
    EXPECT_EQ(all.options->loadStateFile, "l");
    EXPECT_EQ(all.options->pluginPath, "p.vst3");
    EXPECT_TRUE(all.options->floatOutput);
    EXPECT_EQ(all.options->checkTailSeconds, 0.5);
    EXPECT_EQ(all.options->editorPngFile, "e.png");
    EXPECT_TRUE(defaults.options->editorPngFile.empty());

    // The preset needs a list of its own: the long list holds --load-state, and the two exclude
    // each other.
    EXPECT_TRUE(defaults.options->preset.empty());
    const auto preset = parseRenderOptions({"p.vst3", "--preset", "Kit FX"});
    ASSERT_TRUE(preset.options) << preset.error;
    EXPECT_EQ(preset.options->preset, "Kit FX");

    EXPECT_TRUE(parseRenderOptions({"p", "--help"}).helpRequested);
}

TEST(RenderOptionsTest, RefusesWhatItCannotRender)
{
    struct Case
    {
        std::vector<std::string> args;
        // A fragment the error text must contain, not the whole message.
        const char* reason;
    };
    // Number cases cover zero, negative values, values past the upper limit, and text that is only
    // partly a number, such as "48000x". "nan" and "inf" are there because common number parsers
    // accept them.
    const std::vector<Case> cases{
        {{}, "no plug-in"},
        {{"a", "b"}, "more than one plug-in"},
        {{"p", "--rate"}, "needs a value"},
        {{"p", "--rate", "0"}, "--rate"},
        {{"p", "--rate", "nan"}, "--rate"},
        {{"p", "--rate", "48000x"}, "--rate"},
        {{"p", "--block", "0"}, "--block"},
        {{"p", "--block", "65537"}, "--block"},
        {{"p", "--block", "1.5"}, "--block"},
        {{"p", "--seconds", "0"}, "--seconds"},
        {{"p", "--seconds", "-1"}, "--seconds"},
        {{"p", "--seconds", "inf"}, "--seconds"},
        {{"p", "--out", ""}, "needs a value"},
        {{"p", "--editor-png", ""}, "needs a value"},
        {{"p", "--preset", ""}, "needs a value"},
        {{"p", "--preset", "Kit FX", "--load-state", "s"}, "cannot be given together"},
        {{"p", "--check-tail", "0"}, "--check-tail"},
        {{"p", "--check-tail", "61"}, "--check-tail"},
        {{"p", "--check-tail", "nan"}, "--check-tail"},
        {{"p", "--frobnicate", "1"}, "unknown option"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        const auto parsed = parseRenderOptions(c.args);
        EXPECT_FALSE(parsed.options);
        // Options are missing here too, so the flag must stay false for a caller to tell a refusal
        // from a call for help.
        EXPECT_FALSE(parsed.helpRequested);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}
