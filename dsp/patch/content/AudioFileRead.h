#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
class Sample;
class TarnFile;

/** What the content manager asks of the audio reader for one file. */
struct AudioReadRequest
{
    /** Files up to this size are read whole at once. */
    int64_t wholeReadLimit = 5 * 1024 * 1024;
    int64_t fileSize = 0;
    /** False refuses 32- and 64-bit sample files. */
    bool allowFloat = true;
    /** Above 0: frames past this many seconds are left out (and counted as left out). */
    float maxSeconds = 0.0f;
};

enum class AudioReadResult
{
    /** The sample holds the file's audio. */
    audio,
    /** Not an audio file at all: the caller tries the other kinds of content. */
    notAudio,
    /** An audio file, damaged or unsupported; the error text says why. */
    failed,
};

/** The longest error text of a reader, terminator included. */
constexpr int audioReadErrorCapacity = 32;

/** Reads file (positioned anywhere) into sample. errorText receives at most 31 characters and is
    left empty when there is nothing to say. A warning (a cut loop) may stand beside audio. */
AudioReadResult readAudioFile(Sample& sample, TarnFile& file, const AudioReadRequest& request,
                              char errorText[audioReadErrorCapacity]);
} // namespace Duzar::Ruzave
