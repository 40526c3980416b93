#pragma once

#include "framework/Registry.h"

#include <map>

namespace Vuvazi
{
class VstPlugin;

/** The live plug-in shells of the process, a singleton. */
class VstInstancesTracker : public Registry<VstPlugin*, VstPlugin*, std::map<VstPlugin*, VstPlugin*>>
{
public:
    VstInstancesTracker();
    ~VstInstancesTracker() override;

    /** Enters a shell (its constructor calls this). */
    static void trackInstance(VstPlugin* plugin);
    /** Removes a shell (its destructor calls this); when none is left every singleton is
        destroyed, newest first. True when that teardown ran. */
    static bool untrackInstance(VstPlugin* plugin);
};
} // namespace Vuvazi
