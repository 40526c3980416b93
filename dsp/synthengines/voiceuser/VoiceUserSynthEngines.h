#pragma once

namespace Duzar::Ruzave
{
/** Registers the engines that borrow the patch's voices with the class registry under their names:
    as instruments "Sampler", "FMSynth", "VocalCords", "TestSynth", "SuperAnalog" and
    "PhysicalModel", as a note effect "Harmonizer". Safe to call more than once. */
void registerVoiceUserSynthEngines();
} // namespace Duzar::Ruzave
