/*
 * Finds a set of impulse responses once, in the constructor, and convolves the mono sum of the
 * input with one of them for each output sample. The rotor position picks the response and
 * advances by increment, which setParameter derives from the speed, the response count and the
 * sample rate, so prepare applies the parameters again. process keeps recent input in a doubled
 * ring and hands dotProduct an unbroken run of it. Without usable responses the pointer stays null
 * and process returns at once.
 */
#include "dsp/patch/effects/ConvolutionLeslie.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[ConvolutionLeslie::parameterCount] = {
    {"Speed", "Speed", &percentType, nullptr, 0, 0, 0.5f, 0},
};

/** Far below the signal: keeps the ring off denormals without being heard. */
constexpr float ditherAmplitude = 1e-6f;

typedef float Lanes __attribute__((vector_size(16)));

// memcpy accepts any float address; the run read from the ring starts at a different sample each
// time and is often not aligned to 16 bytes.
Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
} // namespace

ConvolutionLeslie::ConvolutionLeslie(vqDSP_Parent* parent, vqStreamInfo* info) : TarnEffect(parent, info)
{
    auto* patch = dynamic_cast<TarnPatch*>(findPatch(parent));
    content* manager = patch != nullptr ? patch->getContentManager() : nullptr;
    if (manager != nullptr) item = manager->load(responseFile, true, false);
    if (auto* map = dynamic_cast<SampleMap*>(item))
    {
        SampleMap::Zone* zone = map->findZone(60, 64);
        auto* sample = zone != nullptr ? dynamic_cast<Sample*>(zone->sample) : nullptr;
        // Responses are mono and fit the ring; anything else (a loop of 0 or over 1024 samples,
        // a file shorter than one response) leaves the effect silent, as a failed load does.
        if (sample != nullptr && sample->channels == 1 && sample->loopLength >= 1 &&
            sample->loopLength <= maxResponseLength && sample->frames >= sample->loopLength)
        {
            const int32_t length = sample->loopLength;
            // Counts whole responses: 9000 frames with a loop of 256 give 35, and the last 40
            // frames are ignored.
            const int32_t count = sample->frames / length;
            if (const float* floats = sample->getFloats())
                responses = floats;
            else if (sample->format == 16 && sample->getData() != nullptr)
            {
                // Integer responses get a float copy of their own: the item is shared and stays
                // as its other users loaded it.
                const int64_t total = int64_t(count) * length;
                convertedResponses.reset(new (std::nothrow) float[size_t(total)]);
                if (convertedResponses != nullptr)
                {
                    const auto* ints = reinterpret_cast<const int16_t*>(sample->getData());
                    for (int64_t i = 0; i < total; ++i)
                        convertedResponses[size_t(i)] = float(ints[i]) * (1.0f / 32768.0f);
                    responses = convertedResponses.get();
                }
            }
            if (responses != nullptr)
            {
                responseLength = length;
                responseCount = count;
            }
        }
    }
    setParameterTable(table, parameterCount, parameterCount);
}

ConvolutionLeslie::~ConvolutionLeslie()
{
    // responses may point into the item's own floats, so the item is held for the effect's whole
    // life, even when its contents were turned down.
    if (item != nullptr) item->release();
}

const vqParameterDescriptor* ConvolutionLeslie::parameterTable()
{
    return table;
}

bool ConvolutionLeslie::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    writePos = 0;
    rotor = 0.0f;
    return true;
}

void ConvolutionLeslie::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    if (index == speedParameter)
    {
        // A NaN fails the comparison and becomes 0, which stops the rotor.
        const float x = values[0] > 0.0f ? std::min(values[0], 1.0f) : 0.0f;
        // Responses per sample: 35 of them at x = 0.5 and 48000 Hz give 36 · 10 · 0.25 / 48000 =
        // 0.001875, about 2.6 turns a second.
        increment = float(responseCount + 1) * 10.0f * x * x * inverseSampleRate;
    }
}

float ConvolutionLeslie::dotProduct(const float* h, const float* x, int32_t count)
{
    Lanes a = {}, b = {}, c = {}, d = {};
    int32_t k = 0;
    for (; k + 16 <= count; k += 16)
    {
        // Four separate sums spare each addition from waiting for the one before. 22 taps take one
        // pass of 16, one of 4 and two single steps, so nothing past count is read.
        a += load(h + k) * load(x + k);
        b += load(h + k + 4) * load(x + k + 4);
        c += load(h + k + 8) * load(x + k + 8);
        d += load(h + k + 12) * load(x + k + 12);
    }
    for (; k + 4 <= count; k += 4)
        a += load(h + k) * load(x + k);
    const Lanes sum = (a + b) + (c + d);
    float y = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; k < count; ++k)
        y += h[k] * x[k];
    return y;
}

int64_t ConvolutionLeslie::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t* flags, int64_t offset)
{
    if (responses == nullptr) return 0;
    const float count = float(responseCount);
    if (flags != nullptr)
    {
        if (tailRunOut(*flags, frames))
        {
            // Resting, the rotor keeps turning, so the angle after the silence is where it
            // would have been.
            rotor = std::fmod(rotor + float(frames) * increment, count);
            return 0;
        }
    }

    const int32_t length = responseLength;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    int32_t w = writePos;
    float position = rotor;
    for (int64_t n = 0; n < frames; ++n)
    {
        const float x = (inL[n] + inR[n]) * 0.1f + ditherAmplitude * randomUnipolar();
        ring[w] = x;
        // The second copy lets length taps be read from any start below length. As w counts down,
        // higher places hold older samples: with length 4 and a write at 2, places 2 to 5 run from
        // newest to oldest.
        ring[w + length] = x;
        w = w > 0 ? w - 1 : length - 1;
        position += increment;
        if (position >= count) position -= count;
        // One subtraction is enough for an increment below count; fmod catches larger ones.
        // position has to end below count because it selects the response next.
        if (position >= count) position = std::fmod(position, count);
        // The fraction is dropped, so one response stays in use until the rotor reaches the next
        // whole number.
        const float* h = responses + size_t(length) * size_t(int32_t(position));
        // The newest sample sits one place above the next write position.
        const int32_t newest = w + 1 < length ? w + 1 : 0;
        const float y = dotProduct(h, ring + newest, length);
        outL[n] += y;
        outR[n] += y;
    }
    writePos = w;
    rotor = position;
    return 0;
}
} // namespace Duzar::Ruzave
