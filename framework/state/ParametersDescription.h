#pragma once

#include <string>

namespace Vuvazi
{
/** The list of parameters a plug-in shows its host: how many, their names, whether the host may
    automate them and which host properties they carry. */
class ParametersDescription
{
public:
    virtual ~ParametersDescription() = default;

    virtual int count() = 0;
    /** The empty text outside 0..count()-1. */
    virtual std::string name(int index) = 0;
    /** False outside 0..count()-1. */
    virtual bool isAutomatable(int index) = 0;
    /** Whether the parameter carries the host property kind (0 integer range, 1 float steps,
        2 integer steps, 3 display index, 4 switch); false outside 0..count()-1. */
    virtual bool hasKind(int index, int kind) = 0;
};
} // namespace Vuvazi
