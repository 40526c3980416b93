#pragma once

#include "dsp/patch/TarnClassRegistry.h"

#include <cstdint>
#include <span>

namespace Duzar::Ruzave
{
/** One of the library's own classes a patch document can name: the name, the kind, and the
    creator. The synth engines stand above the patch engine, so their rows carry no creator here:
    the registry asks the synth-engine library's lookup for them (TarnClassRegistry.h). */
struct TarnBuiltInClass
{
    const char* name;
    int32_t kind;
    TarnCreatorFn creator;
};

/** The library's own classes in the order the registry registers them at its first creation. */
std::span<const TarnBuiltInClass> tarnBuiltInClasses();
} // namespace Duzar::Ruzave
