#pragma once

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/VSimd.h"
#include "framework/modules/VoiceManager.h"
#include "modules/filters/FilterSupport.h"
#include "modules/filters/ReruFilter.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** What the four simple filter modules share: "Cutoff" (index 5) and a second control with an
    empty name (index 6), both response parameters; seven parameters in all. */
class SimpleFilter : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;
    static constexpr std::int32_t controlParameter = 6;

    using ReruFilter::ReruFilter;

    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override
    {
        if (index == cutoffParameter) return "Cutoff";
        return index > cutoffParameter ? std::string() : ReruEffect::getParameterName(index);
    }
    float getParameterDefault(std::int32_t index) override
    {
        if (index == cutoffParameter) return 0.5f;
        if (index == controlParameter) return 0.0f;
        return ReruEffect::getParameterDefault(index);
    }
    bool isResponseParameter(std::int32_t index) override
    {
        return index == cutoffParameter || index == controlParameter;
    }

protected:
    /** The effect base's text for 0..4, the percentage for indices past the own ones. */
    std::string baseDisplay(std::int32_t index, float value)
    {
        if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
        return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    }
};
} // namespace Reru
