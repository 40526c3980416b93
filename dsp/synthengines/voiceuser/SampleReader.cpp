#include "dsp/synthengines/voiceuser/SampleReader.h"

#include "dsp/patch/content/Sample.h"

#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
constexpr float int16Scale = 1.0f / 32768.0f;

/** Channel c of frame i: float data as is, 16-bit data scaled; data in any other form (not
    prepared for reading) reads as silence rather than as its bytes. */
inline float frameValue(const Sample* s, int32_t i, int32_t c)
{
    const size_t at = size_t(i) * size_t(s->channels) + size_t(c);
    if (s->format == 32) return reinterpret_cast<const float*>(s->getData())[at];
    if (s->format == 16) return float(reinterpret_cast<const int16_t*>(s->getData())[at]) * int16Scale;
    return 0.0f;
}
} // namespace

void SamplePlayer::start(Sample* s, float semitones, float ratio)
{
    sample = s;
    if (s != nullptr && holdsReference) s->addRef();
    index = 0;
    fraction = 0.0f;
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    if (s == nullptr || s->frames <= 0 || s->channels <= 0 || s->getData() == nullptr)
    {
        // Nothing to play: priming from frame 0 would read past the data.
        index = endIndex = loopLength = 0;
        fraction = increment = effectiveIncrement = inverseEnd = 0.0f;
        return;
    }
    endIndex = s->loopLength > 0 ? s->loopEnd : s->frames;
    if (endIndex <= 0 || endIndex > s->frames) endIndex = s->frames;
    loopLength = s->loopLength > 0 && s->loopLength <= endIndex ? s->loopLength : 0;
    inverseEnd = 1.0f / float(endIndex);
    increment = std::exp(semitones * 0.057762265f) * s->rate * ratio;
    effectiveIncrement = increment * pitchFactor;
    // The first read lands exactly on frame 0 whatever the increment: it moves the position to
    // index 1 with fraction 0, between frame 0 and frame 1.
    fraction = 1.0f - effectiveIncrement;
    previousLeft = currentLeft = frameValue(s, 0, 0);
    if (s->channels == 2) previousRight = currentRight = frameValue(s, 0, 1);
}

bool SamplePlayer::wrapPosition()
{
    if (loopLength > 0)
    {
        index -= loopLength;
        return true;
    }
    index = 0;
    fraction = increment = effectiveIncrement = 0.0f;
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    return false;
}

bool SampleReader(SamplePlayer& p, float& left, float& right)
{
    bool result = true;
    const Sample* s = p.sample;
    p.fraction += p.effectiveIncrement;
    if (s == nullptr || p.endIndex <= 0)
    {
        left = right = 0.0f;
        return true;
    }
    const bool stereo = s->channels == 2;
    while (p.fraction >= 1.0f)
    {
        p.fraction -= 1.0f;
        if (++p.index >= p.endIndex)
        {
            result = p.wrapPosition();
            if (!result) break;
        }
        p.previousLeft = p.currentLeft;
        p.previousRight = p.currentRight;
        p.currentLeft = frameValue(s, p.index, 0);
        if (stereo) p.currentRight = frameValue(s, p.index, 1);
    }
    left = p.previousLeft + (p.currentLeft - p.previousLeft) * p.fraction;
    right = stereo ? p.previousRight + (p.currentRight - p.previousRight) * p.fraction : left;
    return result;
}
} // namespace Duzar::Ruzave
