#pragma once

#include <picojson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class ReruModulator;

/** Takes the member's text when the object has a string member of that key; a missing member or
    one of another type leaves text unchanged. */
void jsonReadMemberString(const picojson::object& object, const std::string& key, std::string& text);

/** One entry of a step-label list: what a JSON array element can show. */
struct StepLabel
{
    enum class Kind : std::uint8_t
    {
        integer,
        text,
        other,
    };
    Kind kind = Kind::other;
    std::int64_t number = 0;
    std::string text;
};

/** How the modulator outputs 0..N-1 show the values of their parameters: the first enabled link
    target's text, another module's parameter text, a step label, or the modulator's own display.
    Saved under the prefixes "d", "dt", "dtu" and "dtp" followed by the output number from 1. */
template <std::size_t N> struct OutputDisplaySettings
{
    std::array<std::string, N> stepTexts;
    std::array<std::vector<StepLabel>, N> stepLabels;
    std::array<bool, N> displayFirstLink{};
    std::array<std::string, N> displayModuleUids;
    std::array<std::int64_t, N> displayParameters{};

    OutputDisplaySettings() { resetDisplay(); }

    /** Empty texts and uids, no labels, flags off, parameters -1. */
    void resetDisplay();
    /** Rebuilds output k's labels from its step text: a JSON array gives one label per element,
        anything else none. */
    void parseSteps(std::size_t k);
    void writeDisplay(picojson::object& object) const;
    /** Takes the display keys present (with their JSON types), then rebuilds every label list. */
    void readDisplay(const picojson::object& object);
    /** The text of output k's parameter at value (the parameter's index in the module). */
    std::string formatDisplay(ReruModulator& module, std::size_t k, std::int32_t parameter,
                              float value) const;
};

/** The step list a text parses to: empty unless the text is a JSON array. */
std::vector<StepLabel> parseStepLabels(const std::string& text);
/** The label at normalised value of a list of n > 0 labels: (n - 1) x value rounded to the
    nearest (ties to even) and held inside the list. */
const StepLabel& stepLabelAt(const std::vector<StepLabel>& labels, float value);

extern template struct OutputDisplaySettings<4>;
extern template struct OutputDisplaySettings<8>;
} // namespace Reru
