/*
 * Turns the held keys into a timed run of note-ons and note-offs sent to a MIDI handler. noteOn,
 * noteOff, setHold and dropStaleNotes edit the list of keys, and process plays it block by block.
 * While a note sounds, the next event is its note-off, after which nextStep picks the following
 * position; while none sounds, the next event is playStep. Times are kept on a running frame
 * count, with blockStart as the start of the current block, and are sent as offsets into it.
 * process moves blockStart on at its end, so a block's key events must come before its process
 * call.
 */
#include "dsp/synthengines/template/Arp.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::Midi
{
namespace
{
// Only the first length entries are read; the last 0 of a three-step pattern just fills the array.
struct Pattern
{
    int32_t length;
    float steps[4];
};

// Each value multiplies the step interval; 0 is a rest.
constexpr Pattern patterns[Arp::patternCount] = {
    {4, {1, 1, 1, 1}}, {3, {1, 1, 2, 0}}, {4, {0, 1, 0, 1}}, {3, {2, 1, 1, 0}}, {4, {1, 1, 0, 1}},
    {3, {2, 0, 1, 0}}, {4, {1, 1, 1, 0}}, {4, {0, 0, 1, 1}}, {3, {1, 0, 2, 0}}, {4, {1, 1, 0, 0}},
};

// An index outside the table gives the nearest pattern: −1 the first, patternCount or more the
// last.
const Pattern& patternAt(int32_t index)
{
    return patterns[std::clamp(index, 0, Arp::patternCount - 1)];
}
} // namespace

bool transportRunning(const vqStreamInfo& info)
{
    return info.transportFlags[0] != 0;
}

Arp::Arp(MidiProcessorHandler* handler) : output(handler)
{
    // Takes the room for a full list now, so that push_back in noteOn, which refuses keys beyond
    // maxNotes, never has to allocate.
    notes.reserve(maxNotes);
}

const char* Arp::modeName(int32_t m)
{
    static const char* const names[modeCount] = {
        "As Played",        "Up",    "Down", "Up & Down", "Up & Down Repeat", "Down & Up",
        "Down & Up Repeat", "Random"};
    return m >= 0 && m < modeCount ? names[m] : "";
}

float Arp::patternStep(int32_t p, int32_t k)
{
    const Pattern& pattern = patternAt(p);
    // Every pattern is 3 or 4 steps long: the constant divisors spare a division per step.
    if (pattern.length == 4) return pattern.steps[k & 3];
    // The remainder keeps the sign of k, so for three steps a k of −1 gives −1, which is moved up
    // to step 2.
    const int32_t i = pattern.length == 3 ? k % 3 : k % pattern.length;
    return pattern.steps[i < 0 ? i + pattern.length : i];
}

int32_t Arp::patternLength(int32_t p)
{
    return patternAt(p).length;
}

// Frames from the last note-on to the next event. While a note sounds that event is its note-off,
// so the gate scales the wait; afterwards the full wait, from the same note-on, gives the next
// step. With a step of 1000 frames, no swing and a gate of 0.5, the note ends at 500 and the next
// starts at 1000.
inline int64_t Arp::intervalAt(float swungStep) const
{
    const float v = patternValue == 0.0f ? 1.0f : patternValue;
    const float g = currentNote != -1 ? gate : 1.0f;
    // Truncated in single precision, as the rhythm was tuned; never below one frame, so an event
    // loop always moves on (a gate of 0 ends its note a frame after it starts).
    const float frames = swungStep * v * g;
    // The negated comparison also catches NaN. The cap on the next line keeps the conversion
    // within the range of int64_t.
    if (!(frames >= 1.0f)) return 1;
    return frames < 4.0e18f ? int64_t(frames) : int64_t(4.0e18f);
}

int64_t Arp::interval() const
{
    // playStep has already raised stepCount, so the first note of a run is followed by the odd
    // interval: a step of 1000 with a swing of 0.2 gives 1200, then 800.
    const float s = (stepCount & 1) != 0 ? swing : -swing;
    return intervalAt(float(stepLength) * (1.0f + s));
}

void Arp::sendNoteOff(int64_t offset)
{
    // The pitch is rebuilt from the current octave, so the octave must still be the one used at
    // the note-on: send the note-off before moving the position.
    output->noteOff(currentNote + 12 * position.octave, offset);
    currentNote = -1;
    lastEventOffset = offset;
}

void Arp::process(int64_t frames)
{
    if (frames < 0) frames = 0;
    if (holdGrace > 0) holdGrace = std::max<int64_t>(0, holdGrace - frames);
    blockLength = frames;
    // Stands outside the loop below so that a release still goes out while the arpeggiator is
    // disabled. It uses lastEventOffset before that is cleared, so a note started by noteOn in
    // this same block does not end ahead of its start.
    if (releasePending && currentNote != -1)
    {
        releasePending = false;
        sendNoteOff(lastEventOffset);
    }
    lastEventOffset = 0;
    int64_t previous = 0;
    // The swung step lengths of odd and even steps, fixed for the block: each event then waits
    // on less arithmetic before it knows its time.
    const float oddStep = float(stepLength) * (1.0f + swing);
    const float evenStep = float(stepLength) * (1.0f + -swing);
    while (enabled)
    {
        int64_t t = lastNoteOnTime + intervalAt((stepCount & 1) != 0 ? oddStep : evenStep) - blockStart;
        if (t >= frames) break;
        // An event already overdue is sent at the start of the block or together with the event
        // before it, so offsets never run backwards.
        t = std::max(t, previous);
        if (currentNote != -1)
        {
            sendNoteOff(t);
            // The position moves at the note-off, not at the next note-on, so the octave is free
            // to change by then.
            nextStep();
        }
        else
        {
            if (notes.empty()) break;
            playStep(t);
        }
        previous = t;
    }
    blockStart += blockLength;
}

void Arp::playStep(int64_t offset)
{
    if (currentNote != -1) sendNoteOff(offset);
    // Keys may have been released since the position was chosen, which can leave the index past
    // the end of the list.
    if (position.index < 0 || size_t(position.index) >= notes.size()) position.index = 0;
    patternValue = patternStep(pattern, stepCount);
    if (patternValue == 0.0f)
    {
        // A rest takes no time of its own: the next step is due one interval after the last
        // sounded note-on, which has usually passed already.
        stepCount += 1;
        return;
    }
    const ArpNote& entry = notes[size_t(position.index)];
    currentNote = entry.key;
    output->noteOn(currentNote + 12 * position.octave, entry.velocity, offset);
    lastNoteOnTime = blockStart + offset;
    lastEventOffset = offset;
    stepCount += 1;
}

// With a stride above 1 the run alternates between a jump ahead and a return to the note after the
// one it left. Five entries as played with a stride of 3 give 0, 3, 1, 4, 2, 0, 3. A savedPosition
// index of −1 means that no return is due.
void Arp::nextStep()
{
    if (notes.empty()) return;
    if (stride <= 1)
    {
        advance();
        return;
    }
    // Tested before the return, so that the end of a cycle drops the saved place and takes a
    // single step into the next cycle.
    if (strideReset && isCycleEnd(position))
    {
        savedPosition.index = -1;
        advance();
        return;
    }
    if (savedPosition.index != -1)
    {
        // Back to the note the stride skipped from.
        position = savedPosition;
        savedPosition.index = -1;
        return;
    }
    advance();
    savedPosition = position;
    for (int32_t i = 1; i < stride; ++i)
        advance();
}

void Arp::octaveUp()
{
    position.octave = position.octave + 1 >= octaveCount() ? 0 : position.octave + 1;
}

void Arp::octaveDown()
{
    position.octave = position.octave - 1 < 0 ? octaveCount() - 1 : position.octave - 1;
}

int32_t Arp::randomIndex() const
{
    // Rounds to the nearest index, so 0 and the size each get half a share. With three entries a
    // draw of 3 is later turned into 0, which makes the shares equal if the draw is uniform from 0
    // to 1.
    return int32_t(randomUnipolar() * float(notes.size()) + 0.5f);
}

// The best key so far kept beside its index, and chosen without a branch: which entry wins
// changes from step to step, so a branch on it would often be mispredicted.
int32_t Arp::nextHigher(int32_t key) const
{
    int32_t best = -1, bestKey = 0;
    const int32_t size = int32_t(notes.size());
    for (int32_t i = 0; i < size; ++i)
    {
        const int32_t k = notes[size_t(i)].key;
        const bool better = k > key && (best < 0 || k < bestKey);
        best = better ? i : best;
        bestKey = better ? k : bestKey;
    }
    return best;
}

int32_t Arp::nextLower(int32_t key) const
{
    int32_t best = -1, bestKey = 0;
    const int32_t size = int32_t(notes.size());
    for (int32_t i = 0; i < size; ++i)
    {
        const int32_t k = notes[size_t(i)].key;
        const bool better = k < key && (best < 0 || k > bestKey);
        best = better ? i : best;
        bestKey = better ? k : bestKey;
    }
    return best;
}

// Moves the position by one note in the order of the mode. The sorted modes search by key from the
// current entry, so the list can stay in playing order. Held keys 60, 64 and 67 over two octaves
// go up as 60, 64, 67, 72, 76, 79 and then 60 again.
void Arp::advance()
{
    const int32_t size = int32_t(notes.size());
    if (size == 0) return;
    if (position.index < 0 || position.index >= size) position.index = 0;
    const int32_t current = keyAt(position.index);
    const int32_t hi = highestIndex, lo = lowestIndex;
    // With no highest or lowest entry, −1 and 128 make the comparisons below treat a key as being
    // at the edge.
    const int32_t hiKey = hi >= 0 ? keyAt(hi) : -1;
    const int32_t loKey = lo >= 0 ? keyAt(lo) : 128;
    const int32_t count = octaveCount();
    auto higherOrLowest = [&]
    {
        const int32_t i = nextHigher(current);
        return i >= 0 ? i : lo;
    };
    auto lowerOrHighest = [&]
    {
        const int32_t i = nextLower(current);
        return i >= 0 ? i : hi;
    };
    Position& p = position;
    // Descending past the lowest held key: an octave lower, or from the lowest octave the turn
    // upwards (true).
    auto octaveDownOrTurn = [&]
    {
        const int32_t before = p.octave;
        p.octave -= 1;
        if (before > 0) return false;
        p.octave = 0;
        p.ascending = true;
        return true;
    };
    switch (mode)
    {
    case up:
    {
        const int32_t i = nextHigher(current);
        if (i >= 0)
            p.index = i;
        else
        {
            p.index = lo;
            octaveUp();
        }
        break;
    }
    case down:
    {
        const int32_t i = nextLower(current);
        if (i >= 0)
            p.index = i;
        else
        {
            p.index = hi;
            octaveDown();
        }
        break;
    }
    // Both modes share these moves and differ only in where restartRun starts them. Keys 60, 64
    // and 67 in one octave give 60, 64, 67, 64, 60, 64; a single key 60 over two octaves gives 60,
    // 72, 60, 72.
    case upAndDown:
    case downAndUp:
        if (current >= hiKey && p.ascending)
        {
            p.octave += 1;
            if (p.octave < count)
                p.index = higherOrLowest();
            else
            {
                // The turn: the top note is not repeated; a single key turns an octave lower.
                p.octave = count - 1;
                p.ascending = false;
                if (size == 1 && count >= 2) p.octave = count - 2;
                p.index = lowerOrHighest();
            }
        }
        else if (current <= loKey)
        {
            if (p.ascending)
                p.index = higherOrLowest();
            else if (octaveDownOrTurn())
            {
                // The bottom note is not repeated; a single key turns an octave higher.
                if (size == 1 && count >= 2) p.octave = 1;
                p.index = higherOrLowest();
            }
            else
                p.index = lowerOrHighest();
        }
        else
            p.index = p.ascending ? higherOrLowest() : lowerOrHighest();
        break;
    // The same keys in one octave give 60, 64, 67, 67, 64, 60, 60, 64: at a turn only the
    // direction changes.
    case upAndDownRepeat:
    case downAndUpRepeat:
        if (current >= hiKey && p.ascending)
        {
            p.octave += 1;
            if (p.octave >= count)
            {
                // The top note repeats at the turn.
                p.octave = count - 1;
                p.ascending = false;
            }
            else
                p.index = lo;
        }
        else if (current <= loKey)
        {
            // At the turn the index stays: the bottom note repeats.
            if (p.ascending)
                p.index = higherOrLowest();
            else if (!octaveDownOrTurn())
                p.index = hi;
        }
        else
            p.index = p.ascending ? higherOrLowest() : lowerOrHighest();
        break;
    case random:
        p.index = randomIndex();
        // A random round is as many draws as there are keys, whether or not keys repeat; then the
        // octave moves up.
        if (++randomCount >= size)
        {
            randomCount = 0;
            octaveUp();
        }
        break;
    default: // As Played, and any order outside the list
        if (++p.index >= size)
        {
            p.index = 0;
            octaveUp();
        }
        break;
    }
    // A random draw equal to the size, or a missing lowest or highest key, plays entry 0.
    if (p.index < 0 || p.index >= size) p.index = 0;
}

// Tells nextStep that the position is on the last note of its mode's cycle. The modes that turn
// also check the direction, because their end note is passed or reached in both.
bool Arp::isCycleEnd(const Position& p) const
{
    const int32_t size = int32_t(notes.size());
    const int32_t last = octaveCount() - 1;
    switch (mode)
    {
    case up:
        return p.index == highestIndex && p.octave == last;
    case down:
        return p.index == lowestIndex && p.octave == 0;
    case upAndDown:
    case upAndDownRepeat:
        return !p.ascending && p.index == lowestIndex && p.octave == 0;
    case downAndUp:
    case downAndUpRepeat:
        return p.ascending && p.index == highestIndex && p.octave == last;
    case random:
        // advance puts the counter back to 0 on reaching size, so size − 1 is its highest value in
        // a round.
        return randomCount >= size - 1;
    default:
        return p.index >= size - 1;
    }
}

// Both lookups are indexes, and an erase shifts the entries behind it, so they must be rebuilt
// before the position moves again.
void Arp::recomputeLookups()
{
    lowestIndex = highestIndex = -1;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const int32_t key = notes[i].key;
        // Keys outside 0 … 127 stay listed but are never the lowest or highest.
        if (key >= 0 && (lowestIndex < 0 || key < keyAt(lowestIndex))) lowestIndex = int32_t(i);
        if (key < 128 && (highestIndex < 0 || key > keyAt(highestIndex))) highestIndex = int32_t(i);
    }
}

void Arp::noteOn(int32_t key, int32_t velocity, int64_t offset)
{
    if (notes.size() >= maxNotes) return;
    const int32_t lowKey = lowestIndex >= 0 ? keyAt(lowestIndex) : 128;
    const int32_t highKey = highestIndex >= 0 ? keyAt(highestIndex) : -1;

    const size_t before = notes.size();
    // A key pressed again moves to the end of the list as a new, unreleased entry, so no key is
    // listed twice.
    std::erase_if(notes, [key](const ArpNote& n) { return n.key == key; });
    const bool wasHeld = notes.size() != before;
    if (notes.empty())
    {
        // The note of the previous run may still be waiting for its release. It ends here because
        // restartRun changes the octave its note-off needs.
        if (currentNote != -1) sendNoteOff(offset);
        releasePending = false;
    }

    notes.push_back({key, uint8_t(std::clamp(velocity, 0, 127)), false, blockStart});
    const int32_t added = int32_t(notes.size()) - 1;
    if (!wasHeld)
    {
        // Nothing was erased, so the old indexes still hold and the new entry need only be
        // compared with the two edges.
        if (key >= 0 && key < lowKey) lowestIndex = added;
        if (key < 128 && key > highKey) highestIndex = added;
    }
    else
        recomputeLookups();

    if (notes.size() != 1) return;

    // A run starts.
    restartRun();
    if (!enabled) return;

    const vqStreamInfo* info = syncToHost ? output->streamInfo() : nullptr;
    if (info != nullptr && transportRunning(*info))
    {
        // The first step waits for the next beat of the host.
        const double perBeat = std::isfinite(info->samplesPerBeat) ? info->samplesPerBeat : 0.0;
        const double beats = std::isfinite(info->position) ? info->position : 0.0;
        const double fraction = beats - std::trunc(beats);
        // The clamps keep extreme host values inside the range that converts to an integer.
        const int64_t m = int64_t(std::trunc(std::clamp(perBeat, 0.0, 4.0e15))) -
                          int64_t(std::trunc(std::clamp(fraction * perBeat, -4.0e15, 4.0e15)));
        // A beat outside this range is left to process: lastNoteOnTime is set one interval ahead
        // of it, so the step falls due at m.
        if (offset <= m && m < blockLength)
            playStep(m);
        else
            lastNoteOnTime = blockStart + m - interval();
        return;
    }
    playStep(offset);
}

void Arp::afterRemoval(size_t countBefore)
{
    if (notes.size() != countBefore) recomputeLookups();
    if (notes.empty())
    {
        // With nothing held the frame count starts again from 0. A sounding note is only marked
        // here, as no offset is known; process or the next noteOn ends it.
        blockStart = 0;
        if (currentNote != -1) releasePending = true;
    }
}

void Arp::noteOff(int32_t key)
{
    const auto found =
        std::find_if(notes.begin(), notes.end(), [key](const ArpNote& n) { return n.key == key; });
    if (found == notes.end()) return;
    // While holdGrace is still running down, a released key is removed even with hold on. After
    // that it is only marked, and keeps playing until setHold(false) or dropStaleNotes removes it.
    if (hold && holdGrace == 0)
    {
        found->released = true;
        return;
    }
    const size_t before = notes.size();
    notes.erase(found);
    afterRemoval(before);
}

void Arp::setHold(bool on)
{
    hold = on;
    if (on) return;
    const size_t before = notes.size();
    std::erase_if(notes, [](const ArpNote& n) { return n.released; });
    afterRemoval(before);
}

// An entry's time is the blockStart at its key press, so ages are counted from the start of that
// block. An entry exactly age frames old stays.
void Arp::dropStaleNotes(int64_t age, bool releasedOnly)
{
    const size_t before = notes.size();
    const int64_t now = blockStart;
    std::erase_if(notes,
                  [&](const ArpNote& n) { return now - n.time > age && (n.released || !releasedOnly); });
    afterRemoval(before);
}

// Sends nothing: a sounding note is forgotten without a note-off, so call releaseSounding first if
// one is due. Settings such as mode, hold and enabled are kept.
void Arp::reset()
{
    lastEventOffset = 0;
    currentNote = -1;
    notes.clear();
    position = {0, true, 0};
    savedPosition.index = -1;
    lowestIndex = highestIndex = -1;
    randomCount = 0;
    stepCount = 0;
    lastNoteOnTime = 0;
    releasePending = false;
    blockStart = 0;
    holdGrace = 0;
}
// Needs up-to-date lookups, since it starts from the lowest or highest entry. The descending modes
// begin in the top octave: 60, 64 and 67 over two octaves start at 79.
void Arp::restartRun()
{
    position = {0, true, 0};
    savedPosition.index = -1;
    stepCount = 0;
    switch (mode)
    {
    case up:
    case upAndDown:
    case upAndDownRepeat:
        position.index = lowestIndex;
        break;
    case down:
    case downAndUp:
    case downAndUpRepeat:
        position.index = highestIndex;
        position.octave = octaveCount() - 1;
        position.ascending = false;
        break;
    case random:
        position.index = notes.empty() ? 0 : randomIndex();
        randomCount = 0;
        break;
    default:
        break;
    }
}

void Arp::setEnabled(bool on)
{
    // Only the change from off to on restarts the run; switching on again leaves the position
    // alone.
    if (on && !enabled) restartRun();
    enabled = on;
}

void Arp::releaseSounding(int64_t offset)
{
    if (currentNote != -1) sendNoteOff(offset);
    // Left set, the flag would make the next process call end a note started after this one.
    releasePending = false;
}
} // namespace Duzar::Ruzave::Midi
