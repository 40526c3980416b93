/*
 * Decides which text a modulator output shows for a value, and stores the choices that govern it.
 * Loading takes the saved members and rebuilds the step labels from their JSON text. Formatting
 * then tries the sources in turn: the linked target or a named module, next the step labels, and
 * last the modulator's own display. Since one module's display can ask another's, a depth count
 * per thread ends loops.
 */
#include "modules/modulators/OutputDisplay.h"

#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ReruModulator.h"

#include <fmt/format.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
// Turns an index from 0 into a saved key numbered from 1: prefix "dt" and k = 0 give "dt1".
std::string keyOf(const char* prefix, std::size_t k)
{
    return prefix + std::to_string(k + 1);
}

// Display modules may point at each other (or at themselves): a chain this deep is a loop.
thread_local int displayDepth = 0;
// Depths 0 to 3 may look further; a fifth nested call goes straight to the module's own display,
// which ends the chain.
constexpr int maxDisplayDepth = 4;

// Lowers the count on every way out, early returns and exceptions included. Copying is deleted
// because a copy would lower it twice for one raise.
struct DepthGuard
{
    DepthGuard() { ++displayDepth; }
    ~DepthGuard() { --displayDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};
} // namespace

void jsonReadMemberString(const picojson::object& object, const std::string& key, std::string& text)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<std::string>()) text = found->second.get<std::string>();
}

std::vector<StepLabel> parseStepLabels(const std::string& text)
{
    std::vector<StepLabel> labels;
    if (text.empty()) return labels;
    picojson::value parsed;
    const std::string error = picojson::parse(parsed, text);
    if (!error.empty() || !parsed.is<picojson::array>()) return labels;
    for (const picojson::value& element : parsed.get<picojson::array>())
    {
        // An element that is neither integer nor string stays "other" but still takes its place,
        // so later labels keep their positions. In ["Off", null, 3] the value 1 still picks 3.
        StepLabel label;
        if (element.is<std::int64_t>())
        {
            label.kind = StepLabel::Kind::integer;
            label.number = element.get<std::int64_t>();
        }
        else if (element.is<std::string>())
        {
            label.kind = StepLabel::Kind::text;
            label.text = element.get<std::string>();
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

const StepLabel& stepLabelAt(const std::vector<StepLabel>& labels, float value)
{
    // The list must not be empty: size() - 1 would wrap round to a huge number. formatDisplay
    // checks this before calling.
    const float last = static_cast<float>(labels.size() - 1);
    // With 4 labels, 0.5 gives 1.5 and picks index 2; with 3 labels, 0.25 gives 0.5 and picks
    // index 0.
    float index = std::nearbyint(last * value);
    // A value outside 0..1 (or NaN) still picks a label of the list.
    if (!(index >= 0.0f)) index = 0.0f;
    index = std::min(index, last);
    return labels[static_cast<std::size_t>(index)];
}

template <std::size_t N> void OutputDisplaySettings<N>::resetDisplay()
{
    for (std::size_t k = 0; k < N; ++k)
    {
        stepTexts[k].clear();
        displayFirstLink[k] = false;
        displayModuleUids[k].clear();
        displayParameters[k] = -1;
        parseSteps(k);
    }
}

template <std::size_t N> void OutputDisplaySettings<N>::parseSteps(std::size_t k)
{
    if (k < N) stepLabels[k] = parseStepLabels(stepTexts[k]);
}

// The labels are not saved, since they can be rebuilt from the step texts.
template <std::size_t N> void OutputDisplaySettings<N>::writeDisplay(picojson::object& object) const
{
    for (std::size_t k = 0; k < N; ++k)
    {
        object[keyOf("d", k)] = picojson::value(stepTexts[k]);
        object[keyOf("dt", k)] = picojson::value(displayFirstLink[k]);
        object[keyOf("dtu", k)] = picojson::value(displayModuleUids[k]);
        object[keyOf("dtp", k)] = picojson::value(displayParameters[k]);
    }
}

template <std::size_t N> void OutputDisplaySettings<N>::readDisplay(const picojson::object& object)
{
    // Absent members keep their present values; a caller that wants defaults in their place calls
    // resetDisplay first.
    for (std::size_t k = 0; k < N; ++k)
    {
        jsonReadMemberString(object, keyOf("d", k), stepTexts[k]);
        jsonReadMemberString(object, keyOf("dtu", k), displayModuleUids[k]);
        const auto flag = object.find(keyOf("dt", k));
        if (flag != object.end() && flag->second.is<bool>()) displayFirstLink[k] = flag->second.get<bool>();
        const auto parameter = object.find(keyOf("dtp", k));
        if (parameter != object.end() && parameter->second.is<std::int64_t>())
            displayParameters[k] = parameter->second.get<std::int64_t>();
    }
    for (std::size_t k = 0; k < N; ++k)
        parseSteps(k);
}

template <std::size_t N>
std::string OutputDisplaySettings<N>::formatDisplay(ReruModulator& module, std::size_t k,
                                                    std::int32_t parameter, float value) const
{
    if (k < N && displayDepth < maxDisplayDepth)
    {
        DepthGuard guard;
        // With this flag on, the named module is not tried, even when the link gives an empty
        // text; the step labels come next.
        if (displayFirstLink[k])
        {
            std::string text = module.formatParameterValue(static_cast<std::int32_t>(k), value);
            if (!text.empty()) return text;
        }
        else if (!displayModuleUids[k].empty() && displayParameters[k] != -1)
        {
            // The module is looked up by uid on each call and no pointer is kept, so a removed
            // module is simply not found.
            ReruInstrument* instrument = module.getOwnerInstrument();
            auto* other = instrument != nullptr
                              ? dynamic_cast<ReruPlugin*>(instrument->findModule(displayModuleUids[k]))
                              : nullptr;
            // A parameter the module does not have shows as if no module were named.
            if (other != nullptr && displayParameters[k] >= 0 &&
                displayParameters[k] < other->getNumParameters())
                return other->getParameterDisplay(static_cast<std::int32_t>(displayParameters[k]), value);
        }
        if (!stepLabels[k].empty())
        {
            // A label of kind "other" has no text and falls through to the default display.
            const StepLabel& label = stepLabelAt(stepLabels[k], value);
            if (label.kind == StepLabel::Kind::integer) return fmt::format("{}", label.number);
            if (label.kind == StepLabel::Kind::text) return label.text;
        }
    }
    // The qualified call is not virtual. A virtual one could reach an override that calls
    // formatDisplay again.
    return module.ReruModulator::getParameterDisplay(parameter, value);
}

// The member functions are defined in this source, so each size in use needs a line here and its
// extern counterpart in the header.
template struct OutputDisplaySettings<4>;
template struct OutputDisplaySettings<8>;
} // namespace Reru
