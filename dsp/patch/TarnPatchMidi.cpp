// MIDI input of a patch: channel filter, note-event records, MPE zones, delivery to the parts,
// and the accounting of the voices the parts start.
#include "dsp/patch/TarnPatch.h"

#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** A voice handed out this moment has not yet been lowered by its engine: it is never cut for
    its mute group. */
constexpr float freshVoicePriority = 999999.875f;

// Maps a 14-bit bend to -1 … 1 around its centre, 8192. The two halves scale differently, so that
// a wheel sending only the coarse byte still reaches the top: 127 * 128 = 16256 gives 8064 / 8064
// = 1, and the few values above it are held there. Downwards, 0 gives -8192 / 8192 = -1.
float bendOf(int32_t v)
{
    if (v > 16256) return 1.0f;
    if (v > 8192) return float(v - 8192) / 8064.0f;
    return float(v - 8192) / 8192.0f;
}

uint8_t rangeByte(int32_t semitones)
{
    // Clamped before narrowing: a plain cast would turn -1 into 255.
    return uint8_t(std::clamp(semitones, 0, 255));
}
} // namespace

bool TarnPatch::handleMidiMessage(const uint8_t* message, int64_t)
{
    const TarnProcessingGuard::Scope scope(partsGuard);
    if (!scope.entered) return holdMessage(message);
    // Changes waiting to be taken over come first, then what was held while the guard was taken,
    // then this message, so the parts hear events in order of arrival.
    takeOverPending();
    deliverHeldEvents();
    return receiveMidi(message);
}

bool TarnPatch::passesChannelFilter(uint8_t status) const
{
    // The filter counts channels from 1 and 0 lets all through: filter 3 passes status 0x92.
    // System messages (0xF0 and up) carry no channel and pass.
    return channelFilter <= 0 || status >= 0xF0 || (status & 0x0F) + 1 == channelFilter;
}

// Keeps a message that arrived while the guard could not be entered. The answer is the one
// receiveMidi would give: false only for a channel the filter refuses. A full store drops the
// message, counts it and still answers true.
bool TarnPatch::holdMessage(const uint8_t* message)
{
    if (message == nullptr) return true;
    // As many bytes as the message has: the prefixed form is six, program change and channel
    // pressure two, other channel messages three, anything else only its status is read.
    const uint8_t status = message[0];
    size_t length = 1;
    if (status == 0x70)
        length = 6;
    else if (status >= 0x80 && status < 0xF0)
        length = (status & 0xE0) == 0xC0 ? 2 : 3;
    if (!passesChannelFilter(status == 0x70 ? message[1] : status)) return false;
    if (heldMessageCount == heldMessageCapacity)
    {
        ++heldMessagesDropped;
        return true;
    }
    HeldMessage& kept = heldMessages[heldMessageCount++];
    // Zeroed first, so the bytes beyond a short message read as 0 when it is replayed.
    std::memset(kept.bytes, 0, sizeof kept.bytes);
    std::memcpy(kept.bytes, message, length);
    return true;
}

void TarnPatch::deliverHeldEvents()
{
    if (tempoHeld)
    {
        tempoHeld = false;
        tellPartsTempo(heldTempoFlags, 0.0f);
        heldTempoFlags = 0;
    }
    // receiveMidi is called directly, because handleMidiMessage, the caller, already stands inside
    // the guard's scope.
    for (int32_t i = 0; i < heldMessageCount; ++i)
        receiveMidi(heldMessages[i].bytes);
    heldMessageCount = 0;
}

bool TarnPatch::receiveMidi(const uint8_t* message)
{
    if (message == nullptr) return true;
    int32_t noteId = 0;
    if (message[0] == 0x70)
    {
        // The prefixed form holds the MIDI message in bytes 1 to 3 and the note id in bytes 4 and
        // 5, seven bits each: 2 and 5 give 2 * 128 + 5 = 261.
        noteId = (int32_t(message[4]) << 7) + int32_t(message[5]);
        ++message;
    }
    const uint8_t status = message[0];
    if (!passesChannelFilter(status)) return false;
    ++midiEventCounter;
    if (status < 0x80 || status >= 0xF0) return true;
    const int32_t kind = status & 0xF0;
    if (kind == 0xC0) return true;
    const int32_t ch = status & 0x0F;
    const uint8_t d1 = message[1];

    TarnNoteEvent r;
    r.noteId = noteId;
    switch (kind)
    {
    case 0x90:
    case 0x80:
    {
        const uint8_t d2 = message[2];
        // A note-on of velocity 0 is a note-off by MIDI convention and falls through to that
        // branch.
        if (kind == 0x90 && d2 > 0)
        {
            // Noted before the gain test, so the channel's key is known even when this patch stays
            // silent for it.
            if (isZoneChannel(ch)) channelNotes[ch] = d1;
            const float gain = keys.gainForKey(d1) * velocities.gainForKey(d2);
            // Key and velocity ranges are applied as a gain; a note they fade to nothing starts no
            // voice but counts as handled.
            if (gain < 0.001f) return true;
            r.kind = TarnNoteEvent::noteOn;
            r.data1 = d1;
            r.data2 = d2;
            r.setWord1(transpose);
            r.setWord2(int32_t(0));
            r.word3 = gain;
            deliver(deliverNoteOn, r);
            return true;
        }
        if (isZoneChannel(ch)) channelNotes[ch] = -1;
        r.kind = TarnNoteEvent::noteOff;
        r.data1 = d1;
        deliver(deliverPlain, r);
        return true;
    }
    case 0xA0:
        r.kind = TarnNoteEvent::polyPressure;
        r.data1 = d1;
        r.data2 = message[2];
        deliver(deliverPlain, r);
        return true;
    case 0xB0:
        if (d1 == 74 && isMemberChannel(ch))
        {
            // Expression on a member channel belongs to the one key noted for it; with none noted
            // (-1) the message is swallowed and not passed on as a controller.
            if (channelNotes[ch] >= 0)
                sendNoteExpression(TarnNoteEvent::expressionTimbre, channelNotes[ch], noteId,
                                   float(message[2]) / 127.0f);
            return true;
        }
        r.kind = TarnNoteEvent::controller;
        r.data1 = d1;
        r.data2 = message[2];
        deliver(deliverPlain, r);
        return true;
    case 0xD0:
        if (isMemberChannel(ch))
        {
            if (channelNotes[ch] >= 0)
                sendNoteExpression(TarnNoteEvent::expressionPressure, channelNotes[ch], noteId,
                                   float(d1) / 127.0f);
            return true;
        }
        r.kind = TarnNoteEvent::channelPressure;
        r.data1 = d1;
        deliver(deliverPlain, r);
        return true;
    case 0xE0:
        lastBend = bendOf(int32_t(d1) + 128 * int32_t(message[2]));
        if (isMemberChannel(ch))
        {
            if (channelNotes[ch] >= 0)
                sendNoteBend(channelNotes[ch], mpeBendRange, mpeBendRange, noteId, lastBend);
            return true;
        }
        sendGlobalBend(noteId);
        return true;
    default:
        return true;
    }
}

bool TarnPatch::handleBusMidiMessage(const uint8_t* message, int32_t bus)
{
    if (bus != midiBus) return false;
    return handleMidiMessage(message, 0);
}

void TarnPatch::setMpeZone(bool upper, int32_t members)
{
    // One zone at a time: setting either clears the other.
    mpeLower = upper ? 0 : members;
    mpeUpper = upper ? members : 0;
}

void TarnPatch::setMpeBendRange(int32_t semitones)
{
    mpeBendRange = semitones;
}

bool TarnPatch::isZoneChannel(int32_t ch) const
{
    // Members plus the zone's master: a lower zone of 5 covers channels 0 to 5, an upper one 10 to
    // 15. isMemberChannel leaves out the master (0 or 15), whose controllers, pressure and bend go
    // to the parts as ordinary messages.
    return (mpeLower > 0 && ch <= mpeLower) || (mpeUpper > 0 && ch >= 15 - mpeUpper);
}

bool TarnPatch::isMemberChannel(int32_t ch) const
{
    return (mpeLower > 0 && ch > 0 && ch <= mpeLower) || (mpeUpper > 0 && ch >= 15 - mpeUpper && ch <= 14);
}

bool TarnPatch::isMasterChannel(int32_t ch) const
{
    return (ch == 0 && mpeLower > 0) || (ch == 15 && mpeUpper > 0);
}

void TarnPatch::sendNoteExpression(int32_t subtype, int32_t note, int32_t noteId, float value)
{
    TarnNoteEvent r;
    r.kind = TarnNoteEvent::noteExpression;
    r.data1 = uint8_t(subtype);
    r.data2 = uint8_t(note);
    r.noteId = noteId;
    r.setWord1(value);
    deliver(deliverAll, r);
}

void TarnPatch::sendGlobalBend(int32_t noteId)
{
    TarnNoteEvent r;
    r.kind = TarnNoteEvent::globalBend;
    r.data1 = rangeByte(bendUp);
    r.data2 = rangeByte(bendDown);
    r.noteId = noteId;
    r.setWord1(lastBend);
    r.setWord2(finePitch);
    deliver(deliverAll, r);
}

void TarnPatch::sendNoteBend(int32_t note, int32_t rangeUp, int32_t rangeDown, int32_t noteId, float bend)
{
    TarnNoteEvent r;
    r.kind = TarnNoteEvent::noteBend;
    r.data1 = uint8_t(note);
    r.noteId = noteId;
    r.setWord1(int32_t(0));
    r.setWord2(int32_t(0));
    r.word3 = bend;
    r.rangeUp = rangeByte(rangeUp);
    r.rangeDown = rangeByte(rangeDown);
    deliver(deliverAll, r);
}

// ---- voices -------------------------------------------------------------------------------------

int32_t TarnPatch::voiceStarted(TarnVoice* v, int32_t group)
{
    if (v == nullptr) return voicePriority;
    if (group >= 1 && group <= 8 && activeVoices != nullptr)
    {
        // The allowance counts the new voice too. With 3, the first two others found are kept and
        // the rest are cut; since voices are linked in at the head, those kept are the newest.
        int32_t allowance = muteGroupPoly[group - 1];
        for (TarnVoice* w = activeVoices; w != nullptr;)
        {
            // A release unlinks the voice from this list (voiceEnded): step on first.
            TarnVoice* following = w->nextInPatch;
            if (w != v && w->group == group && w->stealPriority < freshVoicePriority)
            {
                if (allowance <= 1)
                {
                    if (w->owner != nullptr) w->owner->stealVoice(w, nullptr);
                }
                else
                    --allowance;
            }
            w = following;
        }
    }
    v->group = group;
    // The count before this voice decides: with a limit of 8, the ninth start sees 8 and takes one
    // voice away. A limit of 0 means none.
    const int32_t before = voiceReport[0]++;
    if (maxPolyphony != 0 && before >= maxPolyphony)
        if (TarnVoice* victim = TarnVoiceManager::findVoiceToSteal(activeVoices, true);
            victim != nullptr && victim != v && victim->owner != nullptr)
            victim->owner->stealVoice(victim, nullptr);
    v->nextInPatch = activeVoices;
    activeVoices = v;
    return voicePriority;
}

void TarnPatch::voiceEnded(TarnVoice* v)
{
    // Walks the links and not the voices, so the head needs no special case. The count falls only
    // when the voice is found, so ending one twice does no harm to it.
    for (TarnVoice** link = &activeVoices; *link != nullptr; link = &(*link)->nextInPatch)
        if (*link == v)
        {
            *link = v->nextInPatch;
            v->nextInPatch = nullptr;
            --voiceReport[0];
            return;
        }
}
} // namespace Duzar::Ruzave
