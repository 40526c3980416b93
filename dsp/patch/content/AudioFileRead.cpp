#include "dsp/patch/content/AudioFileRead.h"

namespace Duzar::Ruzave
{
AudioReadResult readAudioFile(Sample&, TarnFile&, const AudioReadRequest&,
                              char errorText[audioReadErrorCapacity])
{
    // No chunk reader yet: no file is recognised as audio, so nothing is refused as damaged.
    errorText[0] = 0;
    return AudioReadResult::notAudio;
}
} // namespace Duzar::Ruzave
