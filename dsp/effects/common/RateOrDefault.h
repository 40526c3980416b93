#pragma once

namespace Duzar::Ruzave
{
/** The rate an effect designs its filters and times at: its stream's rate, or 44.1 kHz while it
    has none (prepared or set up without a stream description). */
inline float rateOrDefault(float sampleRate)
{
    return sampleRate > 0.0f ? sampleRate : 44100.0f;
}
} // namespace Duzar::Ruzave
