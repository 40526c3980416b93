#pragma once

namespace Duzar::Ruzave
{
/** Registers every template synth engine with the class registry under its name, as an
    instrument. Safe to call more than once: a registered name keeps its first entry. */
void registerTemplateSynthEngines();
} // namespace Duzar::Ruzave
