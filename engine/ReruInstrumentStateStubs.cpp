// The instrument's configuration-backed settings and its state document belong to the
// instrument's state code; until it is part of this build every one of these operations refuses
// the request through the error path (a script sees a script error) and changes nothing.

#include "engine/ReruInstrument.h"

#include <stdexcept>

namespace Reru
{
namespace
{
[[noreturn]] void refuse(const char* operation)
{
    throw std::runtime_error(std::string(operation) + ": not available in this build");
}
} // namespace

void ReruInstrument::setMasterFineTune(float)
{
    refuse("setMasterFineTune");
}

void ReruInstrument::setBendLocked(bool)
{
    refuse("setBendLocked");
}

void ReruInstrument::setBendUp(std::int32_t)
{
    refuse("setBendUp");
}

void ReruInstrument::setBendDown(std::int32_t)
{
    refuse("setBendDown");
}

void ReruInstrument::setBendSteps(std::int32_t)
{
    refuse("setBendSteps");
}

void ReruInstrument::setTuningLocked(bool)
{
    refuse("setTuningLocked");
}

bool ReruInstrument::setTuningScale(const std::string&)
{
    return false;
}

void ReruInstrument::setTuningBaseNote(std::int32_t)
{
    refuse("setTuningBaseNote");
}

void ReruInstrument::setTuningBaseFrequency(float)
{
    refuse("setTuningBaseFrequency");
}

void ReruInstrument::writeStateMembers(picojson::object&, bool)
{
    refuse("writeStateMembers");
}

void ReruInstrument::saveUserPreset()
{
    refuse("saveUserPreset");
}
} // namespace Reru
