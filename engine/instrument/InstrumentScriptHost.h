#pragma once

namespace Reru
{
class ParameterTargetResolver;
class ParametersDefinition;

/** What the instrument's script interface reads of the engine plug-in that owns its project:
    the host parameter definitions and the way they reach the instrument's modules. */
class InstrumentScriptHost
{
public:
    virtual ~InstrumentScriptHost() = default;

    /** The host parameter definitions, or null before a project is open. */
    virtual ParametersDefinition* getParametersDefinition() const = 0;
    virtual ParameterTargetResolver& getParameterTargets() = 0;
};
} // namespace Reru
