#pragma once

#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ContentTests
{
/** Every notice a manager gives, in order. */
struct RecordingObserver : Duzar::Ruzave::ContentObserver
{
    void notify(int code, const char* path) override
    {
        notices.emplace_back(code, path != nullptr ? path : "");
    }
    std::vector<std::pair<int, std::string>> notices;
};

/** Collects the library's log (content and object-life lines) while it lives. */
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines() const;
    bool contains(const std::string& line) const;
    void clear();
};

/** Writes a 16-bit mono WAV file of the given samples at path (folders made as needed). */
void writeWave(const std::string& path, const std::vector<int16_t>& samples = {1, 2, 3, 4});

/** Writes text to the file at path (folders made as needed). */
void writeText(const std::string& path, const std::string& text);

/** A float sample of the given frames (interleaved, channels wide), not listed anywhere. */
std::unique_ptr<Duzar::Ruzave::Sample> floatSample(const char* name, int channels,
                                                   const std::vector<float>& values, float rate);
} // namespace ContentTests
