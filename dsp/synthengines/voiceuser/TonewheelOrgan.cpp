/*
 * Mixes looped multi-channel recordings, one per pitch class, into a mono stream and resamples it
 * to both outputs. Held notes and drawbars are condensed into classGains, which generate() applies
 * while filling a ring buffer; process() reads that ring at a step set by contentRate and
 * bendFactor. handleCommand() brings in the recordings and prepare() sizes the ring, and process()
 * adds no sound until both have happened. Loop positions, ring indices and the read phase carry
 * over from block to block.
 */
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/ByteBlock.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeInt drawbarType("%d", nullptr, 0, 8);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;

constexpr int32_t text = vqParameterDescriptor::groupText;
const vqParameterDescriptor table[TonewheelOrgan::parameterCount] = {
    {"Drawbar1", "16'", &drawbarType, nullptr, 0, 0, 0.0f, 0},
    {"Drawbar2", "5 1/3'", &drawbarType, nullptr, 1, 0, 0.0f, 0},
    {"Drawbar3", "8'", &drawbarType, nullptr, 2, 0, 1.0f, 0},
    {"Drawbar4", "4'", &drawbarType, nullptr, 3, 0, 0.0f, 0},
    {"Drawbar5", "2 2/3'", &drawbarType, nullptr, 4, 0, 0.0f, 0},
    {"Drawbar6", "2'", &drawbarType, nullptr, 5, 0, 0.0f, 0},
    {"Drawbar7", "1 3/5'", &drawbarType, nullptr, 6, 0, 0.0f, 0},
    {"Drawbar8", "1 1/3'", &drawbarType, nullptr, 7, 0, 0.0f, 0},
    {"Drawbar9", "1'", &drawbarType, nullptr, 8, 0, 0.0f, 0},
    {"Leakage", "Leakage", &percentType, nullptr, 9, 0, 0.0f, 0},
    {"KeyClick", "Key Click", &onOffType, nullptr, 10, 0, 0.0f, 0},
    {"Content", nullptr, nullptr, nullptr, 11, text, 0.0f, 0},
};

// Header words are four bytes: word 1 holds the log rate factor, the loop starts begin at word 4
// and the loop lengths at word 16.
constexpr size_t headerWords = 28;
// Brings integer gain times 16-bit sample back to float range: a sample of 32767 reaches 1.0 at a
// summed gain of about 30500.
constexpr float sourceScale = 1e-9f;

int32_t readWord(const uint8_t* data, size_t word)
{
    // Copying the bytes avoids any alignment demand on the content data.
    int32_t v;
    std::memcpy(&v, data + 4 * word, sizeof v);
    return v;
}
} // namespace

// Reads into a local layout and assigns it only after every check has passed, so a refused file
// leaves out untouched.
bool TonewheelOrgan::readContentLayout(const uint8_t* data, size_t size, ContentLayout& out)
{
    if (data == nullptr || size < headerWords * 4) return false;
    ContentLayout read;
    std::memcpy(&read.logRateFactor, data + 4, sizeof read.logRateFactor);
    if (!std::isfinite(read.logRateFactor)) return false;
    // The float's own rounding of ln 4 must not refuse a factor of 4.
    const double factor = std::exp(double(read.logRateFactor));
    if (factor < minRateFactor * (1.0 - 1e-6) || factor > maxRateFactor * (1.0 + 1e-6)) return false;
    // Starts and lengths count 16-bit samples from the beginning of the data, header included, so
    // the limit is half the byte size.
    const int64_t units = int64_t(size / 2);
    for (int32_t i = 0; i < classCount; ++i)
    {
        const int32_t start = readWord(data, size_t(4 + i));
        const int32_t length = readWord(data, size_t(16 + i));
        // generate() takes positions modulo the length and wraps whole frames, so a length must be
        // positive and a multiple of the channel count.
        if (start < 0 || length <= 0 || length % channelCount != 0) return false;
        // Summed in 64 bits, since two large int32 values could overflow and slip under the limit.
        if (int64_t(start) + int64_t(length) > units) return false;
        read.loopStart[i] = start;
        read.loopLength[i] = length;
    }
    out = read;
    return true;
}

TonewheelOrgan::TonewheelOrgan(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(table, visibleCount, parameterCount);
    // Without a TarnPatch above it the organ keeps no content manager, and handleCommand() then
    // refuses each load.
    if (auto* p = dynamic_cast<TarnPatch*>(findPatch(parent))) contentManager = p->getContentManager();
}

TonewheelOrgan::~TonewheelOrgan()
{
    if (contentItem != nullptr) contentItem->release();
}

float TonewheelOrgan::sampleRate() const
{
    return streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
}

int32_t TonewheelOrgan::blockFrames() const
{
    return streamInfo != nullptr && streamInfo->blockSize > 0 ? streamInfo->blockSize : 512;
}

bool TonewheelOrgan::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code != uint32_t(contentIndex)) return vqDSP::handleCommand(code, size, data);
    const char* path = static_cast<const char*>(data);
    if (path == nullptr || contentManager == nullptr) return false;
    // A positive size bounds the search for the terminator; otherwise the path must be
    // null-terminated.
    const size_t length = size > 0 ? strnlen(path, size_t(size)) : std::strlen(path);
    TarnContentItem* item = contentManager->load(std::string(path, length).c_str(), true, false);
    if (item == nullptr) return false;
    ContentLayout read;
    // Checked before any member changes, so a bad file gives back its own reference and the
    // current content plays on.
    if (!readContentLayout(item->getData(), item->getSize(), read))
    {
        item->release();
        return false;
    }
    // Commands come between blocks, so the old item can go as soon as the new one is in place.
    TarnContentItem* previous = contentItem;
    contentItem = item;
    contentData = item->getData();
    layout = read;
    // Source samples per output sample before bending: a factor of 1 at 88200 Hz gives 0.5, a
    // factor of 4 at 44100 Hz gives 4.
    contentRate = float(std::exp(double(layout.logRateFactor)) * 44100.0 / double(sampleRate()));
    // Read positions of the old loops may lie past the new ones.
    std::fill(std::begin(classPositions), std::end(classPositions), 0);
    if (previous != nullptr) previous->release();
    return true;
}

const void* TonewheelOrgan::getProperty(uint32_t code, size_t* size)
{
    if (code != uint32_t(contentIndex)) return vqDSP::getProperty(code, size);
    return stringHostData(contentItem != nullptr ? contentItem->getName() : nullptr, size);
}

void TonewheelOrgan::setParameter(int64_t index, float value)
{
    // Out-of-range values would truncate outside the int32 range.
    if (!isParameterIndex(index) || !std::isfinite(value)) return;
    vqDSP::setParameter(index, std::clamp(value, 0.0f, 1.0f));
    const float x = values[index];
    if (index < drawbarCount)
    {
        // Positions run from 0 to 8, so the bound drawbarCount − 1 fits because there are also
        // nine drawbars.
        const int32_t position = std::clamp(drawbarType.normalisedToIndex(x), 0, drawbarCount - 1);
        drawbarValues[index] = ladder[position];
        updateClassGains();
    }
    else if (index == leakageIndex)
        leakage = int32_t(50.0f * x * x + 0.95f);
    else if (index == keyClickIndex)
        keyClick = 4.0f * x * x * 0x1p-31f;
}

bool TonewheelOrgan::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // Room for a block's worth of source at the fastest step, plus the samples kept across.
    ringLength = int32_t(maxSourceStep) * blockFrames() + 8;
    ring.request(ringLength);
    // Equal indices mean an empty ring, so the first block generates all it needs.
    writeIndex = readIndex = 0;
    readPhase = lastConsumed = 0.0f;
    heldNotes.allNotesOff();
    std::memset(classGains, 0, sizeof classGains);
    std::fill(std::begin(classPositions), std::end(classPositions), 0);
    if (contentData != nullptr)
        contentRate = float(std::exp(double(layout.logRateFactor)) * 44100.0 / double(sampleRate()));
    // Runs the stored values through setParameter() again to rebuild what is derived from them. No
    // note is held by now, so the class gains stay zero.
    for (int32_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

// Rebuilds the whole gain table from the held notes and drawbars instead of adjusting it, so note
// and drawbar changes can share it and no remainder builds up.
void TonewheelOrgan::updateClassGains()
{
    std::memset(classGains, 0, sizeof classGains);
    const int8_t* keys = heldNotes.getNotes();
    for (int32_t n = 0; n < heldNotes.getNoteCount(); ++n)
        for (int32_t d = 0; d < drawbarCount; ++d)
        {
            if (drawbarValues[d] == 0) continue;
            const int32_t wheel = int32_t(keys[n]) + drawbarOffsets[d];
            // The second modulo handles wheels below zero: −5 % 12 is −5, which becomes class 7.
            const int32_t pitchClass = ((wheel % classCount) + classCount) % classCount;
            // The channel is the wheel's octave less one: wheel 31 gives class 7, channel 1.
            // Wheels outside the recorded octaves keep their pitch class and fold onto the lowest
            // or highest channel.
            const int32_t channel = std::clamp(wheel / 12 - 1, 0, channelCount - 1);
            // Several keys and drawbars can land on the same wheel, so their gains add up.
            classGains[pitchClass][channel] += drawbarValues[d];
        }
}

bool TonewheelOrgan::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    switch (message[0])
    {
    case 0x10:
    case 0x90:
        // Velocity matters only as zero or not: zero falls through to the note-off, as in MIDI
        // running status.
        if (message[2] != 0)
        {
            heldNotes.noteOn(message[1]);
            updateClassGains();
            return true;
        }
        [[fallthrough]];
    case 0x80:
        heldNotes.noteOff(message[1]);
        updateClassGains();
        return true;
    case 0x30:
    {
        float bend, offset;
        std::memcpy(&bend, message + 8, sizeof bend);
        std::memcpy(&offset, message + 12, sizeof offset);
        // Full bend is two semitones, a factor of about 1.12; the offset is in semitones and adds
        // to it.
        float factor = std::exp2((2.0f * bend + offset) / 12.0f);
        // Downward bends also slow the source like a wheel running down: −0.5 gives 0.944 · 0.505,
        // about 0.48, and −1 leaves about 0.009.
        if (bend < 0.0f) factor *= (bend + 1.0f) * 0.99f + 0.01f;
        // A bend that is not a number would leave the source step undefined.
        if (std::isfinite(factor)) bendFactor = factor;
        return true;
    }
    case 0xB0:
        if (TarnMidiEvent::endsAllNotes(message[1]))
        {
            heldNotes.allNotesOff();
            std::memset(classGains, 0, sizeof classGains);
        }
        return true;
    default:
        return false;
    }
}

// Adds count mono samples to slots, which must already be zero, and returns whether any class had
// a gain. Gains are fixed for the whole call.
bool TonewheelOrgan::generate(float* slots, int32_t count)
{
    const auto* samples = reinterpret_cast<const int16_t*>(contentData);
    bool sounding = false;
    for (int32_t i = 0; i < classCount; ++i)
    {
        int32_t gains[channelCount];
        bool silent = true;
        for (int32_t j = 0; j < channelCount; ++j)
        {
            // Leakage goes to every channel of every class, so while it is above zero no class is
            // silent, even with no key held.
            gains[j] = leakage + classGains[i][j];
            silent = silent && gains[j] == 0;
        }
        const int32_t length = layout.loopLength[i];
        int32_t position = classPositions[i];
        if (silent)
        {
            // A silent class still advances as if it had played, which keeps the loops in step
            // with one another when a key brings it back.
            classPositions[i] = int32_t((int64_t(position) + int64_t(channelCount) * count) % length);
            continue;
        }
        sounding = true;
        const int16_t* loop = samples + layout.loopStart[i];
        for (int32_t s = 0; s < count; ++s)
        {
            const int16_t* frame = loop + position;
            // Many keys on the top wheels add up past the int32 range.
            int64_t sum = 0;
            for (int32_t j = 0; j < channelCount; ++j)
                sum += int64_t(gains[j]) * frame[j];
            slots[s] += float(sum) * sourceScale;
            position += channelCount;
            // One subtraction is enough, as the position moves a single frame and the length is a
            // whole number of frames.
            if (position >= length) position -= length;
        }
        classPositions[i] = position;
    }
    return sounding;
}

int64_t TonewheelOrgan::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (contentData == nullptr || ringLength <= 0 || frames <= 0 || outputs == nullptr) return 0;
    float* data = ring.get();
    int32_t available = writeIndex - readIndex;
    if (available < 0) available += ringLength;
    // The ring was sized for maxSourceStep, so content rate and bend together may not exceed it.
    const float d = std::clamp(contentRate * bendFactor, 0.0f, maxSourceStep);
    // Two samples beyond the distance travelled cover the fractional phase and the look-ahead to
    // data[read]: 512 frames at step 0.5 with 2 left over need 256 new ones.
    int64_t need = int64_t(double(frames) * double(d)) - available + 2;
    // One slot stays empty so that a full ring never reads as an empty one.
    need = std::min<int64_t>(need, ringLength - 1 - available);
    bool sounding = false;
    if (need > 0)
    {
        const int32_t n = int32_t(need);
        // A request that crosses the end of the ring is split: the first part fills up to the end,
        // the rest starts at slot 0.
        const int32_t first = std::min(n, ringLength - writeIndex);
        sounding = generate(data + writeIndex, first);
        // generate() stands first so that the || cannot skip it when the first part already
        // sounded.
        if (first < n) sounding = generate(data, n - first) || sounding;
        writeIndex = (writeIndex + n) % ringLength;
    }
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Each output frame is made of two reads half a step apart, which softens aliasing at larger
    // steps.
    const float h = d * 0.5f;
    float phase = readPhase, last = lastConsumed;
    int32_t read = readIndex;
    auto halfStep = [&]
    {
        phase += h;
        // A step above one sample passes several.
        while (phase > 1.0f)
        {
            phase -= 1.0f;
            last = data[read];
            // generate() adds to the slots, so each one is cleared as it is consumed, ready for
            // the next fill.
            data[read] = 0.0f;
            if (++read == ringLength) read = 0;
        }
    };
    for (int64_t i = 0; i < frames; ++i)
    {
        halfStep();
        const float g = phase, a = last, b = data[read];
        halfStep();
        const float m = phase, c = last, e = data[read];
        // The sum, not the mean, of two linear interpolations: with a = c = 0, b = e = 1, g = 0.5
        // and m = 1 it gives 0.5 + 1 = 1.5.
        const float out = (b - a) * g + a + (e - c) * m + c;
        left[i] += out;
        right[i] += out;
    }
    // Stored back so that the next block continues from the same fraction between the same two
    // samples.
    readPhase = phase;
    lastConsumed = last;
    readIndex = read;
    if (sounding && flags != nullptr) *flags &= ~flagOutputSilent;
    return 0;
}
} // namespace Duzar::Ruzave
