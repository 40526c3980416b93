/*
 * Turns incoming audio into a triggered waveform trace for a display. prepare sizes and clears a
 * ring, process fills it and notes where the mono sum last rose through zero, and a command makes
 * draw walk backwards from there, reducing the ring to minimum/maximum pairs scaled to 16 bits.
 * While the ring length is 0, process and draw requests leave the ring alone.
 */
#include "dsp/effects/analysis/Oscilloscope.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** A scaled trace value as a 16-bit integer, truncated; anything that is no number reads 0. */
int16_t toPoint(float v)
{
    // The negated test also catches NaN, which fails the comparison. Larger values are held at
    // ±32767 because converting a float outside int16_t's range is undefined.
    if (!(std::fabs(v) <= 32767.0f)) return std::isnan(v) ? 0 : (v > 0.0f ? 32767 : -32767);
    return int16_t(v);
}
} // namespace

Oscilloscope::Oscilloscope(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info) {}

Oscilloscope::~Oscilloscope() = default;

bool Oscilloscope::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    const float rate = streamInfo != nullptr ? streamInfo->sampleRate : 0.0f;
    // 12000 samples at 48 kHz; the cap on the rate bounds the ring at 2500000.
    const int32_t length = rate > 0.0f ? std::max(1, int32_t(0.25f * std::min(rate, 1e7f))) : 0;
    if (length != ringCapacity)
    {
        ring = length > 0 ? std::make_unique<float[]>(size_t(length)) : nullptr;
        ringCapacity = length;
    }
    ringLength = length;
    if (length > 0) std::memset(ring.get(), 0, sizeof(float) * size_t(length));
    writePosition = 0;
    previousSum = 0.0f;
    triggerPosition = 0.0f;
    return true;
}

int64_t Oscilloscope::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr || ringLength < 1) return 0;
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    float* samples = ring.get();
    for (int64_t i = 0; i < frames; ++i)
    {
        // previousSum carries over between blocks, so a crossing on their border is found too.
        // From −0.25 to 0.75 the crossing lies −0.25 / −1 = 0.25 past writePosition.
        const float d = left[i] + right[i];
        // A rising zero crossing, placed between the two samples by linear interpolation.
        if (d > 0.0f && d * previousSum <= 0.0f)
            triggerPosition = float(writePosition) + previousSum / (previousSum - d);
        samples[writePosition] = previousSum + d;
        if (++writePosition >= ringLength) writePosition = 0;
        previousSum = d;
    }
    return 0;
}

bool Oscilloscope::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != 0 || argument != int64_t(sizeof(DisplayRequest)) || data == nullptr) return false;
    const DisplayRequest& request = *static_cast<const DisplayRequest*>(data);
    // The point table holds maxPoints entries: a longer request would write past it.
    if (request.pointCount > maxPoints) return false;
    if (request.pointCount <= 0) return true;
    if (request.points == nullptr || ringLength < 1) return false;
    draw(request.pointCount, request.points);
    return true;
}

void Oscilloscope::draw(int32_t count, int16_t* points)
{
    const float rate = streamInfo != nullptr ? streamInfo->sampleRate : 0.0f;
    // Points per ring sample, aiming at 20 ms for the whole trace: 480 points at 48 kHz give 480 /
    // 960 = 0.5, two samples a point. The limit of 1 ensures at least one sample in each point.
    float step = std::min(1.0f, float(count) / (0.02f * rate));
    // Without a usable rate, one ring sample per point; a step of 0 would never finish a point.
    if (!(step > 0.0f)) step = 1.0f;
    lastStep = step;
    int32_t position = int32_t(triggerPosition);
    // Float rounding can lift a crossing just short of the ring's end onto ringLength itself,
    // which becomes 0 here.
    if (position < 0 || position >= ringLength) position = 0;
    const float* samples = ring.get();
    float accumulator = 0.0f;
    float low = 10.0f, high = -10.0f;
    float peak = 0.0f;
    for (int32_t point = count - 1; point >= 0;)
    {
        if (accumulator >= 1.0f)
        {
            accumulator -= 1.0f;
            pointTable[point][0] = low;
            pointTable[point][1] = high;
            peak = std::max(peak, std::max(high, -low));
            low = 10.0f;
            high = -10.0f;
            --point;
            continue;
        }
        const float v = samples[position];
        low = std::min(low, v);
        high = std::max(high, v);
        accumulator += step;
        position = position == 0 ? ringLength - 1 : position - 1;
    }
    // The branches meet at a peak of 1, where 34398 / 1.05 = 32760. The 0.05 bounds the gain of a
    // quiet trace: a peak of 0.01 reaches about 5733.
    const float scale = peak > 1.0f ? 32760.0f / peak : 34398.0f / (peak + 0.05f);
    lastScale = scale;
    for (int32_t i = 0; i < count; ++i)
    {
        points[2 * i] = toPoint(pointTable[i][0] * scale);
        points[2 * i + 1] = toPoint(pointTable[i][1] * scale);
    }
}
} // namespace Duzar::Ruzave
