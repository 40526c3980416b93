/*
 * Passes stereo audio through while naming the chords heard in its mono sum. process() filters the
 * mono signal at the full rate, keeps one sample per decimation step and feeds it to two staggered
 * frames; a full frame above the peak threshold goes through FFT, chromagram and chord detection
 * and becomes a line of text. The line waits in logQueue until reset() or the destructor drains
 * it. prepare() has to run first, since it fills the window and the class table that the analysis
 * reads.
 */
#include "dsp/effects/analysis/ChordDisplay.h"

#include "dsp/foundation/FftInPlace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

/** Appends text at position, keeping room for the terminator. */
void append(char* text, int32_t size, int32_t& position, const char* part)
{
    for (; *part != '\0' && position < size - 1; ++part)
        text[position++] = *part;
}
} // namespace

ChordDisplay::ChordDisplay(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info) {}

ChordDisplay::~ChordDisplay()
{
    logQueue.drain();
}

const char* ChordDisplay::noteName(int32_t pitchClass)
{
    return noteNames[((pitchClass % 12) + 12) % 12];
}

// The added 0.5 rounds to the nearest bin: at 8000 Hz, 17.92 becomes 18. Without a positive rate
// the answer is lastBin + 1, which leaves the accumulating loop no bins to visit.
int32_t ChordDisplay::getFirstBin() const
{
    if (!(decimatedRate > 0.0f)) return lastBin + 1;
    // 70 Hz: the lowest frequency whose octaves below still fall on bins.
    const float bin = 143360.0f / decimatedRate + 0.5f;
    return bin < float(lastBin + 1) ? int32_t(bin) : lastBin + 1;
}

bool ChordDisplay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The 0.5 rounds the ratio: 44100 Hz gives 6 and a decimated rate of 7350 Hz, while rates
    // below 8000 Hz stay at 1. The cap keeps the cast in range.
    decimation = std::max(1, int32_t(std::min(sampleRate / 8000.0f + 0.5f, 1e6f)));
    decimationCountdown = decimation;
    decimatedRate = sampleRate / float(decimation);
    for (int32_t k = 0; k <= lastBin; ++k)
        classOfBin[k] = int8_t(Chromagram::pitchClassOf(float(k) * getBinWidth()));
    antiAlias = AllpassCrossover();
    antiAlias.setFrequency(0.47f / float(decimation));
    // Frame A starts half full of zeros, so it completes 1024 decimated samples before B and the
    // two then alternate.
    counterA = frameSize / 2;
    counterB = 0;
    for (int32_t i = 0; i < frameSize; ++i)
        window[i] = 0.5f - 0.5f * std::cos(6.2831855f * float(i) / float(frameSize));
    std::memset(frameA, 0, sizeof(frameA));
    std::memset(frameB, 0, sizeof(frameB));
    peakA = peakB = 0.0f;
    return true;
}

int64_t ChordDisplay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != inputs[c])
            std::memmove(outputs[c] + offset, inputs[c] + offset, sizeof(float) * size_t(frames));
    for (int64_t i = 0; i < frames; ++i)
    {
        const double m = double((left[i] + right[i] + 1e-8f) * 0.5f);
        double a = 0.0, b = 0.0;
        antiAlias.step(m, a, b);
        // The filter has to step on every input sample; only its output is thinned out.
        if (--decimationCountdown > 0) continue;
        decimationCountdown = decimation;
        const float r = float(a + b);
        feed(frameA, counterA, peakA, r);
        feed(frameB, counterB, peakB, r);
    }
    return 0;
}

void ChordDisplay::feed(float* frame, int32_t& counter, float& peak, float r)
{
    // The peak is taken before windowing, so a loud sample near the frame's edge still counts.
    peak = std::max(peak, std::fabs(r));
    frame[2 * counter] = window[counter] * r;
    frame[2 * counter + 1] = 0.0f;
    if (++counter < frameSize) return;
    if (peak > 0.001f) analyse(frame);
    counter = 0;
    peak = 0.0f;
}

void ChordDisplay::analyse(float* frame)
{
    fftInPlace(frame, frameSize, false);
    // Each magnitude overwrites a value its own or an earlier bin has already read.
    for (int32_t k = 0; k <= lastBin; ++k)
        frame[k] = std::sqrt(frame[2 * k] * frame[2 * k] + frame[2 * k + 1] * frame[2 * k + 1]);
    chroma.accumulateHarmonic(frame, getFirstBin(), lastBin, classOfBin);
    bool minor = false;
    const int32_t root = chroma.detectChord(&minor);
    // Scaling all bins alike does not change which triad wins, but the printed digits need it: the
    // largest bin then shows as 9.
    chroma.normalise();
    char line[LogLineQueue::lineSize];
    formatLine(line, LogLineQueue::lineSize, chroma, root, minor);
    logQueue.push(line);
    ++analysisCount;
}

void ChordDisplay::formatLine(char* text, int32_t size, const Chromagram& chroma, int32_t root, bool minor)
{
    if (text == nullptr || size < 1) return;
    int32_t position = 0;
    for (int32_t i = 0; i < chroma.binCount(); ++i)
    {
        const float bin = chroma.bin(i);
        // "%.0f" rounds halves to even, as nearbyint does in the default rounding mode.
        const float value = bin > 0.0f ? std::nearbyint(9.0f * std::sqrt(bin)) : 0.0f;
        // The cap leaves at most nine digits, which fit both 12-byte arrays with the terminator; a
        // normalised bin of 0.5 gives 6.36 and prints as 6.
        const int64_t whole = value < 1e9f ? int64_t(value) : int64_t(999999999);
        char digits[12];
        int32_t count = 0;
        int64_t rest = whole;
        do
        {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        char number[12];
        for (int32_t d = 0; d < count; ++d)
            number[d] = digits[count - 1 - d];
        number[count] = '\0';
        append(text, size, position, number);
    }
    append(text, size, position, " ");
    append(text, size, position, noteName(root));
    if (minor) append(text, size, position, "m");
    text[position] = '\0';
}

void ChordDisplay::reset()
{
    logQueue.drain();
    TarnEffect::reset();
}
} // namespace Duzar::Ruzave
