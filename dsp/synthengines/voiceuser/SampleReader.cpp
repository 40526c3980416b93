#include "dsp/synthengines/voiceuser/SampleReader.h"

#include "dsp/patch/content/Sample.h"

#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
using SampleReading::frameValue;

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
} // namespace Duzar::Ruzave
