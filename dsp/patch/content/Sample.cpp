/*
 * Holds a sample's metadata chain and the conversions that change its audio in place. Each
 * conversion checks the format, allocates a zeroed block one frame longer than its result, fills
 * it from the old data and swaps it in last, so a refusal leaves the sample as it was. Mixing
 * down, resampling and truncating work on float data, so convertToFloat has to come first for
 * integer samples. None of them updates the item's byte size.
 */
#include "dsp/patch/content/Sample.h"

#include "dsp/patch/content/PitchAnalysis.h"
#include "dsp/patch/io/SampleConversion.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
/** A zeroed block of count floats, or null when memory is short. */
std::unique_ptr<uint8_t[]> floatBlock(int64_t count)
{
    // Keeps the multiplication by the float size from wrapping where size_t is 32 bits wide.
    if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(float)) return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(count) * sizeof(float)]);
    if (block != nullptr) std::memset(block.get(), 0, size_t(count) * sizeof(float));
    return block;
}
} // namespace

SampleMap::~SampleMap() = default;

Sample::Metadata::~Metadata()
{
    // A long chain is unlinked record by record rather than by recursion.
    std::unique_ptr<Metadata> rest = std::move(next);
    // The move takes the next record out before the current one is destroyed, so each destructor
    // finds an empty next and does not recurse.
    while (rest != nullptr)
        rest = std::move(rest->next);
}

const void* Sample::Metadata::serialize(int* id_, int* size)
{
    *id_ = id;
    *size = 0;
    return nullptr;
}

Sample::Sample(const char* name_, std::unique_ptr<uint8_t[]> data_, uint32_t size_, content* manager_)
    : SampleMap(name_, std::move(data_), size_, manager_)
{
    sample = true;
    // The zone points back at its own sample, so findZone can answer any key and velocity with it.
    zone.sample = this;
}

Sample::~Sample() = default;

SampleMap::Zone* Sample::findZone(int, int)
{
    return &zone;
}

Sample::Metadata* Sample::findMetadata(int32_t id) const
{
    for (Metadata* m = metadata.get(); m != nullptr; m = m->next.get())
        if (m->id == id) return m;
    return nullptr;
}

bool Sample::addMetadata(int32_t id, int size, const void* bytes, bool swap)
{
    if (bytes == nullptr || size <= 0) return false;
    if (id == metadataPitchAnalysis)
    {
        if (findMetadata(metadataPitchAnalysis) != nullptr) return false;
        // The stored length is checked against frames, so the frame count must be set before a
        // pitch track is offered.
        auto analysis = std::make_unique<PitchAnalysis>(bytes, size, swap, nullptr, frames);
        if (!analysis->hasTrack()) return false;
        // New records go to the head of the chain, and the new record takes over the whole old
        // chain as its next.
        analysis->next = std::move(metadata);
        metadata = std::move(analysis);
        return true;
    }
    if (id == metadataTempo)
    {
        // A tempo already set wins over a stored one.
        if (size < int(sizeof(float)) || tempo != 0.0f) return false;
        uint32_t bits;
        std::memcpy(&bits, bytes, 4);
        // The bytes are reversed as an integer and only then copied into the float, so a reversed
        // pattern is not handled as a float value.
        if (swap) bits = __builtin_bswap32(bits);
        std::memcpy(&tempo, &bits, 4);
        return true;
    }
    return false;
}

std::string Sample::describe() const
{
    // The duration covers the frames the reader left out, while the frame count shown does not:
    // 441000 frames with 44100 left out at 44100 Hz give 11.0 sec (441000 frames).
    const double seconds = rate > 0.0f ? double(int64_t(frames) + framesLeftOut) / rate : 0.0;
    char text[160];
    int length = std::snprintf(text, sizeof text, "%d bit, %d channel, %d Hz, %.1f sec (%d frames)",
                               int(bitDepth), int(channels), int(std::lround(rate)), seconds, int(frames));
    // snprintf returns the length it wanted, which may exceed the buffer; the test keeps the
    // append inside it.
    if (tempo > 0.0f && length > 0 && length < int(sizeof text))
        std::snprintf(text + length, sizeof text - size_t(length), ", %.1f bpm", double(tempo));
    return text;
}

bool Sample::convertToFloat()
{
    if ((format != 16 && format != 24) || channels <= 0 || frames < 0) return false;
    const int64_t count = int64_t(channels) * frames;
    const int64_t bytesPerValue = format == 16 ? 2 : 3;
    // The data block must hold what the fields claim before anything is read from it.
    if (data == nullptr ? count > 0 : count * bytesPerValue > int64_t(size)) return false;
    auto block = floatBlock(int64_t(channels) * (int64_t(frames) + 1));
    if (block == nullptr) return false;
    float* out = reinterpret_cast<float*>(block.get());
    if (format == 16)
        int16ToFloat(out, reinterpret_cast<const int16_t*>(data.get()), count, 1);
    else
        int24ToFloat(out, data.get(), count, true, 1);
    data = std::move(block);
    // The new format also makes a second call return false. bitDepth still tells the depth of the
    // file.
    format = 32;
    return true;
}

bool Sample::convertToMono()
{
    // A mono sample passes in whatever format it has, since nothing needs converting.
    if (channels == 1) return true;
    if (channels != 2 || format != 32 || frames < 0) return false;
    auto block = floatBlock(int64_t(frames) + 1);
    if (block == nullptr) return false;
    const float* in = getFloats();
    float* out = reinterpret_cast<float*>(block.get());
    for (int64_t i = 0; i < frames; ++i)
        out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    data = std::move(block);
    channels = 1;
    return true;
}

bool Sample::resample(float newRate)
{
    // The negated comparisons also turn away a NaN rate.
    if (format != 32 || !(newRate > 0.0f) || newRate == rate || !(rate > 0.0f) || channels <= 0 || frames < 0)
        return false;
    // The extra 1 covers a partial last step: 44100 frames going from 44100 Hz to 48000 Hz become
    // 48001.
    const double outFrames = std::floor(double(frames) * newRate / rate + 1.0);
    if (!(outFrames < double(INT32_MAX))) return false;
    const int64_t n = int64_t(outFrames);
    auto block = floatBlock(int64_t(channels) * (n + 1));
    if (block == nullptr) return false;
    const float* in = getFloats();
    float* out = reinterpret_cast<float*>(block.get());
    const double step = double(rate) / double(newRate);
    double position = 0.0;
    for (int64_t i = 0; i < n; ++i, position += step)
    {
        // The whole part of the position picks the frame and the fraction weighs the next one.
        // From 44100 Hz to 48000 Hz the step is 0.91875, so output frame 1 is 0.08125 of frame 0
        // plus 0.91875 of frame 1.
        const int64_t k = int64_t(position);
        const float f = float(position - double(k));
        for (int32_t c = 0; c < channels; ++c)
        {
            // Frames past the end count as silence, so the last output frames interpolate towards
            // zero.
            const float a = k < frames ? in[k * channels + c] : 0.0f;
            const float b = k + 1 < frames ? in[(k + 1) * channels + c] : 0.0f;
            out[i * channels + c] = a * (1.0f - f) + b * f;
        }
    }
    data = std::move(block);
    frames = int32_t(n);
    rate = newRate;
    return true;
}

bool Sample::truncate(float maxSeconds, float fadeSeconds)
{
    if (format != 32 || channels <= 0 || !(rate > 0.0f) || !(maxSeconds >= 0.0f)) return false;
    if (!(double(frames) / rate > maxSeconds)) return false;
    // The fade is cut to the length that is kept. Keeping 1 second at 1000 Hz with a fade of 0.1
    // gives 100 fade frames, a step of 0.01, 1001 output frames and a fade start at frame 900;
    // frame 900 then plays at 0.99.
    const int64_t fadeFrames = int64_t(std::floor(double(std::fmin(fadeSeconds, maxSeconds)) * rate));
    const double step = fadeFrames > 0 ? 1.0 / double(fadeFrames) : 0.0;
    const int64_t n = int64_t(std::floor(1.0 + double(maxSeconds) * rate));
    const int64_t fadeStart = int64_t(std::floor(double(maxSeconds) * rate - double(fadeFrames)));
    auto block = floatBlock(int64_t(channels) * (n + 1));
    if (block == nullptr) return false;
    const float* in = getFloats();
    float* out = reinterpret_cast<float*>(block.get());
    const int64_t available = int64_t(channels) * frames;
    double gain = 1.0;
    for (int64_t i = 0; i < n; ++i)
    {
        // The gain drops before it is used: the first faded frame is already below 1.
        if (i >= fadeStart) gain -= step;
        // The fade reaches zero just before the last output frame, and one more step would make
        // the gain negative and invert the signal.
        const float g = gain > 0.0 ? float(gain) : 0.0f;
        for (int32_t c = 0; c < channels; ++c)
        {
            const int64_t index = i * channels + c;
            out[index] = index < available ? in[index] * g : 0.0f;
        }
    }
    data = std::move(block);
    frames = int32_t(n);
    return true;
}
} // namespace Duzar::Ruzave
