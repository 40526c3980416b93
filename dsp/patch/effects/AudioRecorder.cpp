/*
 * Records the input into a ring of interleaved stereo floats and, once frozen, can loop the
 * stretch that ends at the write position. setParameter notes the wanted mode in frozen and play;
 * process compares it with frozenApplied at the start of a block and settles how many frames are
 * still recorded. Recorded frames feed emitColumn, which passes min/max columns through putColumn
 * to three zoom levels for the editor. prepare has to run first, since process and saveLoop give
 * up without the ring it allocates.
 */
#include "dsp/patch/effects/AudioRecorder.h"

#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/io/WavFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString barsType("1 Bar|2 Bars|4 Bars", -1);
const vqParameterTypeString modeType("Record|Pause|Play", -1);
const vqParameterTypedB gainType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeString scrollType("Per Bar|Continuous", -1);

const vqParameterDescriptor table[AudioRecorder::parameterCount] = {
    {"Bars", "Bars", &barsType, nullptr, 0, 0, 0.5f, 0},
    {"Mode", "Mode", &modeType, nullptr, 1, 0, 0.0f, 0},
    {"CompensateVolume", "internal use only!", &gainType, nullptr, 2, 0, 0.5f, 0},
    {"OverviewScrollMode", "Scroll Mode", &scrollType, nullptr, 3, 0, 0.0f, 0},
};

/** fmod that stays finite: 0 for a non-finite value or a period that is not above 0. */
double phaseIn(double x, double period)
{
    if (!(period > 0.0) || !std::isfinite(x)) return 0.0;
    return std::fmod(x, period);
}

/** Whole samples in a span of beats: the position is summed block by block, so a bar line that
    falls on a sample may come out a hair short of it; such a hair counts as the whole sample. */
int64_t wholeSamples(double samples)
{
    // Casting a non-finite or out-of-range double to int64_t is undefined, hence the early 0 and
    // the clamp. With the added hair 239.99995 gives 240, while 239.5 still gives 239.
    if (!std::isfinite(samples)) return 0;
    return int64_t(std::clamp(samples + 1e-4, -1e15, 1e15));
}

/** A peak through 1 − (1 − h)⁸ (three squarings of (2 − h)·h), so quiet columns stay visible. */
int16_t columnHigh(float h)
{
    h = std::min(h, 1.0f);
    for (int i = 0; i < 3; ++i)
        h = (2.0f - h) * h;
    return int16_t(h * 32767.0f);
}

// Mirrors columnHigh below zero as (1 + l)⁸ − 1: −0.1 ends near −0.5695, stored as −18661. Without
// the clamp at −1, louder input would fold back towards 0.
int16_t columnLow(float l)
{
    l = std::max(l, -1.0f);
    for (int i = 0; i < 3; ++i)
        l = (l + 2.0f) * l;
    return int16_t(l * 32767.0f);
}
} // namespace

AudioRecorder::AudioRecorder(vqDSP_Parent* parent, vqStreamInfo* info) : TarnEffect(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

AudioRecorder::~AudioRecorder() = default;

const vqParameterDescriptor* AudioRecorder::parameterTable()
{
    return table;
}

void AudioRecorder::clearOverview()
{
    std::memset(overview, 0, sizeof(overview));
    std::fill(std::begin(overviewIndex), std::end(overviewIndex), 0);
}

// Takes negative indices, so callers can subtract a length from a position unchecked. Clearing the
// lowest bit lands on the left sample of a pair: in a ring of 10 floats, −3 becomes 7 and then 6.
int32_t AudioRecorder::wrap(int64_t index) const
{
    if (ringSize <= 0) return 0;
    int64_t r = index % ringSize;
    if (r < 0) r += ringSize;
    return int32_t(r) & ~1;
}

bool AudioRecorder::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // 16 seconds of interleaved stereo; an even count keeps every pair whole.
    const int32_t size = 2 * std::max(1, int32_t(sampleRate * 16.0f));
    if (size != ringSize || ring == nullptr)
    {
        ring.reset(new float[size_t(size)]);
        ringSize = size;
    }
    std::fill(ring.get(), ring.get() + ringSize, 0.0f);
    writePos = 0;
    readPos = 0;
    barMark = 0;
    clearOverview();
    barPhase = 0.0;
    columnMin = 0.0f;
    columnMax = 0.0f;
    columnPhase = 0.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // A recorder prepared in Pause or Play counts as frozen at once; the ring was just cleared, so
    // there is no bar to finish.
    frozenApplied = frozen;
    playing = play;
    // Without this a recorder that never heard of the tempo divides by a bar of 0 samples.
    updateBarTiming();
    return true;
}

void AudioRecorder::updateBarTiming()
{
    samplesPerBar = streamInfo != nullptr ? streamInfo->beatsPerBar * streamInfo->samplesPerBeat : 0.0;
    if (!std::isfinite(samplesPerBar) || samplesPerBar < 0.0) samplesPerBar = 0.0;
    // Columns per recorded sample, so that one bar fills width columns at the first zoom. With 4
    // beats of 24000 samples and a width of 160, a column is due every 600 samples.
    columnStep = samplesPerBar > 0.0 ? float(double(width) / samplesPerBar) : 0.0f;
}

void AudioRecorder::tempoChanged(int32_t flags, float unused)
{
    updateBarTiming();
}

void AudioRecorder::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = unitRange(values[index]);
    switch (index)
    {
    case barsParameter:
        bars = 1 << barsType.normalisedToIndex(x);
        ++changeCounter;
        break;
    case modeParameter:
    {
        const int32_t mode = modeType.normalisedToIndex(x);
        // frozen still holds the previous mode here, so the ring is cleared on leaving Pause or
        // Play, not when Record is set again.
        if (mode == modeRecord && frozen)
        {
            // Recording again starts from an empty ring. The ring keeps the size prepare gave
            // it: this may run on the audio thread.
            clearOverview();
            if (ring != nullptr) std::fill(ring.get(), ring.get() + ringSize, 0.0f);
        }
        frozen = mode != modeRecord;
        play = mode == modePlay;
        break;
    }
    case compensateVolume:
        // The two gains cancel out: x = 0.25 records at 0.25 and plays at 4. At x = 0.05 the
        // playback gain reaches 100, so the fixed value below that joins without a jump and avoids
        // dividing by 0.
        recordGain = 4.0f * x * x;
        playbackGain = x > 0.05f ? 1.0f / recordGain : 100.0f;
        break;
    case overviewScrollMode:
        continuousScroll = values[overviewScrollMode] >= 0.5f;
        break;
    default:
        break;
    }
}

int32_t AudioRecorder::loopFrames() const
{
    int32_t count = bars;
    int64_t e = int64_t(samplesPerBar * count);
    // ringSize counts floats and e counts frames, hence the factor 2. At 48000 Hz the ring holds
    // 768000 frames; 4 bars of 230400 need 921600, so the loop drops to 2 bars.
    while (count > 1 && 2 * e > ringSize)
    {
        count >>= 1;
        e = int64_t(samplesPerBar * count);
    }
    // A single bar longer than the ring (a very slow tempo) takes the whole ring.
    return int32_t(std::min<int64_t>(e, ringSize / 2));
}

int32_t AudioRecorder::putColumn(int32_t level, int16_t low, int16_t high)
{
    // Each level is a ring of room columns with a copy room places further on, so a screen can be
    // read as one run of memory. At width 160, column 200 is also stored at 520.
    const int32_t room = 2 * width;
    const int32_t j = overviewIndex[level];
    int16_t(*columns)[2] = overview[level];
    columns[j][0] = low;
    columns[j][1] = high;
    columns[j + room][0] = low;
    columns[j + room][1] = high;
    // A moving gap ahead of the newest column, in both copies.
    for (int32_t gap : {(j + width) % (2 * room), (j + 3 * width) % (2 * room)})
    {
        columns[gap][0] = 0;
        columns[gap][1] = 0;
    }
    overviewIndex[level] = j + 1 < room ? j + 1 : 0;
    return j;
}

void AudioRecorder::emitColumn(int64_t sampleIndex)
{
    const int32_t j1 = putColumn(0, columnLow(columnMin), columnHigh(columnMax));
    columnMin = 0.0f;
    columnMax = 0.0f;
    // The counter moves when the zoom in view gains a column: each time at 1 bar, every second
    // time at 2 bars, every fourth at 4.
    bool changed = bars == 1;
    // An odd index has its partner right before it, because room is even and clearOverview
    // restarts the levels at 0.
    if ((j1 & 1) != 0)
    {
        // Every second column merges the last two into the next zoom.
        const int16_t(*c1)[2] = overview[0];
        const int32_t j2 =
            putColumn(1, std::min(c1[j1 - 1][0], c1[j1][0]), std::max(c1[j1 - 1][1], c1[j1][1]));
        changed = changed || bars == 2;
        if ((j2 & 1) != 0)
        {
            const int16_t(*c2)[2] = overview[1];
            putColumn(2, std::min(c2[j2 - 1][0], c2[j2][0]), std::max(c2[j2 - 1][1], c2[j2][1]));
            changed = true;
        }
    }
    if (changed)
    {
        ++changeCounter;
        const vqStreamInfo& info = *streamInfo;
        barPhase =
            phaseIn(info.position + double(sampleIndex) * info.usableBeatsPerSample() - info.phaseOrigin,
                    info.beatsPerBar);
    }
}

int64_t AudioRecorder::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    if (flags != nullptr && (*flags & flagInputSilent) == 0) *flags &= ~flagOutputSilent;
    if (ring == nullptr || streamInfo == nullptr) return 0;
    const vqStreamInfo& info = *streamInfo;
    const double spb = std::isfinite(info.samplesPerBeat) ? info.samplesPerBeat : 0.0;
    const double intoBar = phaseIn(info.position - info.phaseOrigin, info.beatsPerBar);

    // Stepping back from the write position by the frames since the bar line gives that line's
    // place in the ring. It stays put once the freeze applies.
    if (!frozenApplied) barMark = wrap(int64_t(writePos) - 2 * wholeSamples(intoBar * spb));

    // k is the number of frames at the start of this block that are still recorded.
    int64_t k = 0;
    if (frozen == frozenApplied)
        k = frozen ? 0 : frames;
    else if (!frozen)
    {
        frozenApplied = false;
        k = frames;
    }
    else
    {
        // Frames left until the bar line, where the freeze takes hold. At 3.75 of 4 beats with
        // 24000 samples per beat, g is 6000, so a block of 512 is recorded whole; the block in
        // which g is at most frames records g frames and then freezes.
        const int64_t g = wholeSamples((info.beatsPerBar - intoBar) * spb);
        if (g < 1)
        {
            writePos = wrap(int64_t(writePos) + 2 * g);
            frozenApplied = true;
            k = 0;
        }
        else if (g > frames)
            k = frames;
        else
        {
            frozenApplied = true;
            k = g;
        }
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* const data = ring.get();
    for (int64_t i = 0; i < frames; ++i)
    {
        const float left = inL[i];
        const float right = inR[i];
        outL[i] = left;
        outR[i] = right;
        if (k > 0)
        {
            const float gl = left * recordGain;
            const float gr = right * recordGain;
            data[writePos] = gl;
            data[writePos + 1] = gr;
            writePos += 2;
            if (writePos >= ringSize) writePos = 0;
            playing = false;
            const float m = (gl + gr) * 0.5f;
            columnMax = std::max(columnMax, m);
            columnMin = std::min(columnMin, m);
            columnPhase += columnStep;
            if (columnPhase >= 1.0f)
            {
                columnPhase -= 1.0f;
                emitColumn(i);
            }
            --k;
            continue;
        }
        columnMin = 0.0f;
        columnMax = 0.0f;
        columnPhase = 0.0f;
        if (play)
        {
            // writePos stands still while frozen and marks the loop's end. Reading jumps back on
            // the first played frame and on each arrival there, so a new bar count takes effect at
            // the next jump.
            if (!playing || readPos == writePos)
                readPos = wrap(int64_t(writePos) - 2 * int64_t(loopFrames()));
            outL[i] = data[readPos] * playbackGain;
            outR[i] = data[readPos + 1] * playbackGain;
            readPos += 2;
            if (readPos >= ringSize) readPos = 0;
        }
        playing = play;
    }
    return 0;
}

bool AudioRecorder::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == commandWidth)
    {
        if (data == nullptr || argument < int64_t(sizeof(int32_t))) return false;
        int32_t w = 0;
        std::memcpy(&w, data, sizeof(w));
        // The overview holds four screens of at most maxWidth columns; 0 would divide by 0.
        if (w < 1 || w > maxWidth) return false;
        width = w;
        clearOverview();
        updateBarTiming();
        return true;
    }
    if (code == commandSaveLoop)
    {
        if (data == nullptr || argument <= 0) return false;
        const char* text = static_cast<const char*>(data);
        const std::string path(text, strnlen(text, size_t(argument)));
        return !path.empty() && saveLoop(path.c_str());
    }
    return false;
}

bool AudioRecorder::saveLoop(const char* path)
{
    if (ring == nullptr || streamInfo == nullptr) return false;
    const int32_t e = loopFrames();
    if (e <= 0) return false;
    const int32_t end = frozen && frozenApplied ? writePos : barMark;
    const int64_t count = 2 * int64_t(e);
    std::vector<float> loop;
    try
    {
        loop.resize(size_t(count));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const int32_t start = wrap(int64_t(end) - count);
    // A loop that runs over the ring's end is copied in two parts: from 1500000 in a ring of
    // 1536000 floats, 96000 floats split into 36000 and 60000. The samples keep recordGain and get
    // no playbackGain.
    const int64_t first = std::min<int64_t>(count, ringSize - start);
    std::copy(ring.get() + start, ring.get() + start + first, loop.begin());
    std::copy(ring.get(), ring.get() + (count - first), loop.begin() + first);

    WavFileWriter writer;
    if (!writer.open(path, int(sampleRate), 24, 2)) return false;
    const bool written = writer.writeData24(loop.data(), count) && writer.writeAcid(float(streamInfo->tempo));
    const bool closed = writer.close();
    return written && closed;
}

const void* AudioRecorder::getProperty(uint32_t code, size_t* size)
{
    switch (code)
    {
    case propertyProgress:
    {
        progress = -1.0f;
        const double loopLength = samplesPerBar * double(bars) * 2.0;
        if (playing && loopLength > 0.0)
        {
            // Floats left before the loop's end; adding ringSize covers a write position that lies
            // below the read position. With 48000 left of 192000, progress is 0.75.
            int32_t d = writePos - readPos;
            if (d < 0) d += ringSize;
            progress = float(1.0 - double(d) / loopLength);
        }
        if (size != nullptr) *size = sizeof(float);
        return &progress;
    }
    case propertyChangeCounter:
        if (size != nullptr) *size = sizeof(int32_t);
        return &changeCounter;
    case propertyOverview:
    {
        const int32_t level = bars >= 4 ? 2 : bars - 1;
        const int32_t index = overviewIndex[level];
        // index is the next column to write, so the window ends at the newest column or its copy:
        // at width 160, index 10 gives 170 to 329, and 329 is the copy of column 9.
        int32_t c = index < width ? index + width : index - width;
        if (!continuousScroll && !frozen && streamInfo != nullptr && streamInfo->beatsPerBar > 0.0)
        {
            const double share = 1.0 - barPhase / streamInfo->beatsPerBar;
            // Moving ahead by the rest of the bar holds the picture still while new columns fill
            // its blank part. With 1 bar in view and 1 of 4 beats gone, a width of 160 shifts by
            // 120. The clamp keeps the window inside the 4·width stored columns.
            c += int32_t(std::clamp(double(width) * share / double(bars), 0.0, double(width)));
        }
        if (size != nullptr) *size = size_t(width) * 4;
        return overview[level][c];
    }
    default:
        return vqDSP::getProperty(code, size);
    }
}
} // namespace Duzar::Ruzave
