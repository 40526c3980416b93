#pragma once

#include "dsp/patch/TarnClassRegistry.h"

/** The creator of the synth engine registered under name, null for a name that is none. The class
    registry asks it for the synth-engine rows of its built-in table at its first creation; the
    library's link options keep it in every program that links the library, so a patch finds
    every engine by name without any call. */
extern "C" Duzar::Ruzave::TarnCreatorFn tarnSynthEngineCreator(const char* name);

namespace Duzar::Ruzave
{
/** Hands the class registry the same lookup explicitly. Not needed (the registry finds it by
    itself); calling it before or after the first creation, or again, changes nothing. */
void registerSynthEngineCreators();
} // namespace Duzar::Ruzave
