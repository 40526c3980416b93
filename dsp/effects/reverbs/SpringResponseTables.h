#pragma once

namespace Duzar::Ruzave
{
/** The spring reverb's stored responses: entry k weights the input k decimated samples back.
    Written by tools/tables/spring_response.py. */
extern const float springResponse441[244]; ///< at 14.7 kHz, the 44.1 kHz family
extern const float springResponse48[266];  ///< at 16 kHz, the 48 kHz family
} // namespace Duzar::Ruzave
