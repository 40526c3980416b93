#pragma once

#include "engine/modules/ReruOsc.h"

#include <cstdint>

namespace Reru
{
/** The settings every sound source shares: pitch and pitch-shift ranges, portamento limits,
    gain boost and quantisation switches, with a subclass's own settings chained behind. */
class ReruOsc::OscSettings : public ReruPlugin::Settings
{
public:
    /** Writes the members into the object value, then the chained settings' members. */
    void writeToJson(picojson::value& value) override;
    /** Resets to the defaults, then reads the members present (ranges win over bounds). */
    bool readFromJson(picojson::value& value) override;
    void resetToDefaults() override;

    std::int64_t transposeMin = -12;
    std::int64_t transposeMax = 12;
    std::int64_t pitchMin = -48;
    std::int64_t pitchMax = 48;
    float maxPortaTime = 400.0f;
    bool fixedRatePortamento = false;
    float gainBoost = 0.0f;
    /** 10^(gainBoost / 20); not stored. */
    float gain = 1.0f;
    bool skipRenderingIfZeroLevel = false;
    bool quantizeKeyTrack = true;
    bool quantizePitch = false;
    /** A subclass's settings, not owned. */
    ReruPlugin::Settings* extraSettings = nullptr;
};
} // namespace Reru
