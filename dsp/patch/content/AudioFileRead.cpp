#include "dsp/patch/content/AudioFileRead.h"

#include "dsp/patch/content/SampleFile.h"

#include <cstring>

namespace Duzar::Ruzave
{
AudioReadResult readAudioFile(Sample& sample, TarnFile& file, const AudioReadRequest& request,
                              char errorText[audioReadErrorCapacity])
{
    SampleFile reader;
    const bool ok = reader.read(&sample, &file, request.wholeReadLimit, request.fileSize, request.allowFloat,
                                request.maxSeconds);
    std::strncpy(errorText, reader.getErrorText(), audioReadErrorCapacity - 1);
    errorText[audioReadErrorCapacity - 1] = 0;
    if (ok) return AudioReadResult::audio;
    // A file without a known container is something else, even an empty one: the reader's
    // length complaint is not worth a damaged-file notice, and the caller reports empty files.
    if (!reader.foundContainer())
    {
        errorText[0] = 0;
        return AudioReadResult::notAudio;
    }
    return AudioReadResult::failed;
}
} // namespace Duzar::Ruzave
