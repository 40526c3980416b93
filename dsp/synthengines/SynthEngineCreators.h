#pragma once

namespace Duzar::Ruzave
{
/** Lets patches create every synth engine by name: hands the class registry the lookup it asks
    for the creators of the built-in table's synth-engine rows. Call it before anything is created
    by name (the registry registers its built-in rows then, once); calling it again changes
    nothing. */
void registerSynthEngineCreators();
} // namespace Duzar::Ruzave
