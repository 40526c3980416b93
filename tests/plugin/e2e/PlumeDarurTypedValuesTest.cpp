// "Plume Darur.vst3" reads a text a user types into a host's parameter field through the
// parameter's own display law, the inverse of the text it shows: decibels, a percentage, a
// balance, semitones (each against the law's closed form); a text it cannot read leaves the value
// as it was.
#include "tests/plugin/e2e/BundleHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** The demo's host parameter of that name. */
juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(64) == name) return parameter;
    return nullptr;
}

using PlumeDarurTypedValuesTest = BundleTest;

TEST_F(PlumeDarurTypedValuesTest, ATypedTextGivesTheValueItsDisplayLawSays)
{
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    // The output level shows 20 log10 of the value times the content's output gain, in dB.
    const auto description =
        juce::JSON::parse(juce::File(juce::String((demoSourcePath() / "pluginDescription.json").string())));
    const double outputGain =
        description.hasProperty("instrumentOutputGain") ? double(description["instrumentOutputGain"]) : 1.0;
    const auto fromDecibels = [&](double db) { return float(std::pow(10.0, db / 20.0) / outputGain); };
    struct Case
    {
        const char* parameter;
        const char* text;
        float value;
    };
    const Case cases[] = {
        {"Output Level", "-6.0 dB", fromDecibels(-6.0)},
        {"Output Level", "-6", fromDecibels(-6.0)},
        {"Output Level", "-12.5 dB", fromDecibels(-12.5)},
        {"Output Level", "0 dB", fromDecibels(0.0)},
        {"Output Level", "-oo", 0.0f},
        // The balance: left:right, the right part of the whole; L, C and R its ends and middle.
        {"Output Pan", "75:25", 0.25f},
        {"Output Pan", "C", 0.5f},
        {"Output Pan", "L", 0.0f},
        {"Output Pan", "r", 1.0f},
        {"Output Pan", "10:30", 0.75f},
        // A percentage of the whole range.
        {"Kit Level", "50 %", 0.5f},
        {"Kit Level", "25%", 0.25f},
        {"Kit Decay", "50 %", 0.5f},
        // Semitones over an octave either way, with the unit the content adds or without it.
        {"Kit Tuning", "7 st", 19.0f / 24.0f},
        {"Kit Tuning", "+7 st", 19.0f / 24.0f},
        {"Kit Tuning", "-12", 0.0f},
        {"Kit Tuning", "-3.5 st", 8.5f / 24.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.parameter) + " \"" + c.text + "\"");
        auto* parameter = parameterNamed(*plugin, c.parameter);
        ASSERT_NE(parameter, nullptr);
        EXPECT_NEAR(parameter->getValueForText(c.text), c.value, 1.0e-5f);
    }
}

TEST_F(PlumeDarurTypedValuesTest, EveryParameterReadsBackTheTextItShows)
{
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    const auto parameters = userParameters(*plugin);
    ASSERT_FALSE(parameters.empty());
    for (auto* parameter : parameters)
        for (const float value : {0.1f, 0.3f, 0.5f, 0.8f, 1.0f})
        {
            const juce::String shown = parameter->getText(value, 64);
            SCOPED_TRACE((parameter->getName(64) + " at " + juce::String(value) + ": \"" + shown + "\"")
                             .toStdString());
            ASSERT_TRUE(shown.isNotEmpty());
            // The value read may differ by the display's rounding, never by what it shows.
            EXPECT_EQ(parameter->getText(parameter->getValueForText(shown), 64), shown);
        }
}

TEST_F(PlumeDarurTypedValuesTest, ATextThatCannotBeReadLeavesTheValueAsItWas)
{
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    for (const char* name : {"Output Level", "Output Pan", "Kit Level", "Kit Tuning", "Kit Decay"})
    {
        auto* parameter = parameterNamed(*plugin, name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->setValueNotifyingHost(0.3f);
        const float held = parameter->getValue();
        for (const char* garbage : {"", "loud", "dB", "%", "left of centre", ":", "nan", "1e99999"})
        {
            SCOPED_TRACE(std::string(name) + " \"" + garbage + "\"");
            EXPECT_EQ(parameter->getValueForText(garbage), held);
            EXPECT_EQ(parameter->getValue(), held);
        }
    }
}
} // namespace
