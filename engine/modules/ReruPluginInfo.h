#pragma once

#include <cstdint>

namespace Reru
{
/** The constant record of one module type: its key, names, behaviour flags and cost. */
struct ReruPluginInfo
{
    const char* key = "";
    const char* displayName = "";
    const char* category = "";
    std::uint32_t flags = 0;
    std::int32_t panelVersion = 0;
    float cost = 0.0f;

    bool hasFlag(int bit) const { return bit >= 0 && bit < 32 && ((flags >> bit) & 1u) != 0; }

    /** Flag bits the engine core reads. */
    enum Flag : int
    {
        supportsVoicePerNote = 3,
        supportsSingleVoice = 4,
        receivesMidi = 6,
        preRender = 7,
        canCreateChild = 8,
        processedWhenBypassed = 10,
        wantsIdle = 11,
        refreshesVoices = 12,
    };
};
} // namespace Reru
