/*
 * Turns a stereo vocal into four harmony voices and mixes them with the uncorrected lead.
 * setParameter stores values of 0 … 1 and derives gains, delays, notes and ramp targets from them.
 * process pushes each sample into one input history shared by the voices, then delays, pans, sums
 * and equalises what they return. The voices are attached to this object, whose getTargetFrequency
 * picks the pitch for a voice from its mode and glides towards it. prepare must run with a stream
 * before process gives output, because it allocates that history and replays the stored parameters
 * at the new sample rate.
 */
#include "dsp/effects/pitch/VocalHarmonizer.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
/** "G#6" down to "G1": note number 59 − index, "A1" being 0. */
const char* fixedNoteList()
{
    // Built once, on the first call. The string is static, so the pointer returned from c_str()
    // stays valid for fixedNoteType, which is constructed from it.
    static const std::string list = []
    {
        static const char* const names[12] = {"A",  "A#", "B", "C",  "C#", "D",
                                              "D#", "E",  "F", "F#", "G",  "G#"};
        std::string text;
        for (int index = 0; index < 62; ++index)
        {
            // Index 0 gives n = 59: pitch class 11 is "G#" and (59 + 9) / 12 = 5 makes the octave
            // 6. The 9 moves the octave change to C: n = 2 is "B1", n = 3 is "C2". The last index,
            // 61, gives n = −2, and the added 12 keeps its pitch class positive at 10, "G".
            const int n = 59 - index;
            const int pitchClass = ((n % 12) + 12) % 12;
            const int octave = 1 + (n + 9 >= 0 ? (n + 9) / 12 : -1);
            if (index > 0) text += '|';
            text += names[pitchClass];
            text += std::to_string(octave);
        }
        return text;
    }();
    return list.c_str();
}

const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp smoothType("ms", "%.0f", 5.0f, 200.0f);
const vqParameterTypeFloat referenceType("%.1f", "Hz", 420.0f, 460.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString modeType("Scale|Chroma|Fixed", -1);
const vqParameterTypeString
    scaleNoteType("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-", -1);
const vqParameterTypeString
    chromaNoteType("+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|"
                   "+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|-8|-9|-10|-11|-12|-13|-14|-15|-16|"
                   "-17|-18|-19|-20|-21|-22|-23|-24",
                   -1);
const vqParameterTypeString fixedNoteType(fixedNoteList(), -1);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeFloat formantType("%.1f", nullptr, -7.0f, 7.0f);
const vqParameterTypeSquared delayMsType("%.1f", "ms", 0.0f, 1000.0f);
const vqParameterTypeString divisionType(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4",
    -1);
const vqParameterTypeFloat eqGainType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeFloat eqHighType("%.0f", "Hz", 1000.0f, 20000.0f);
const vqParameterTypeFloat eqMidType("%.0f", "Hz", 200.0f, 4000.0f);
const vqParameterTypeFloat eqLowType("%.0f", "Hz", 20.0f, 800.0f);

// Indexed by Mode, so the order must stay that of the enum and of the entries in modeType.
const vqParameterType* const noteTypes[3] = {&scaleNoteType, &chromaNoteType, &fixedNoteType};

// Rows stand in the order of the Parameter enum, since the code indexes this table with enum
// values. The four rows of a per-voice group must stay together, because a voice is found by
// adding its number to the first of them.
const vqParameterDescriptor table[VocalHarmonizer::parameterCount] = {
    {"Range", "Voice Range", &PitchCorrectionScale::rangeOptions(), nullptr, 0, 0, 0.5f, 0},
    {"Key", "Key", &PitchCorrectionScale::keyOptions(), nullptr, 1, 0, 0.64f, 0},
    {"Scale", "Scale", &PitchCorrectionScale::scaleOptions(), nullptr, 2, 0, 0.08f, 0},
    {"TimeHumanize", "Timing Humanize", &percentType, nullptr, 3, 0, 0.4f, 0},
    {"TuneHumanize", "Tuning Humanize", &percentType, nullptr, 4, 0, 0.2f, 0},
    {"Smooth", "Smooth", &smoothType, nullptr, 5, 0, 0.5f, 0},
    {"Reference", "Reference", &referenceType, nullptr, 6, 0, 0.5f, 0},
    {"Sync", "Delay Sync", &onOffType, nullptr, 7, 0, 1.0f, 0},
    {"RootOctSplit", "Root Mode Split", &PitchCorrectionScale::keyOptions(), nullptr, 8, 0, 0.64f, 0},
    {"LeadVol", "LeadVol", &levelType, nullptr, 9, 0, 1.0f, 0},
    {"HarmVol", "HarmVol", &levelType, nullptr, 10, 0, 0.7f, 0},
    {"On1", "On 1", &onOffType, nullptr, 11, 0, 1.0f, 0},
    {"On2", "On 2", &onOffType, nullptr, 12, 0, 1.0f, 0},
    {"On3", "On 3", &onOffType, nullptr, 13, 0, 1.0f, 0},
    {"On4", "On 4", &onOffType, nullptr, 14, 0, 1.0f, 0},
    {"Mode1", "Mode 1", &modeType, nullptr, 15, 0, 0.0f, 0},
    {"Mode2", "Mode 2", &modeType, nullptr, 16, 0, 0.0f, 0},
    {"Mode3", "Mode 3", &modeType, nullptr, 17, 0, 0.0f, 0},
    {"Mode4", "Mode 4", &modeType, nullptr, 18, 0, 0.0f, 0},
    {"Note1", "Note 1", &scaleNoteType, nullptr, 19, 0, 0.36f, 0},
    {"Note2", "Note 2", &scaleNoteType, nullptr, 20, 0, 0.36f, 0},
    {"Note3", "Note 3", &scaleNoteType, nullptr, 21, 0, 0.72f, 0},
    {"Note4", "Note 4", &scaleNoteType, nullptr, 22, 0, 0.72f, 0},
    {"Vol1", "Vol 1", &levelType, nullptr, 23, 0, 1.0f, 0},
    {"Vol2", "Vol 2", &levelType, nullptr, 24, 0, 1.0f, 0},
    {"Vol3", "Vol 3", &levelType, nullptr, 25, 0, 1.0f, 0},
    {"Vol4", "Vol 4", &levelType, nullptr, 26, 0, 1.0f, 0},
    {"Pan1", "Pan 1", &panType, nullptr, 27, 0, 0.0f, 0},
    {"Pan2", "Pan 2", &panType, nullptr, 28, 0, 1.0f, 0},
    {"Pan3", "Pan 3", &panType, nullptr, 29, 0, 0.0f, 0},
    {"Pan4", "Pan 4", &panType, nullptr, 30, 0, 1.0f, 0},
    {"Formant1", "Formant 1", &formantType, nullptr, 31, 0, 0.5f, 0},
    {"Formant2", "Formant 2", &formantType, nullptr, 32, 0, 0.5f, 0},
    {"Formant3", "Formant 3", &formantType, nullptr, 33, 0, 0.5f, 0},
    {"Formant4", "Formant 4", &formantType, nullptr, 34, 0, 0.5f, 0},
    {"Delay1", "Delay 1", &delayMsType, nullptr, 35, 0, 0.0f, 0},
    {"Delay2", "Delay 2", &delayMsType, nullptr, 36, 0, 0.0f, 0},
    {"Delay3", "Delay 3", &delayMsType, nullptr, 37, 0, 0.0f, 0},
    {"Delay4", "Delay 4", &delayMsType, nullptr, 38, 0, 0.0f, 0},
    {"EQOn", "EQ On", &onOffType, nullptr, 39, 0, 0.0f, 0},
    {"EQHigh", "EQ High", &eqGainType, nullptr, 40, 0, 0.5f, 0},
    {"EQHighF", "EQ High F", &eqHighType, nullptr, 41, 0, 0.5f, 0},
    {"EQMid", "EQ Mid", &eqGainType, nullptr, 42, 0, 0.5f, 0},
    {"EQMidF", "EQ Mid Freq", &eqMidType, nullptr, 43, 0, 0.5f, 0},
    {"EQLow", "EQ Low", &eqGainType, nullptr, 44, 0, 0.5f, 0},
    {"EQLowF", "EQ Low Freq", &eqLowType, nullptr, 45, 0, 0.5f, 0},
};

// Semitones for the entries of scaleNoteType, in the same order. The seconds, thirds, sixths and
// sevenths hold their smaller size, and getTargetFrequency adds one semitone where the scale asks
// for it. An entry with a minus is the plus entry an octave down: "7th+" is 10, "7th-" is 10 − 12
// = −2.
const int32_t scaleIntervals[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};
// Lengths in quarter-note beats for the entries of divisionType, in the same order. "1/4" is 1
// beat, a triplet is two thirds of its note and a dotted one is 1.5 times it, so "1/8T" is 1/3 and
// "1/8D" is 0.75.
const float divisionBeats[21] = {0.0f,    0.0625f, 1.0f / 12.0f, 0.09375f, 0.125f, 1.0f / 6.0f,
                                 0.1875f, 0.25f,   1.0f / 3.0f,  0.375f,   0.5f,   2.0f / 3.0f,
                                 0.75f,   1.0f,    4.0f / 3.0f,  1.5f,     2.0f,   2.5f,
                                 3.0f,    3.5f,    4.0f};
// One value per voice, all different, so the voices are not prepared with the same humanising
// period.
const float humanizePeriods[4] = {2.0f, 3.0f, 4.0f, 1.5f};

// Reshapes the smoothing time used once a note is held. From 5 to 20 ms the time is stretched
// fivefold, so 12 ms becomes 40; from 20 to 80 ms it stays at 80; outside that it passes
// unchanged. The pieces meet at 5, 20 and 80, so turning the knob causes no jump.
float mapSmooth(float v)
{
    if (v < 5.0f) return v;
    if (v < 20.0f) return 5.0f + 5.0f * (v - 5.0f);
    if (v < 80.0f) return 80.0f;
    return v;
}

/** One band of the output EQ: a peak of gain level² at frequency, its Q 0.8. Its top band reaches
    20 kHz, past Nyquist at the lowest rates, where the design folds back with its poles outside the
    unit circle: the frequency is held under Nyquist. */
void designEQBand(SmoothedBiquad& band, bool immediate, float frequency, float level, float sampleRate)
{
    band.setPeak(immediate, NyquistBound::held(frequency, sampleRate), std::sqrt(level), 0.8f, 1.0f,
                 sampleRate);
}
} // namespace

const vqParameterDescriptor* VocalHarmonizer::parameterTable()
{
    return table;
}

// Copies the shared Note and Delay rows into this instance, so that changing Mode or Sync here
// leaves the static table and other instances alone. The Sync case of setParameter dereferences
// delayDescriptors, so they have to exist before a parameter is set.
VocalHarmonizer::VocalHarmonizer(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    for (int32_t v = 0; v < voiceCount; ++v)
    {
        for (int32_t m = 0; m < 3; ++m)
        {
            noteDescriptors[v].rows[m] = table[paramNote1 + v];
            noteDescriptors[v].rows[m].type = noteTypes[m];
        }
        delayDescriptors[v] =
            std::make_unique<SwappableDescriptor>(table[paramDelay1 + v], &delayMsType, &divisionType);
    }
    setParameterTable(table, parameterCount, parameterCount);
}

VocalHarmonizer::~VocalHarmonizer() = default;

bool VocalHarmonizer::isParameterDescriptorDynamic(int64_t index) const
{
    return (index >= paramNote1 && index < paramNote1 + voiceCount) ||
           (index >= paramDelay1 && index < paramDelay1 + voiceCount);
}

const vqParameterDescriptor* VocalHarmonizer::getParameterDescriptor(int64_t index) const
{
    if (index >= paramNote1 && index < paramNote1 + voiceCount)
    {
        const NoteDescriptor& d = noteDescriptors[index - paramNote1];
        // The acquire load pairs with the release store in setParameter, as the descriptor may be
        // asked for on another thread than the one changing the mode. The clamp keeps the index
        // within the three rows.
        return &d.rows[std::clamp(d.chosen.load(std::memory_order_acquire), 0, 2)];
    }
    if (index >= paramDelay1 && index < paramDelay1 + voiceCount)
        return delayDescriptors[index - paramDelay1]->get();
    return vqDSP::getParameterDescriptor(index);
}

// Derives both channel gains of a voice from its On, Vol and Pan. It reads them from values, so
// the new value must be stored before the call. Volume is squared. Pan keeps the nearer side at
// full level and fades the other: 0.5 gives g on both sides, 0.25 gives g left and 0.5 g right.
void VocalHarmonizer::updateGains(int32_t v)
{
    const float on = values[paramOn1 + v] > 0.5f ? 1.0f : 0.0f;
    const float vol = values[paramVol1 + v];
    const float g = on * vol * vol;
    const float p = values[paramPan1 + v];
    leftGain[v] = g * std::min(1.0f, 2.0f - 2.0f * p);
    rightGain[v] = g * std::min(1.0f, 2.0f * p);
}

// Sets the delay of a voice in samples. Free delay follows the square of the knob: x = 0.5 is 250
// ms, or 12000 samples at 48 kHz. Synced delay is a number of beats times samplesPerBeat.
void VocalHarmonizer::applyDelay(int32_t v)
{
    const float x = values[paramDelay1 + v];
    float d = sync ? samplesPerBeat * divisionBeats[std::clamp(divisionType.normalisedToIndex(x), 0, 20)]
                   : 1000.0f * x * x * (0.001f * sampleRate);
    // Must come before the loop below, because halving infinity never brings it under the limit.
    if (!std::isfinite(d) || d < 0.0f) d = 0.0f;
    // Three seconds is also the length the delay lines are allocated with. Halving instead of
    // clamping keeps a synced delay on a musical division: 4 beats of one second each at 48 kHz
    // are 192000 samples, over the limit of 144000, and become 96000, or 2 beats.
    while (d > 3.0f * sampleRate && d > 0.0f)
        d *= 0.5f;
    delay[v] = d;
}

// Stores the clamped value first, because the helpers and the recursive calls below read it back
// from values. The per-voice groups are then matched by range, and the single parameters go to the
// switch.
void VocalHarmonizer::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index)) return;
    if (index >= paramOn1 && index < paramOn1 + voiceCount) return updateGains(int32_t(index - paramOn1));
    if (index >= paramVol1 && index < paramVol1 + voiceCount) return updateGains(int32_t(index - paramVol1));
    if (index >= paramPan1 && index < paramPan1 + voiceCount) return updateGains(int32_t(index - paramPan1));
    if (index >= paramMode1 && index < paramMode1 + voiceCount)
    {
        const int32_t v = int32_t(index - paramMode1);
        mode[v] = std::clamp(modeType.normalisedToIndex(x), 0, 2);
        // mode and the chosen descriptor change before the note is derived again, since the Note
        // branch reads mode[v] to pick its list.
        noteDescriptors[v].chosen.store(mode[v], std::memory_order_release);
        // The stored note value stays the same but names another entry in the new list, so
        // noteValue has to be worked out again. The observer is told that the descriptor itself
        // changed, not just the value.
        setParameter(paramNote1 + v, values[paramNote1 + v]);
        if (observer)
            observer->notify(this, vqObserver::kindDescriptor, paramNote1 + v, 0, 0, values[paramNote1 + v]);
        return;
    }
    if (index >= paramNote1 && index < paramNote1 + voiceCount)
    {
        const int32_t v = int32_t(index - paramNote1);
        const int32_t i = noteTypes[mode[v]]->normalisedToIndex(x);
        // The lists run from high to low, hence the subtraction: in chroma mode index 0 is +24 and
        // index 48 is −24, in fixed mode index 0 is note 59. noteValue is therefore an interval in
        // semitones in the first two modes and a note number in the third.
        noteValue[v] = mode[v] == modeScale    ? scaleIntervals[std::clamp(i, 0, 14)]
                       : mode[v] == modeChroma ? 24 - std::clamp(i, 0, 48)
                                               : 59 - std::clamp(i, 0, 61);
        return;
    }
    if (index >= paramFormant1 && index < paramFormant1 + voiceCount)
    {
        // 1.0594631 is the twelfth root of 2, so the formant setting in semitones becomes a ratio:
        // 0 gives 1, +7 about 1.5.
        voices[index - paramFormant1].setRateFactor(std::pow(1.0594631f, formantType.normalisedToValue(x)));
        return;
    }
    if (index >= paramDelay1 && index < paramDelay1 + voiceCount)
    {
        // Without a sample rate there is no length in samples to compute. The value is already
        // stored, and prepare replays it once the rate is known.
        if (sampleRate > 0.0f) applyDelay(int32_t(index - paramDelay1));
        return;
    }
    // Range, Key and Scale are left to choice, which is why the switch below has no case for them.
    if (choice.take(index - paramRange, x)) return;
    switch (index)
    {
    case paramTimeHumanize:
        for (AutoTuneVoice& voice : voices)
            voice.setTimeHumanize(x);
        break;
    case paramTuneHumanize:
        for (AutoTuneVoice& voice : voices)
            voice.setTuneHumanize(x);
        break;
    case paramSmooth:
        // Exponential from 5 to 200 ms. The middle, x = 0.5, gives 31.6 ms, which mapSmooth turns
        // into 80.
        smoothTime = 5.0f * std::pow(40.0f, x);
        mappedSmoothTime = mapSmooth(smoothTime);
        break;
    case paramReference:
        reference = 420.0f + 40.0f * x;
        break;
    case paramSync:
        sync = x > 0.5f;
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            // The descriptor is switched before the delay is set again, so the observer finds the
            // list that belongs to the new setting. The same stored value then means a division or
            // a time, and applyDelay reads sync to tell which.
            delayDescriptors[v]->choose(sync);
            setParameter(paramDelay1 + v, values[paramDelay1 + v]);
            if (observer)
                observer->notify(this, vqObserver::kindDescriptor, paramDelay1 + v, 0, 0,
                                 values[paramDelay1 + v]);
        }
        break;
    case paramRootOctSplit:
        rootSplit = PitchCorrectionScale::keyIndex(x);
        break;
    case paramLeadVol:
        leadGainTarget = x * x;
        break;
    case paramHarmVol:
        harmonyGainTarget = x * x;
        break;
    case paramEQOn:
        eqOnTarget = x > 0.5f ? 1.0f : 0.0f;
        break;
    case paramEQHigh:
    case paramEQMid:
    case paramEQLow:
        // eqTarget holds a gain and a frequency for each band in turn. The enum alternates in the
        // same way, so the three gains land on 0, 2 and 4, and the frequency cases below fill 1, 3
        // and 5. +12 dB becomes a factor of about 3.98.
        eqTarget[index - paramEQHigh] = std::pow(10.0f, eqGainType.normalisedToValue(x) / 20.0f);
        break;
    case paramEQHighF:
        eqTarget[1] = eqHighType.normalisedToValue(x);
        break;
    case paramEQMidF:
        eqTarget[3] = eqMidType.normalisedToValue(x);
        break;
    case paramEQLowF:
        eqTarget[5] = eqLowType.normalisedToValue(x);
        break;
    default:
        break;
    }
}

// The returned pointers refer to members of this object. The tune value is overwritten by the next
// "tune" query, so a caller has to read it before asking again. An unknown code gives null and
// size 0.
const void* VocalHarmonizer::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("tune"))
    {
        tuneScratch = std::clamp(2.0f * tuneDisplay, -1.0f, 1.0f);
        if (size != nullptr) *size = sizeof(float);
        return &tuneScratch;
    }
    if (code == fourCharCode("gTxt"))
    {
        if (size != nullptr) *size = sizeof(chordText);
        return chordText;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

// Called after each change to the held notes. The name is built in a zeroed local buffer and then
// copied, and the last byte is forced to zero so that chordText always ends.
void VocalHarmonizer::refreshChord()
{
    char text[16] = {};
    chordIndex = chords.chordName(text);
    std::memcpy(chordText, text, sizeof(chordText));
    chordText[sizeof(chordText) - 1] = 0;
}

// Feeds the chord recogniser. The mask drops the channel, so notes on any channel count. A real
// note-on is consumed here; other messages are passed on to the base class, even where they
// changed the chord.
bool VocalHarmonizer::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    const uint8_t status = message[0] & 0xF0;
    if (status == 0x90 && message[2] != 0)
    {
        chords.noteOn(message[1] & 0x7F);
        refreshChord();
        return true;
    }
    // A note-on with velocity 0 falls through to here, as MIDI defines it as a note-off.
    if (status == 0x80 || status == 0x90)
    {
        chords.noteOff(message[1] & 0x7F);
        refreshChord();
    }
    else if (status == 0xB0 && (message[1] == 120 || message[1] == 123))
    {
        chords.allNotesOff();
        refreshChord();
    }
    return vqDSP::handleMidiMessage(message, frameOffset);
}

// Free delays do not depend on the tempo, so there is nothing to do unless Sync is on. A tempo
// that is zero, negative or not finite leaves the last good samplesPerBeat in force.
void VocalHarmonizer::tempoChanged(int32_t flags, float)
{
    if ((flags & 0x20) == 0 || !sync || streamInfo == nullptr) return;
    const float spb = float(streamInfo->samplesPerBeat);
    if (std::isfinite(spb) && spb > 0.0f) samplesPerBeat = spb;
    for (int32_t v = 0; v < voiceCount; ++v)
        applyDelay(v);
}

// With a stream it allocates the buffers and derives the parameters again. With null it keeps the
// buffers and restarts the voices and delay lines. Both ways then bring the running state to its
// targets, so that playback starts without a glide.
bool VocalHarmonizer::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f)) return true;
    const int32_t n = std::max(8, int32_t(0.4f * sampleRate));
    if (info != nullptr)
    {
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            voices[v].prepare(true, sampleRate, humanizePeriods[v]);
            delayLines[v].allocate(sampleRate, maximumDelaySeconds);
        }
        voiceInput.allocate(n, sampleRate);
        tailLength = voiceInput.length();
        const float spb = float(info->samplesPerBeat);
        if (std::isfinite(spb) && spb > 0.0f) samplesPerBeat = spb;
        // Comes after the sample rate and samplesPerBeat are known, since the delays are computed
        // from both.
        for (int64_t i = 0; i < parameterCount; ++i)
            setParameter(i, values[i]);
    }
    else
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            voices[v].prepare(false, sampleRate, humanizePeriods[v]);
            delayLines[v].clear();
        }
    // No history exists if a null stream came before a real one. process makes the same test and
    // returns early.
    if (!voiceInput.hasRings()) return true;
    voiceInput.clear();
    for (AutoTuneVoice& voice : voices)
    {
        voice.setFormantMode(true);
        voice.setRefine(false);
        voice.setDetection(0);
    }
    // The EQ starts on its targets, and the bands are designed with the immediate flag instead of
    // being smoothed from older settings.
    std::copy(std::begin(eqTarget), std::end(eqTarget), std::begin(eqCurrent));
    for (int b = 0; b < 3; ++b)
    {
        eqBands[b].setSampleRate(sampleRate);
        designEQBand(eqBands[b], true, eqCurrent[2 * b + 1], eqCurrent[2 * b], sampleRate);
    }
    eqCountdown = 1;
    // The EQ moves once a millisecond, every 48 samples at 48 kHz; at least 1 keeps the countdown
    // valid at very low rates.
    eqPeriod = std::max(1, int32_t(0.001f * sampleRate));
    eqSmoothing = 0.2f;
    harmonyGain = harmonyGainTarget;
    leadGain = leadGainTarget;
    eqOn = eqOnTarget;
    tuneDisplay = 0.0f;
    maximumStep = 2.0f;
    for (int32_t v = 0; v < voiceCount; ++v)
    {
        currentOffset[v] = float(noteValue[v]);
        onsetTime[v] = 0.0f;
        // Hands over the ring pointers and lengths, so it has to follow the allocation and be
        // repeated whenever the rings are allocated again.
        voices[v].attach(v, this, voiceInput.inputRing(), voiceInput.analysisRing(), voiceInput.length(),
                         voiceInput.analysisLength());
    }
    return true;
}

int64_t VocalHarmonizer::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || !voiceInput.hasRings()) return 0;
    float lowest = 0.0f, highest = 0.0f;
    // A new range is picked up at the start of a block, so the voices are not retuned in the
    // middle of one.
    if (choice.takeNewRange(lowest, highest))
        for (AutoTuneVoice& voice : voices)
            voice.setRange(lowest, highest);
    // This block is not rendered, so no ramp can be heard: the gains jump to their targets and the
    // next rendered block starts from there.
    if (tailRunOut(word, frames))
    {
        harmonyGain = harmonyGainTarget;
        leadGain = leadGainTarget;
        eqOn = eqOnTarget;
        return 0;
    }

    // Steps are worked out once per block and added per sample, which avoids clicks when a level
    // or the EQ switch changes.
    const float harmonyStep = blockRampStep(harmonyGain, harmonyGainTarget, rampStep);
    const float leadStep = blockRampStep(leadGain, leadGainTarget, rampStep);
    const float eqStep = blockRampStep(eqOn, eqOnTarget, rampStep);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        harmonyGain += harmonyStep;
        leadGain += leadStep;
        eqOn += eqStep;
        if (--eqCountdown <= 0)
        {
            eqCountdown = eqPeriod;
            for (int b = 0; b < 3; ++b)
            {
                bool moved = false;
                for (int k = 2 * b; k < 2 * b + 2; ++k)
                {
                    // Each pass covers a fifth of the remaining distance: from 1 to 2 the value
                    // goes 1.2, 1.36 and so on. A step under one millionth jumps to the target,
                    // after which the step is zero. A band is designed again only if its gain or
                    // frequency moved.
                    const float step = (eqTarget[k] - eqCurrent[k]) * eqSmoothing;
                    if (step == 0.0f) continue;
                    moved = true;
                    if (std::fabs(step) < 1e-6f)
                        eqCurrent[k] = eqTarget[k];
                    else
                        eqCurrent[k] += step;
                }
                if (moved)
                    designEQBand(eqBands[b], false, eqCurrent[2 * b + 1], eqCurrent[2 * b], sampleRate);
            }
        }
        const float l = inL[i], r = inR[i];
        // Both inputs are read before either output is written, so the buffers may be shared. The
        // push comes before the voices run, as they are given the write positions it leaves
        // behind.
        voiceInput.push(l, r);
        float sumL = 0.0f, sumR = 0.0f;
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            const float y = voices[v].processSample(voiceInput.writeIndex(), voiceInput.analysisWriteIndex());
            const float z = delayLines[v].processSample(y, delay[v]);
            sumL += z * leftGain[v];
            sumR += z * rightGain[v];
        }
        float eqL = sumL, eqR = sumR;
        // The bands run in series, and also while the EQ is off, so their state already follows
        // the signal when eqOn fades them in. The lead is added afterwards and is not equalised.
        for (SmoothedBiquad& band : eqBands)
            band.processStereoSmoothed(eqL, eqR, &eqL, &eqR);
        outL[i] = ((1.0f - eqOn) * sumL + eqOn * eqL) * harmonyGain + l * leadGain;
        outR[i] = ((1.0f - eqOn) * sumR + eqOn * eqR) * harmonyGain + r * leadGain;
    }
    return 0;
}

// Takes the detected frequency of voice v and returns the one to sing. It keeps a gliding offset
// in semitones per voice and advances it by periodMs on each voiced call.
float VocalHarmonizer::getTargetFrequency(int v, bool voiced, float f, float periodMs)
{
    if (v < 0 || v >= voiceCount) return f;
    // Restarts the onset time for the next note. The offset is kept, so that note glides from
    // where the last one ended.
    if (!voiced)
    {
        onsetTime[v] = 0.0f;
        return f;
    }
    // Semitones on a scale where the reference is 60; 0.05776 is ln 2 / 12. A frequency of zero
    // gives minus infinity, and anything more than five octaves below the reference is negative;
    // both come back unchanged, which also keeps the remainder below from being negative.
    const float c = std::log(f / reference) / 0.05776231f + 60.0f;
    if (!std::isfinite(c) || c < 0.0f) return f;
    const int32_t whole = int32_t(c);
    const int32_t nearest = c - float(whole) > 0.5f ? whole + 1 : whole;
    const int32_t pc = nearest % 12;
    // In all three modes the target is a distance from the sung frequency, not from the nearest
    // note, so in the first two the singer's own deviations carry over. Fixed note n lies at
    // reference / 8 · 2^(n/12): with 440 Hz, n = 12 is 110 Hz, and singing 220 Hz gives −12.
    float target;
    if (mode[v] == modeScale)
    {
        const int32_t n = noteValue[v];
        // The pitch class of the harmony note, counted from the reference note as 0; degree then
        // counts it from the key. Sung class 0 with n = 3 and key 0 gives degree 3, and a nonzero
        // correction there makes the interval 4 semitones.
        const int32_t x = (((pc + n + 12) % 12) + 12) % 12;
        const int32_t degree = (x - choice.key + 12) % 12;
        target = float(n + (PitchCorrectionScale::corrections[choice.scale][degree] != 0 ? 1 : 0));
    }
    else if (mode[v] == modeChroma)
        target = float(noteValue[v]);
    else
        target = std::log((reference * 0.125f * std::pow(1.0594631f, float(noteValue[v]))) / f) / 0.05776231f;

    // Over the first 200 ms of a note the glide time moves from smoothTime to its mapped value. At
    // 31.6 ms it starts at 15.8 and ends at 40 after halving.
    const float a = std::min(1.0f, onsetTime[v] / 200.0f);
    const float time = 0.5f * ((1.0f - a) * smoothTime + a * mappedSmoothTime);
    const float diff = target - currentOffset[v];
    // The step is the share of the distance that fits in this period. It is held to the distance
    // itself, so a period longer than the glide time cannot overshoot, and then to maximumStep: 7
    // semitones at 15.8 ms and a 5 ms period give 2.2, cut to 2.
    float step = diff / time * periodMs;
    if (std::fabs(step) > std::fabs(diff)) step = diff;
    step = std::clamp(step, -maximumStep, maximumStep);
    currentOffset[v] += step;
    onsetTime[v] += periodMs;
    // Shared by the voices, so it shows the one that ran last.
    tuneDisplay = currentOffset[v] - float(noteValue[v]);
    return f * std::pow(1.0594631f, currentOffset[v]);
}
} // namespace Duzar::Ruzave
