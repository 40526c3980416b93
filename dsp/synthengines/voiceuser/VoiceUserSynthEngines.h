#pragma once

namespace Duzar::Ruzave
{
/** Registers the engines that borrow the patch's voices, and the content players beside them,
    with the class registry under their names: as instruments "Sampler", "FMSynth", "VocalCords",
    "TestSynth", "SuperAnalog", "PhysicalModel", "TonewheelOrgan" and "Scratcher", as a note effect
    "Harmonizer". Safe to call more than once. */
/// The modern analogue engine registers as the instrument "ModernAnalogV2".
void registerVoiceUserSynthEngines();
} // namespace Duzar::Ruzave
