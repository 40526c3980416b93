/*
 * Corrects the pitch of a voice by telling a resynthesising voice object which frequency to aim
 * for. process() feeds both input channels into a shared history, lets the voice produce one mono
 * sample from it and filters that for both outputs. The voice is attached with this object as its
 * user and asks getTargetFrequency() for the target, where key, scale, retune time and the state
 * of earlier calls decide the correction. prepare() must have allocated the history before any
 * audio is produced.
 */
#include "dsp/effects/pitch/AutoTune.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// The range has to agree with setParameter(), which computes 1000^x itself instead of asking this
// type.
const vqParameterTypeExp retuneType("ms", "%.0f", 1.0f, 1000.0f);
const vqParameterTypeString detectionType("Unworried|Default|Selective|Picky|Blind", -1);
const vqParameterTypeFloat referenceType("%.1f", "Hz", 420.0f, 460.0f);

const vqParameterDescriptor table[AutoTune::parameterCount] = {
    {"RetuneTime", "Retune Time", &retuneType, nullptr, 0, 0, 0.5f, 0},
    {"Detection", "Detection", &detectionType, nullptr, 1, 0, 0.33f, 0},
    {"Range", "Voice Range", &PitchCorrectionScale::rangeOptions(), nullptr, 2, 0, 0.5f, 0},
    {"Key", "Key", &PitchCorrectionScale::keyOptions(), nullptr, 3, 0, 0.0f, 0},
    {"Scale", "Scale", &PitchCorrectionScale::scaleOptions(), nullptr, 4, 0, 0.08f, 0},
    {"Reference", "Reference", &referenceType, nullptr, 5, 0, 0.5f, 0},
};

// Starts at A because pitches are counted in semitones from the reference A. Names of at most two
// characters fit the four-byte scratch buffer.
const char* const noteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

/** Signed candidate biased 0.2 semitone toward the last chosen direction, for comparison only. */
float biased(float correction, float last)
{
    // −100 marks that no direction has been chosen since the last unvoiced stretch.
    if (last == -100.0f) return correction;
    // With a last target of −0.4, a candidate of −0.55 counts as −0.35 and beats +0.45, which
    // stops the target flipping between two notes. The bound at zero keeps a small candidate from
    // growing again on the other side.
    if (last < 0.0f && correction < 0.0f) return std::min(0.0f, correction + 0.2f);
    if (last > 0.0f && correction > 0.0f) return std::max(0.0f, correction - 0.2f);
    return correction;
}
} // namespace

const vqParameterDescriptor* AutoTune::parameterTable()
{
    return table;
}

AutoTune::AutoTune(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

AutoTune::~AutoTune() = default;

// The pieces join without a jump at 5 and 20 ms: 10 gives 30, 20 gives 80, and everything from
// there to 80 stays at 80.
float AutoTune::mapRetuneTime(float v)
{
    if (v < 5.0f) return v;
    if (v < 20.0f) return 5.0f + 5.0f * (v - 5.0f);
    if (v < 80.0f) return 80.0f;
    return v;
}

void AutoTune::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    // Range, key and scale become 0, 1 and 2 here. Other parameters fall outside those numbers and
    // must be refused by take(), or the switch below would not see them.
    if (choice.take(index - paramRange, x)) return;
    switch (index)
    {
    case paramRetuneTime:
        retuneTime = std::pow(1000.0f, x);
        mappedRetuneTime = mapRetuneTime(retuneTime);
        break;
    case paramDetection:
        voice.setDetection(detectionType.normalisedToIndex(x));
        break;
    case paramReference:
        reference = 420.0f + 40.0f * x;
        break;
    default:
        break;
    }
}

const void* AutoTune::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("note"))
    {
        const char* text = displayedNote >= 0 && displayedNote < 12 ? noteNames[displayedNote] : "-";
        std::strncpy(noteScratch, text, sizeof(noteScratch) - 1);
        // strncpy adds no terminator when the text fills the space, so one is set by hand. The
        // buffer is a member, so the returned pointer outlives the call, but the next "note" read
        // overwrites it.
        noteScratch[sizeof(noteScratch) - 1] = 0;
        if (size != nullptr) *size = std::strlen(noteScratch);
        return noteScratch;
    }
    if (code == fourCharCode("tune"))
    {
        tuneScratch = std::clamp(displayedCorrection, -1.0f, 1.0f);
        if (size != nullptr) *size = sizeof(float);
        return &tuneScratch;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

bool AutoTune::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Written as a negation so that a NaN rate is turned away too.
    if (!(sampleRate > 0.0f)) return true;
    const int32_t n = std::max(8, int32_t(0.1f * sampleRate));
    if (info != nullptr)
    {
        voice.prepare(true, sampleRate, 0.0f);
        voiceInput.allocate(n, sampleRate);
        tailLength = voiceInput.length();
        // Replays the stored values after the voice is prepared, so that derived settings such as
        // the retune times and detection match them again.
        for (int64_t i = 0; i < parameterCount; ++i)
            setParameter(i, values[i]);
    }
    else
        voice.prepare(false, sampleRate, 0.0f);
    // Without rings (a first prepare without a description) there is nothing to empty.
    voiceInput.clear();
    // The presence shelf's 8 kHz lies past Nyquist at the lowest rates, where the design folds back
    // with its poles outside the unit circle: it is held under Nyquist.
    outputFilter.setHighShelf(true, NyquistBound::held(8000.0f, sampleRate), 1.224f, 0.7f, 1.0f, sampleRate);
    currentCorrection = timeSinceOnset = displayedCorrection = 0.0f;
    maximumStep = 2.0f;
    // Has to follow the allocation, since it hands over the rings themselves and their lengths.
    voice.attach(0, this, voiceInput.inputRing(), voiceInput.analysisRing(), voiceInput.length(),
                 voiceInput.analysisLength());
    return true;
}

int64_t AutoTune::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || !voiceInput.hasRings()) return 0;
    if (tailRunOut(word, frames)) return 0;

    float lowest = 0.0f, highest = 0.0f;
    // A changed voice range is passed on between blocks, not in the middle of one.
    if (choice.takeNewRange(lowest, highest)) voice.setRange(lowest, highest);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written, so processing in place works.
        voiceInput.push(inL[i], inR[i]);
        const float y = voice.processSample(voiceInput.writeIndex(), voiceInput.analysisWriteIndex());
        const float out = outputFilter.processSample(y);
        outL[i] = out;
        outR[i] = out;
    }
    return 0;
}

float AutoTune::getTargetFrequency(int, bool voiced, float f, float periodMs)
{
    if (!voiced)
    {
        displayedNote = -1;
        displayedCorrection = 0.0f;
        lastTarget = -100.0f;
        timeSinceOnset = 0.0f;
        // Halving the correction on each unvoiced call lets it fade out instead of dropping at
        // once.
        currentCorrection *= 0.5f;
        return f;
    }
    // The divisor is ln 2 / 12, giving semitones. Adding 120, ten octaves, keeps the usual range
    // positive without changing the note modulo 12: 440 Hz at a 440 Hz reference gives 120, note
    // 0, A. A zero or negative frequency fails the next check and is returned as it came.
    const float c = std::log(f / reference) / 0.05776231f + 120.0f;
    if (!std::isfinite(c) || c < 0.0f) return f;
    const int32_t whole = int32_t(c);
    const float frac = c - float(whole);
    int32_t nearest;
    float d;
    if (frac > 0.5f)
    {
        nearest = whole + 1;
        d = frac - 1.0f;
    }
    else
    {
        nearest = whole;
        d = frac;
    }
    // Adding 12 before the second modulo keeps the degree from going negative when the key lies
    // above the note.
    const int32_t g = ((nearest % 12) - choice.key + 12) % 12;
    const float h = float(PitchCorrectionScale::corrections[choice.scale][g]);
    const int32_t neighbour = d < 0.0f ? (g + 11) % 12 : (g + 1) % 12;
    const float l =
        float(PitchCorrectionScale::corrections[choice.scale][neighbour]) + (d < 0.0f ? -1.0f : 1.0f);
    // Each candidate is the distance from the sung pitch to a scale note, by way of the nearest
    // semitone or its neighbour on the side the pitch leans to. At 450 Hz, d is about 0.39; with
    // table entries of 0 the candidates are −0.39 and +0.61, and the first wins.
    const float candidateA = h - d, candidateB = l - d;
    const bool chooseB =
        std::fabs(biased(candidateA, lastTarget)) > std::fabs(biased(candidateB, lastTarget));
    const float t = chooseB ? candidateB : candidateA;
    // Rounding 11.9 gives 12, which the last modulo wraps to 0.
    displayedNote = int32_t(std::lround(std::fmod(c + t, 12.0f))) % 12;
    lastTarget = t;

    const float a = std::min(1.0f, timeSinceOnset / 200.0f);
    // Over the first 200 ms of a note the glide moves from half the set time to half the mapped
    // one: at the default, from about 15.8 to 40 ms.
    const float retune = 0.5f * ((1.0f - a) * retuneTime + a * mappedRetuneTime);
    const float diff = t - currentCorrection;
    float step = diff / retune * periodMs;
    // A period longer than the retune time would overshoot, so the step stops at the target.
    if (std::fabs(step) > std::fabs(diff)) step = diff;
    step = std::clamp(step, -maximumStep, maximumStep);
    currentCorrection += step;
    timeSinceOnset += periodMs;
    displayedCorrection = currentCorrection;
    return f * std::pow(1.0594631f, currentCorrection);
}
} // namespace Duzar::Ruzave
