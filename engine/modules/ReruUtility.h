#pragma once

#include "engine/modules/ReruPlugin.h"

namespace Reru
{
/** The base of utility modules: no audio and no parameters beyond the module base's; one
    permanent voice carries the behaviour. */
class ReruUtility : public ReruPlugin
{
public:
    ReruUtility(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 0; }
};
} // namespace Reru
