#include "tests/support/dsp/DspTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace TestSupport::Dsp
{
bool StubParent::handleCommand(uint32_t code, int64_t argument, void* data)
{
    ++commands;
    return vqDSP_Parent::handleCommand(code, argument, data);
}

const void* StubParent::getProperty(uint32_t code, size_t* size)
{
    ++propertyRequests;
    return vqDSP_Parent::getProperty(code, size);
}

const void* GrooveParent::getProperty(uint32_t code, size_t* size)
{
    // Other codes go to StubParent, which does its own counting; this one bypasses it, so both
    // counters are raised here.
    if (code != Duzar::Ruzave::fourCharCode("grve")) return StubParent::getProperty(code, size);
    ++propertyRequests;
    ++grooveRequests;
    if (size != nullptr) *size = answer ? answerSize : 0;
    return answer ? offsets : nullptr;
}

StreamDescription::StreamDescription(float sampleRate, int32_t blockSize, double tempo)
{
    info.setSampleRate(sampleRate);
    info.blockSize = blockSize;
    info.inputs = 2;
    info.outputs = 2;
    info.setTempo(tempo);
}

RecordingObserver::~RecordingObserver()
{
    log.observerDeleted = true;
}

void RecordingObserver::notify(Duzar::Ruzave::vqDSP*, int32_t kind, int64_t index, void* data, int64_t size,
                               float value)
{
    using Duzar::Ruzave::vqObserver;
    // Stays 0 unless the payload is exactly four bytes, so a notice without a usable amount leaves
    // the held total unchanged.
    int32_t word = 0;
    if (data != nullptr && size == int64_t(sizeof word)) std::memcpy(&word, data, sizeof word);
    if (kind == vqObserver::kindBudgetRequest && log.grantBudget && data != nullptr &&
        size == int64_t(sizeof word))
    {
        // Grants the request by writing 1 back into the sender's data. The log entry then holds
        // this 1 and not the word that came in.
        word = 1;
        std::memcpy(data, &word, sizeof word);
    }
    if (kind == vqObserver::kindBudgetAcquired) log.heldBudgetUnits += word;
    if (kind == vqObserver::kindBudgetReturned) log.heldBudgetUnits -= word;
    if (kind == vqObserver::kindBudgetAllReturned) log.heldBudgetUnits = 0;
    log.notifications.push_back({kind, index, value, log.sourceDestroyed, word});
}

void RecordingObserver::resetNotice()
{
    ++log.resetNotices;
}

// A negative channel count gives no channels. The pointers refer to the inner vectors' storage, so
// those must not be resized afterwards.
ChannelBuffers::ChannelBuffers(int32_t channels, size_t frames, float value)
    : data(size_t(std::max(channels, 0)), std::vector<float>(frames, value))
{
    for (auto& c : data)
        pointers.push_back(c.data());
}

void ChannelBuffers::fillAll(const std::vector<float>& signal)
{
    for (auto& c : data)
    {
        // Clearing first leaves silence after a short signal: 3 samples in an 8-frame buffer are
        // followed by 5 zeros. A longer signal is cut to the buffer.
        std::fill(c.begin(), c.end(), 0.0f);
        std::copy_n(signal.begin(), std::min(signal.size(), c.size()), c.begin());
    }
}

std::vector<float> impulse(size_t length, size_t at, float amplitude)
{
    std::vector<float> signal(length, 0.0f);
    // A position at or past the end gives plain silence.
    if (at < length) signal[at] = amplitude;
    return signal;
}

std::vector<float> sine(size_t length, double frequency, double sampleRate, float amplitude, double phase)
{
    std::vector<float> signal(length);
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (size_t n = 0; n < length; ++n)
        signal[n] = float(amplitude * std::sin(step * double(n) + phase));
    return signal;
}

std::vector<float> noise(size_t length, uint32_t seed, float amplitude)
{
    std::vector<float> signal(length);
    uint32_t state = seed != 0 ? seed : 0x9E3779B9u; // xorshift32 never leaves 0
    for (auto& s : signal)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The state runs from 1 to 4294967295, so the quotient lies between just above 0 and 2,
        // and subtracting 1 centres the noise on zero.
        s = amplitude * float(double(state) / 2147483647.5 - 1.0);
    }
    return signal;
}

// Runs the Goertzel recurrence, which measures one frequency without a full transform. The factor
// 2 / length makes the result an amplitude: a sine of amplitude 0.5 over whole periods reads about
// 0.5, whereas a constant 1 measured at 0 Hz reads 2.
double goertzelMagnitude(const float* samples, size_t length, double frequency, double sampleRate)
{
    if (samples == nullptr || length == 0 || sampleRate <= 0.0) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double s0 = double(samples[n]) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push a power near zero slightly below it, so the next line clamps it before the
    // square root.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(length);
}

double goertzelMagnitude(const std::vector<float>& samples, double frequency, double sampleRate)
{
    return goertzelMagnitude(samples.data(), samples.size(), frequency, sampleRate);
}
Duzar::Ruzave::vqDSP* PatchFeed::create(Duzar::Ruzave::vqDSP_Parent* parent,
                                        Duzar::Ruzave::vqStreamInfo* info)
{
    return new PatchFeed(parent, info);
}

int64_t PatchFeed::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    // Reading starts at the block's first sample on each call, whatever the offset, and frames
    // past its end become zeros. The caller must supply an output for each channel in block.
    for (size_t k = 0; k < block.size(); ++k)
        for (int64_t n = 0; n < frames; ++n)
            outputs[k][offset + n] = size_t(n) < block[k].size() ? block[k][size_t(n)] : 0.0f;
    if (flags != nullptr) *flags = flagsGiven;
    return 0;
}

Duzar::Ruzave::vqDSP* PatchTap::create(Duzar::Ruzave::vqDSP_Parent* parent, Duzar::Ruzave::vqStreamInfo* info)
{
    return new PatchTap(parent, info);
}

int64_t PatchTap::process(const float* const*, float* const* outputs, int64_t frames, int64_t*,
                          int64_t offset)
{
    seen.resize(size_t(channels));
    // Reads the output buffers as they stand and leaves them unchanged. assign() replaces the
    // earlier contents, so seen holds the latest call only.
    for (int32_t k = 0; k < channels; ++k)
        seen[size_t(k)].assign(outputs[k] + offset, outputs[k] + offset + frames);
    return 0;
}

} // namespace TestSupport::Dsp
