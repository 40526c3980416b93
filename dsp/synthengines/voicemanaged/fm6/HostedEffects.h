#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class vqDSP;
class vqDSP_Parent;
struct vqStreamInfo;
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::FM6
{
/** The library effects an effect slot can host, by the option index of its type row: 1 Chorus …
    27 Gated Reverb (the order of the global effect list); 0 is "Off". */
namespace HostedEffects
{
inline constexpr int32_t typeCount = 27;

/** A new effect of option index type, or null for 0 and anything outside 1 … 27. It is neither
    prepared nor set to its defaults yet. */
vqDSP* create(int32_t type, vqDSP_Parent* parent, vqStreamInfo* info);
/** The parameter of the effect's own table that the slot's "Mod" row drives; −1 when type
    builds nothing. */
int32_t designatedParameter(int32_t type);
/** That parameter's id in the effect's table ("Depth", "Mix", …); null when type builds
    nothing. */
const char* designatedParameterId(int32_t type);
/** True when clearing the effect through prepare at unchanged stream information allocates: such
    an effect is cleared on the owner thread instead of while rendering. */
bool clearingAllocates(int32_t type);
} // namespace HostedEffects
} // namespace Duzar::Ruzave::FM6
