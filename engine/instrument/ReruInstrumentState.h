#pragma once

#include <string>

namespace Reru
{
/** The instrument's pan curve: close to sin(pi x / 2) on 0..1 (0 at 0, 1 at 1), folded outside
    that range (odd around 0, mirrored around 1, repeating every 4). */
float instrumentPanCurve(float x);

/** The output gains of a pan value (0 left .. 1 right): both 1 at the centre, about 1.4136 on
    the side the sound is panned to. */
void instrumentPanGains(float pan, float& left, float& right);

/** A program name made usable as a preset file name: every / \ : * ? " < > removed. */
std::string presetFileNameOf(const std::string& programName);
} // namespace Reru
