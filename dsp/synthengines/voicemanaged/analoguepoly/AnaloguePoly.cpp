/*
 * Turns MIDI messages into voice starts, restarts and releases and mixes the sounding voices into
 * a stereo output. A note that arrives while MIDI events are being dispatched acts on its voice at
 * once; any other is packed into a note event, which handleNoteEvent unpacks later. prepare
 * derives the constants that depend on the sample rate, so it has to run before rendering. A
 * render call runs queued events, applies a polyphony change, renders the voices in pieces, adds
 * the declick tail and then moves the two shared LFO clocks on. Pitches are natural logarithms of
 * cycles per sample, so intervals add.
 */
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"

#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyVoice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t kindStart = 16;
constexpr int32_t kindRestart = 1001;
// The glideFrom value of a start without glide. A restart payload carries it too, but
// handleNoteEvent reads glideFrom for starts alone.
constexpr float noGlide = -1000.0f;

/** What a queued note event carries for a voice. */
struct EventPayload
{
    int32_t kind;
    TarnMidiEvent message;
    AnaloguePoly* engine;
    // Samples until the note acts. For a queued note this is its offset plus one.
    int32_t delay;
    float glideFrom;
    // A yes or no kept as a float: 1 or 0, tested with > 0.
    float retrigger;
};
// The payload is copied byte for byte into the event's raw storage, so a larger struct would write
// past its end.
static_assert(sizeof(EventPayload) <= sizeof(GROVOVoiceManagedDSP::NoteEvent::payload),
              "fits the note event");

// Reads the frame offset from bytes 4 to 7, lowest byte first: 0x10, 0x01, 0, 0 gives 16 + 256 =
// 272. The bytes are joined as unsigned values because shifting a high top byte into the sign bit
// of a signed int is best avoided.
constexpr int32_t messageOffset(const uint8_t* message)
{
    return int32_t(uint32_t(message[4]) | uint32_t(message[5]) << 8 | uint32_t(message[6]) << 16 |
                   uint32_t(message[7]) << 24);
}

/** e^x for x in [−20, 20), shared by every instance. A function-local static: the first engine
    fills it once, whichever thread builds it, and later ones wait for that to finish. */
const std::array<float, AnaloguePoly::expTableSize + 1>& expTable()
{
    static const auto table = []
    {
        // Entry k holds e^(k / 1000 − 20), so entry 20000 is 1. The one entry beyond expTableSize
        // is the right neighbour fastExp needs to interpolate in the last step.
        std::array<float, AnaloguePoly::expTableSize + 1> t{};
        for (int32_t k = 0; k <= AnaloguePoly::expTableSize; ++k)
            t[size_t(k)] = float(std::exp(double(k) / 1000.0 - 20.0));
        return t;
    }();
    return table;
}

/** The Pump LFO's table: level while the cycle starts, then a swell that rises slowly and then
    about exponentially to its peak just before the cycle ends. The rise is a monotone cubic
    through the logarithms of the given rows, so it is smooth and passes through every one. */
const std::array<float, 501>& pumpTable()
{
    static const auto table = []
    {
        // pumpShape reads up to index 499 and its right neighbour, hence 501 entries.
        std::array<float, 501> t{};
        constexpr double xs[] = {12.0, 100.0, 200.0, 300.0, 400.0, 488.0};
        constexpr double ys[] = {0.01034, 0.01677, 0.03029, 0.04975, 0.08404, 0.12971};
        constexpr int n = 6;
        // Slopes and tangents are per table step and apply to the logarithms, so a straight line
        // here is an exponential rise in the finished table.
        double ly[n], slopes[n - 1], tangents[n];
        for (int i = 0; i < n; ++i)
            ly[i] = std::log(ys[i]);
        for (int i = 0; i < n - 1; ++i)
            slopes[i] = (ly[i + 1] - ly[i]) / (xs[i + 1] - xs[i]);
        tangents[0] = slopes[0];
        tangents[n - 1] = slopes[n - 2];
        for (int i = 1; i < n - 1; ++i)
            tangents[i] =
                slopes[i - 1] * slopes[i] <= 0.0
                    ? 0.0
                    : 2.0 / (1.0 / slopes[i - 1] + 1.0 / slopes[i]); // harmonic mean keeps it monotone
        for (int k = 0; k <= 500; ++k)
        {
            // Holds for k below 12 and for 499 and 500, so the table drops back to its starting
            // level at the very end and the next cycle joins on.
            double v = 0.02625;
            if (k >= 12 && k <= 488)
            {
                // Finds the segment that holds k: k = 250 stops at i = 2, the stretch from 200 to
                // 300, with s = 0.5. The bound n − 2 keeps i + 1 inside the rows.
                int i = 0;
                while (i < n - 2 && double(k) > xs[i + 1])
                    ++i;
                const double h = xs[i + 1] - xs[i];
                const double s = (double(k) - xs[i]) / h;
                const double s2 = s * s, s3 = s2 * s;
                // Cubic Hermite form: at s = 0 the sum is ly[i], at s = 1 it is ly[i + 1]. The
                // tangents are multiplied by h because s runs from 0 to 1 over a segment of h
                // steps.
                const double value = (2 * s3 - 3 * s2 + 1) * ly[i] + (s3 - 2 * s2 + s) * h * tangents[i] +
                                     (-2 * s3 + 3 * s2) * ly[i + 1] + (s3 - s2) * h * tangents[i + 1];
                v = std::exp(value);
            }
            else if (k > 488 && k < 499)
                v = 0.12971;
            t[size_t(k)] = float(v);
        }
        return t;
    }();
    return table;
}

constexpr float syncBeatTable[20] = {8.0f,   6.0f,       5.0f,       4.0f,    3.5f,       3.0f,       2.5f,
                                     2.0f,   1.5f,       1.3333334f, 1.0f,    0.75f,      0.6666667f, 0.5f,
                                     0.375f, 0.3333333f, 0.25f,      0.1875f, 0.1666667f, 0.125f};
} // namespace

// Picks the entry nearest to r on a 0 to 1 scale: r = 0.5 gives 19 × 0.5 + 0.5 = 10, which is 1
// beat. The clamp sends an r beyond either end to the first or last entry.
float AnaloguePoly::syncBeatsAt(float r)
{
    return syncBeatTable[std::clamp(int32_t(19.0f * r + 0.5f), 0, 19)];
}

// Maps a cycle position c from −1 … +1 onto table positions 0 … 499 and interpolates. The final
// scaling puts the table's peak of 0.12971 at about 0.5, while the starting level of 0.02625 comes
// out near −0.3.
float AnaloguePoly::pumpShape(float c)
{
    const auto& t = pumpTable();
    const float y = std::clamp((c + 1.0f) * 0.5f * 499.0f, 0.0f, 499.0f);
    const int32_t i = int32_t(y);
    const float f = y - float(i);
    const float v = t[size_t(i)] + (t[size_t(i) + 1] - t[size_t(i)]) * f;
    return v * 7.709209f - 0.5f;
}

// A repeatable pseudo-random value in 0 … 1 that depends on the counter alone. The counter is
// folded into a triangle of period 800, so 300 and 500 give the same result. The scaled square
// root then scatters neighbouring counts: 0 gives 0.5 and 2 gives about 0.16.
float AnaloguePoly::drift(float counter)
{
    float t = std::fmod(counter, 400.0f);
    if (std::fmod(counter, 800.0f) > 400.0f) t = 400.0f - t;
    const float y = std::fmod(std::sqrt(t) * 1000.0f, 2.0f) - 1.0f;
    return ((1.0f - std::fabs(y)) * 4.0f * y + 1.0f) * 0.5f;
}

// Approximates e^u by linear interpolation between table entries 0.001 apart; u = 0 lands on entry
// 20000 and gives 1. Beyond the table the result stays at its end value, so a very low u yields
// e^−20 and not zero.
float AnaloguePoly::fastExp(float u) const
{
    const auto& t = expTable();
    // The largest float below the table's end: 40000 − 0.001 would round to 40000 itself, and
    // its right neighbour lies past the table.
    constexpr float top = float(expTableSize) - 1.0f / 256.0f;
    const float y = std::clamp((u + 20.0f) * 1000.0f, 0.0f, top);
    const int32_t i = int32_t(y);
    const float f = y - float(i);
    return t[size_t(i)] + (t[size_t(i) + 1] - t[size_t(i)]) * f;
}

// Bytes a pool slot needs: the common voice, then this engine's state at engineStateOffset,
// rounded up to a multiple of 32 (100 would become 128). noteOn refuses a pool whose slots are
// smaller.
size_t AnaloguePoly::voiceSize()
{
    const size_t bytes = TarnVoice::engineStateOffset + sizeof(Voice);
    return (bytes + 31) / 32 * 32;
}

AnaloguePoly::Voice* AnaloguePoly::voiceState(TarnVoice* voice)
{
    return voice != nullptr ? voice->engineState<Voice>() : nullptr;
}

// ---- lifecycle --------------------------------------------------------------------------------

AnaloguePoly::AnaloguePoly(vqDSP_Parent* parent, vqStreamInfo* info)
    : ClearingVoiceManagedDSP(parent, info), lanes(std::make_unique<VoiceLanes>())
{
    // Without a stream, tempoChanged returns at once and the synced LFO clocks run free.
    streamInfo = nullptr;
    // The parameter table is set from this instance's own copy, not from the shared one.
    std::memcpy(descriptors, sharedTable(), sizeof descriptors);
    setParameterTable(descriptors, parameterCount, parameterCount);
    ownerPatch = findPatch(parent);
    attachToPatch(ownerPatch);
    bendOffset = pitchBend = 0.0f;
    volume = 1.0f;
    lastGlidePitch = 0.0f;
    // The first call of each function fills its table, so both are called here and the work does
    // not fall to the first reader.
    expTable();
    pumpTable();
    FastRandom random;
    for (float& r : randomTable)
        r = random.nextBipolar();
    // The two clocks start 50 entries apart, so LFOs that step at the same pace keep reading
    // different entries.
    clocks[0].holdIndex = 0;
    clocks[1].holdIndex = 50;
}

AnaloguePoly::~AnaloguePoly() = default;

// Returns the engine to a silent start for a stream. Queued events go before the voices are
// released, and the constants below are set before the parameters are applied again, so that
// values derived from them match the new sample rate.
bool AnaloguePoly::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    noteEventCount = 0;
    noteEventsPending = false;
    releaseAllVoices();
    if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
    noteStack.clear();
    sustainPedal = false;
    modWheel = 0.0f;

    // The rate is a divisor in most of what follows, so a missing stream or a rate of zero falls
    // back to 44100.
    sampleRate = streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    inverseSampleRate = 1.0f / sampleRate;
    // Natural logarithm of middle C in cycles per sample, about −5.13 at 44.1 kHz. An octave up
    // adds the logarithm of 2.
    middleCPitch = std::log(261.62558f / sampleRate);
    lfoRateFloor = std::log(20.0f / sampleRate);
    cutoffFloor = std::log(10.0f / sampleRate);
    driftScale = sampleRate * 500.0f / 44100.0f;
    // About 0.913 at 44.1 kHz. Applied once per sample, such a factor falls to 1/e in a quarter of
    // a millisecond at any sample rate.
    declickFactor = stopRate = std::exp(-4000.0f / sampleRate);
    eqSmoothing = 10.0f / sampleRate;
    driveSmoothing = 0.01f;
    for (LfoClock& clock : clocks)
    {
        clock.phase = 0.0f;
        clock.previous = clock.target = clock.counter = 0.0f;
        clock.segmentCountdown = 0;
        // With one tick left and no segment running, the first sample of a shape 6 LFO ticks and
        // draws a fresh target.
        clock.tickCountdown = 1;
    }
    if (streamInfo != nullptr)
    {
        tempo = streamInfo->tempo;
        // A tempo of 120 gives 0.125, a sixteenth of the beats per second.
        tempoFactor = float(tempo * 0.0625 / 60.0);
    }

    // Applies each stored value again, now that the sample rate constants are known.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    setPolyphony(voiceCount);
    // The voices were just released and the limit set: a note queued before the first render
    // must not be dropped for a change that prepare itself made.
    polyphonyChanged = false;
    return true;
}

// Takes over a new tempo. The LFO rates are renewed on each call, but the phases are moved to the
// song position just for the flags tested below; otherwise the LFOs run on without a jump.
void AnaloguePoly::tempoChanged(int32_t flags, float value)
{
    if (streamInfo == nullptr) return;
    const vqStreamInfo& s = *streamInfo;
    tempoFactor = float(s.tempo * 0.0625 / 60.0);
    applyLfoRate(0);
    applyLfoRate(1);
    if ((flags & 0x4) != 0 || ((flags & 0x8) != 0 && std::fabs(value) > 1.5f))
    {
        const double x = std::fabs(s.position * s.samplesPerBeat);
        for (int32_t n = 0; n < 2; ++n)
        {
            // A clock's phase runs over 0 … 2 for one cycle, hence the remainder by 2 of increment
            // times samples.
            clocks[n].phase = float(std::fmod(double(lfoIncrement[n]) * x, 2.0));
            clocks[n].counter = float(std::fmod(x, 2.0));
        }
        const double p = s.beatsSinceOrigin();
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            Voice* state = voiceState(v);
            for (int32_t n = 0; n < 2; ++n)
            {
                if (!state->lfo[n].sync) continue;
                const double beats = lfoBeats[n];
                // A voice's phase runs from −1 to +1: with 4 beats per cycle and p = 5, one beat
                // is done and the phase is 2 × 1 / 4 − 1 = −0.5.
                state->lfo[n].phase = float(2.0 * std::fmod(p, beats) / beats - 1.0);
            }
        }
    }
    tempo = s.tempo;
}

// ---- MIDI -------------------------------------------------------------------------------------

bool AnaloguePoly::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const TarnMidiEvent m = TarnMidiEvent::fromBytes(message, 20);
    const int32_t offset = messageOffset(message);
    // Kinds 0x20, 0x30, 0x40, 0x50 and 0x60 may be deferred to their offset, and a deferred
    // message counts as handled. Kinds 0x80, 0xA0, 0xB0 and 0xD0 act at once. A note-on is not
    // deferred here, because noteOn does its own queueing.
    switch (m.kindOf())
    {
    case 0x10:
    {
        // A velocity byte past MIDI's plays as the loudest note.
        TarnMidiEvent note = m;
        note.value = uint8_t(boundedVelocity(m.value));
        noteOn(note, offset);
        return true;
    }
    case 0x20:
        if (deferMessage(offset, message, 8)) return true;
        noteOff(m);
        return true;
    case 0x80:
        noteOff(m);
        return true;
    case 0x30:
    {
        if (deferMessage(offset, message, 16)) return true;
        // An event that cannot be decoded leaves the bend as it was but still counts as handled.
        if (const auto pitch = decodePitchEvent(m.bend, m.key, m.value, m.semitoneOffset))
        {
            // Kept apart from the bend itself so that controller 121 can drop the bend and retain
            // this offset.
            bendOffset = pitch->fineOffset;
            pitchBend = pitch->semitones() * logOctave / 12.0f;
        }
        return true;
    }
    case 0x40:
        if (deferController(offset, m.key, message)) return true;
        [[fallthrough]];
    case 0xB0:
        controller(m.key, m.value);
        return true;
    case 0x50:
    case 0xD0:
    {
        if (m.kindOf() == 0x50 && deferMessage(offset, message, 8)) return true;
        // A squared curve that reaches about 1 at 127 and 0.25 at 64. Here the pressure sits in
        // the key byte and goes to all active voices.
        const float p = float(m.key) * float(m.key) * 6.200012e-5f + 1e-8f;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            voiceState(v)->pressure = p;
        return true;
    }
    case 0x60:
    case 0xA0:
    {
        if (m.kindOf() == 0x60 && deferMessage(offset, message, 8)) return true;
        const float p = float(m.value) * float(m.value) * 6.200012e-5f + 1e-8f;
        // Key 0 addresses every active voice; any other key reaches just the voices that play it.
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (m.key == 0 || v->key == m.key) voiceState(v)->pressure = p;
        return true;
    }
    default:
        return false;
    }
}

// Moves a sounding voice to another note, either directly or through a queued event that
// handleNoteEvent later turns into the same restart call.
void AnaloguePoly::restartVoice(TarnVoice* voice, const TarnMidiEvent& message, int32_t delay, bool retrigger,
                                bool queued)
{
    Voice* state = voiceState(voice);
    if (!queued)
    {
        state->restart(*voice, message, delay, retrigger);
        return;
    }
    NoteEvent event;
    event.voice = voice;
    EventPayload payload{kindRestart, message, this, delay, noGlide, retrigger ? 1.0f : 0.0f};
    std::memcpy(event.payload, &payload, sizeof payload);
    queueNoteEvent(&event, true);
    voice->eventQueued = false;
    // While this is set, controller 123 passes the voice over, since its next note is still
    // waiting.
    state->pendingRestart = true;
}

void AnaloguePoly::noteOn(const TarnMidiEvent& message, int32_t offset)
{
    // With no room in the queue, the note is dropped before it touches the note stack or a voice.
    if (!hasEventSpace() && !dispatchingMidiEvent) return;
    const bool atOnce = dispatchingMidiEvent;
    // With one voice, a sounding voice is taken to the new note and no second one starts. If none
    // sounds, the note goes on to the ordinary start below.
    if (voiceCount == 1)
    {
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            if (v->state == 0) continue;
            noteStack.noteOn(message);
            // State 2 marks a voice held by the pedal, and lower states are past being held, so
            // those retrigger. A voice still held goes on legato unless retriggerMono is set or a
            // note event is already queued for this offset.
            const bool retrigger = v->state < 2 || hasQueuedNoteEvent(offset, message.key) || retriggerMono;
            restartVoice(v, message, atOnce ? offset : offset + 1, retrigger, !atOnce);
            return;
        }
    }

    float glideFrom = noGlide;
    if (glideAll)
    {
        int32_t transpose = 0;
        // Bytes 8 to 11 of the message hold a transposition in semitones.
        std::memcpy(&transpose, message.bytes() + 8, sizeof transpose);
        const float wanted = float(message.key) + float(transpose);
        float best = 0.0f;
        TarnVoice* nearest = nullptr;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            // Squared distance in keys: for a wanted 62 with 60 and 67 sounding, 4 beats 25 and
            // the glide starts from 60. On a tie the earlier voice in the list stays.
            const float d = (float(v->key) - wanted) * (float(v->key) - wanted);
            if (nearest == nullptr || d < best)
            {
                best = d;
                nearest = v;
            }
        }
        // With nothing sounding, the glide starts from the pitch remembered at an earlier note.
        if (nearest != nullptr) lastGlidePitch = voiceState(nearest)->currentPitch;
        glideFrom = lastGlidePitch;
    }

    // The observer grants each new voice, so without one no voice starts here.
    if (observer == nullptr) return;
    // Slots too small for the voice would be written past their ends.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize()) return;
    // Starts at 0, so an observer that leaves it untouched refuses the voice.
    int32_t answer = 0;
    observer->notify(this, kindMayStartVoice, voiceCostValue, &answer, int64_t(sizeof answer), 0.0f);
    if (answer != 1) return;

    // Recorded after the grant, so a refused note cannot come back later as the note to fall back
    // to.
    noteStack.noteOn(message);
    TarnVoice* voice = startVoice(voiceCostValue);
    if (voice == nullptr) return;
    Voice* state = voiceState(voice);
    // The slot keeps whatever its previous holder left: without an engine it ends at once should
    // its start event be cancelled before it runs.
    state->engine = nullptr;
    state->startDelay = 0;
    state->restartCountdown = 0;
    state->pendingRestart = false;
    // Set now and not by the queued start, because noteOff and the glide search find voices by
    // their key.
    voice->key = message.key;
    if (atOnce)
    {
        state->start(*voice, message, this, offset, glideFrom);
        return;
    }
    // Lets noteOff and controller 123 recognise a note that is still waiting. An offset of 10
    // gives 10 here and a delay of 11 in the event.
    state->startDelay = std::max(0, offset);
    NoteEvent event;
    event.voice = voice;
    EventPayload payload{kindStart, message, this, offset + 1, glideFrom, 0.0f};
    std::memcpy(event.payload, &payload, sizeof payload);
    queueNoteEvent(&event, false);
}

// Releases the voices of a key, or keeps them for the pedal, or takes a single voice back to a
// note still held. As in noteOn, a full queue drops the message outside a dispatch.
void AnaloguePoly::noteOff(const TarnMidiEvent& message)
{
    if (!hasEventSpace() && !dispatchingMidiEvent) return;
    // A key byte of 128 or more asks to let go of a voice that the pedal holds: 188 means key 60,
    // and just voices in state 2 react. The note stack is left alone, as the key itself went up
    // before.
    const bool pedalKey = message.key >= 128;
    const int32_t key = pedalKey ? message.key - 128 : message.key;
    TarnMidiEvent next;
    bool hasNext = false;
    if (!pedalKey)
    {
        if (const TarnMidiEvent* sounding = noteStack.noteOff(key))
        {
            // Copied out, because the stack is changed again below when this note is put back.
            next = *sounding;
            hasNext = true;
        }
    }
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        if (v->key != key || v->state <= 0) continue;
        if (pedalKey && v->state != 2) continue;
        Voice* state = voiceState(v);
        // A start still more than a sample away belongs to a later press of the key. One sample
        // away is a note-on at this very offset (starts land one sample after their offset):
        // skipping it would leave that note sounding with its key up.
        if (state->startDelay > 1 || state->restartCountdown > 0) continue;
        // The pedal comes first: while it is down, a held voice sounds on even if the single voice
        // could fall back to another note.
        if (v->state >= 2 && sustainPedal)
            v->state = 2;
        else if (hasNext && voiceCount == 1)
        {
            // The single voice falls back to the note that is still held, legato unless
            // retriggerMono is set.
            noteStack.noteOn(next);
            restartVoice(v, next, 0, retriggerMono, !dispatchingMidiEvent);
        }
        else
            state->release(*v);
    }
}

void AnaloguePoly::controller(int32_t number, int32_t value)
{
    switch (number)
    {
    case 1:
        modWheel = float(value) / 127.0f;
        break;
    // Controllers 7 and 11 write the same volume, so the later message wins; 127 gives 1.
    case 7:
    case 11:
        volume = float(value) * 0.007874016f;
        outputGain = volume * ampLevel;
        break;
    case 64:
        sustainPedalController(value, 2);
        break;
    // Stops every active voice, including those whose start is still waiting, and forgets all held
    // notes.
    case 120:
        noteStack.clear();
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            voiceState(v)->stop(*v);
        break;
    case 121:
    {
        // Back to the fine offset alone; volume, pressure and pedal are reset along with it.
        pitchBend = bendOffset * logOctave / 12.0f;
        volume = 1.0f;
        outputGain = ampLevel;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            voiceState(v)->pressure = 0.0f;
        sustainPedalController(0, 2);
        break;
    }
    case 123:
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            Voice* state = voiceState(v);
            // Notes still waiting in the queue survive, which is why notes leave the stack one by
            // one here and the stack is not cleared.
            if (state->startDelay > 0 || v->eventQueued || state->pendingRestart) continue;
            state->stop(*v);
            noteStack.removeNote(v->key);
        }
        break;
    default:
        break;
    }
}

void AnaloguePoly::handleNoteEvent(const NoteEvent* event)
{
    // The ids differ once the voice has moved on from the event, for instance when its slot was
    // given to another note; acting then would disturb that note.
    if (event == nullptr || event->voice == nullptr || event->eventId != event->voice->eventId) return;
    EventPayload payload;
    std::memcpy(&payload, event->payload, sizeof payload);
    Voice* state = voiceState(event->voice);
    if (payload.kind == kindStart)
        state->start(*event->voice, payload.message, this, payload.delay, payload.glideFrom);
    else if (payload.kind == kindRestart)
        state->restart(*event->voice, payload.message, payload.delay, payload.retrigger > 0.0f);
}

// ---- rendering --------------------------------------------------------------------------------

void AnaloguePoly::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                                int64_t offset)
{
    // Runs first so that notes queued for this block are in their voices before any of them
    // renders.
    if (noteEventsPending) processNoteEvents();
    if (polyphonyChanged)
    {
        // A new voice limit ends everything: events that are still queued refer to voices about to
        // be released, so they are dropped first.
        noteEventCount = 0;
        noteEventsPending = false;
        releaseAllVoices();
        setPolyphony(voiceCount);
        if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
        polyphonyChanged = false;
    }
    // Checked after the events and the polyphony change, so both take effect even in a call
    // without outputs.
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    if (activeHead != nullptr && flags != nullptr) *flags &= ~flagOutputSilent;
    // The voices' scratch holds one call's noise: a longer call renders in pieces.
    for (int64_t done = 0; done < frames;)
    {
        const int32_t piece = int32_t(std::min<int64_t>(frames - done, VoiceLanes::callFrames));
        renderPiece(left + done, right + done, piece);
        done += piece;
    }
    addDeclickTail(left, right, frames, declickFactor);
    // The clocks move once per call by its full length, after all pieces, so they stand still
    // while the voices render.
    advanceLfoClock(0, frames);
    advanceLfoClock(1, frames);
}

void AnaloguePoly::renderPiece(float* left, float* right, int32_t frames)
{
    // Voices that sound from the piece's first sample go four at a time, in list order; any other
    // voice that adds or ends first lets those waiting render, so every voice adds, draws its
    // noise and ends in list order as one after another would.
    VoiceLanes& scratch = *lanes;
    TarnVoice* waiting[4];
    int32_t count = 0;
    auto retire = [this](TarnVoice* v)
    {
        if (unlinkVoice(v))
        {
            // Read before returnVoice, after which the slot may belong to another note.
            const int32_t cost = v->cost;
            returnVoice(v);
            if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
        }
    };
    auto flush = [&]
    {
        if (count == 0) return;
        bool alive[4];
        Voice::renderLanes(waiting, count, left, right, frames, scratch, alive);
        for (int32_t k = 0; k < count; ++k)
            if (!alive[k]) retire(waiting[k]);
        count = 0;
    };
    for (TarnVoice* v = activeHead; v != nullptr;)
    {
        // Taken first, because v may be retired and unlinked before the loop moves on.
        TarnVoice* next = v->nextInUser;
        Voice* state = voiceState(v);
        if (state->engine != nullptr && state->startDelay <= 0)
        {
            // Row count belongs to the lane this voice is about to take, so it is filled before
            // count goes up. Drawing here keeps the noise in list order.
            fillRandomUnipolar(scratch.callNoise[count], frames);
            waiting[count++] = v;
            if (count == 4) flush();
        }
        else
        {
            // A voice still waiting for its start through the whole piece adds and draws nothing.
            const bool quiet = state->engine != nullptr && frames < state->startDelay;
            if (!quiet) flush();
            if (!state->render(*v, left, right, frames, scratch)) retire(v);
        }
        v = next;
    }
    // Renders the one to three voices that did not fill a group of four.
    flush();
}

// Moves a shared LFO on by a block. Shape 6 draws a new drift target at set intervals; the other
// shapes follow a phase of 0 … 2 per cycle.
void AnaloguePoly::advanceLfoClock(int32_t lfo, int64_t frames)
{
    LfoClock& clock = clocks[lfo];
    if (lfoShape[lfo] != 6)
    {
        float u;
        if (lfoSync[lfo] && streamInfo != nullptr)
        {
            const double beats = lfoBeats[lfo];
            // The beat position at the end of the block, so that the next call starts from there.
            const double p =
                streamInfo->beatsSinceOrigin() + double(frames) * streamInfo->usableBeatsPerSample();
            u = float(2.0 * std::fmod(p, beats) / beats);
        }
        else
            u = float(frames) * lfoIncrement[lfo] + clock.phase;
        // A phase that is not finite would make the conversion to an integer below undefined.
        if (!std::isfinite(u)) u = 0.0f;
        clock.phase = std::fmod(u, 2.0f);
        // Counts finished cycles: a free-running u of 4.06 steps the index by 2 and leaves a phase
        // of 0.06. The mask wraps the index, which needs a table size that is a power of two.
        clock.holdIndex = (clock.holdIndex + int32_t(u * 0.5f)) & (randomTableSize - 1);
        return;
    }
    // One tick per millisecond, 44 samples at 44.1 kHz, and at least one sample so that the loop
    // advances.
    const int32_t period = std::max(1, int32_t(sampleRate * 0.001f));
    int64_t n = frames;
    while (n > 0)
    {
        if (clock.tickCountdown > 1)
        {
            // Jumps over the samples between ticks. With a countdown of 44 and 100 frames left, it
            // skips 43, and the next pass spends one sample on the tick.
            const int64_t step = std::min<int64_t>(n, clock.tickCountdown - 1);
            clock.tickCountdown -= int32_t(step);
            n -= step;
            continue;
        }
        clock.tickCountdown = period;
        --n;
        if (clock.segmentCountdown < 1)
        {
            clock.segmentCountdown = lfoDriftTicks[lfo];
            // The old target becomes the start of the next segment, so the values join without a
            // step.
            clock.previous = clock.target;
            clock.target = drift(clock.counter);
            clock.counter += 1.0f;
        }
        --clock.segmentCountdown;
    }
}

void registerAnaloguePoly()
{
    TarnClassRegistry::registerClass("AnaloguePoly", &createTarnObject<AnaloguePoly>, kindInstrument);
}
} // namespace Duzar::Ruzave
