/*
 * Captures the library's log in one list shared by the whole test program and builds samples and
 * files for the content tests. A LogCapture installs the sink when made and removes it when
 * destroyed; in between, the sink appends each message under a mutex. As the list and the sink are
 * global, captures must not overlap: the first one destroyed would end logging for the other.
 */
#include "tests/dsp/patch/content/ContentTestKit.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/io/WavFileWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace ContentTests
{
namespace
{
std::mutex lock;
std::vector<std::string> captured;

void sink(const char* message)
{
    std::lock_guard<std::mutex> guard(lock);
    captured.emplace_back(message);
}
} // namespace

LogCapture::LogCapture()
{
    // Emptied before the sink goes in, so that lines from an earlier capture are not found by this
    // one.
    clear();
    Duzar::Ruzave::setTarnLogSink(&sink);
    Duzar::Ruzave::setTarnLogLevel(Duzar::Ruzave::tarnLogContentLoading | Duzar::Ruzave::tarnLogObjectLife);
}

LogCapture::~LogCapture()
{
    Duzar::Ruzave::setTarnLogLevel(0);
    Duzar::Ruzave::setTarnLogSink(nullptr);
}

const std::vector<std::string>& LogCapture::lines() const
{
    return captured;
}

bool LogCapture::contains(const std::string& line) const
{
    std::lock_guard<std::mutex> guard(lock);
    return std::find(captured.begin(), captured.end(), line) != captured.end();
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    captured.clear();
}

std::unique_ptr<Duzar::Ruzave::Sample> floatSample(const char* name, int channels,
                                                   const std::vector<float>& values, float rate)
{
    const size_t frames = values.size() / size_t(channels);
    // One zeroed frame more than the values is allocated, but the size given to the sample leaves
    // it out: 8 mono floats make a 36-byte block and a size of 32.
    auto block = std::make_unique<uint8_t[]>((frames + 1) * size_t(channels) * sizeof(float));
    std::memset(block.get(), 0, (frames + 1) * size_t(channels) * sizeof(float));
    std::memcpy(block.get(), values.data(), values.size() * sizeof(float));
    auto sample = std::make_unique<Duzar::Ruzave::Sample>(name, std::move(block),
                                                          uint32_t(values.size() * sizeof(float)), nullptr);
    sample->format = 32;
    sample->bitDepth = 32;
    sample->channels = channels;
    sample->frames = int32_t(frames);
    sample->rate = rate;
    return sample;
}
void writeWave(const std::string& path, const std::vector<int16_t>& samples)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Duzar::Ruzave::WavFileWriter writer;
    if (!writer.open(path.c_str(), 44100, 16, 1) ||
        !writer.writeData16(samples.data(), int64_t(samples.size())) || !writer.close())
        std::abort();
}

void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace ContentTests
