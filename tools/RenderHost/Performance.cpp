/*
 * Produces the MIDI a render plays, either from a built-in drum pattern or from a MIDI file. The
 * groove is first laid out as hits on a grid of sixteenths and then turned into note-on and
 * note-off pairs in seconds. Both ways end by sorting the events and then pairing the notes; the
 * length query relies on that order.
 */
#include "tools/RenderHost/Performance.h"

#include <array>

namespace RenderHost
{
double Performance::getLengthSeconds() const
{
    return events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
}

// A note-on of velocity 0 is a note-off by MIDI convention and is not counted.
double Performance::getLastNoteOnSeconds() const
{
    double last = -1.0;
    for (const auto* holder : events)
        if (holder->message.isNoteOn()) last = juce::jmax(last, holder->message.getTimeStamp());
    return last;
}

namespace
{
// The step counts from the start of the groove, not of the bar: step 4 of the third bar is 36.
struct Hit
{
    int step;
    int note;
    int velocity;
    /** In sixteenths. */
    double length = 1.0;
};

// One bar of sixteenths: four-on-the-floor variations, backbeat, eighth-note hats and, between
// them, the synthesised hat.
void addBar(std::vector<Hit>& hits, int bar, bool fill)
{
    const int base = bar * 16;
    auto add = [&](int step, int note, int velocity) { hits.push_back({base + step, note, velocity}); };

    add(0, DemoNotes::kick, 120);
    add(8, DemoNotes::kick, 110);
    // Bars count from 0, so this extra kick falls in the second, fourth and so on.
    if (bar % 2 == 1) add(10, DemoNotes::kick, 90);
    add(4, DemoNotes::snare, 115);
    if (bar == 0) add(0, DemoNotes::crash, 110);

    if (!fill)
    {
        add(12, DemoNotes::snare, 118);
        if (bar % 2 == 1) add(12, DemoNotes::clap, 100);
        if (bar == 2) add(7, DemoNotes::rim, 80);
        // The synthesised hat between the sampled ones: short notes, since it sounds as long as
        // they are held.
        for (int step = 3; step < 14; step += 4)
            hits.push_back({base + step, DemoNotes::synthHat, 90, 0.5});
        // Closed hats fall on even steps, louder on the beats (0, 4, 8, 12) than between them; the
        // open hat takes step 14.
        for (int step = 0; step < 16; step += 2)
        {
            if (step == 14)
                add(step, DemoNotes::openHat, 95);
            else
                add(step, DemoNotes::closedHat, step % 4 == 0 ? 100 : 70);
        }
        return;
    }
    // The fill keeps the hats for its first half only, then the toms take steps 8 to 13.
    for (int step = 0; step < 8; step += 2)
        add(step, DemoNotes::closedHat, step % 4 == 0 ? 100 : 70);
    static constexpr std::array<int, 6> toms{DemoNotes::highTom, DemoNotes::highTom, DemoNotes::midTom,
                                             DemoNotes::midTom,  DemoNotes::lowTom,  DemoNotes::lowTom};
    // Climbs from velocity 90 at step 8 to 115 at step 13, leading into the two snares.
    for (int i = 0; i < 6; ++i)
        add(8 + i, toms[size_t(i)], 90 + 5 * i);
    add(14, DemoNotes::snare, 110);
    add(15, DemoNotes::snare, 122);
}
} // namespace

Performance makeDemoGroove(int bars)
{
    Performance performance;
    performance.tempoBpm = demoTempoBpm;
    std::vector<Hit> hits;
    bars = juce::jmax(1, bars);
    // With a single bar, that bar is both the first, with its crash, and the fill.
    for (int bar = 0; bar < bars; ++bar)
        addBar(hits, bar, bar == bars - 1);
    hits.push_back({bars * 16, DemoNotes::crash, 120});
    hits.push_back({bars * 16, DemoNotes::kick, 120});

    // 60 / 120 / 4 = 0.125 s, so the closing hits of four bars, at step 64, start at 8 s.
    const double stepSeconds = 60.0 / demoTempoBpm / 4.0;
    for (const auto& hit : hits)
    {
        const double start = hit.step * stepSeconds;
        performance.events.addEvent(
            juce::MidiMessage::noteOn(demoChannel, hit.note, juce::uint8(hit.velocity)), start);
        performance.events.addEvent(juce::MidiMessage::noteOff(demoChannel, hit.note),
                                    start + stepSeconds * hit.length);
    }
    // Hits were added instrument by instrument, so times are out of order until here; pairing
    // looks forward from each note-on for its note-off.
    performance.events.sort();
    performance.events.updateMatchedPairs();
    return performance;
}

bool readMidiFile(juce::InputStream& input, Performance& performance, juce::String& error)
{
    juce::MidiFile file;
    int format = 0;
    if (!file.readFrom(input, true, &format))
    {
        error = "not a standard MIDI file";
        return false;
    }
    if (file.getNumTracks() == 0)
    {
        error = "the MIDI file has no tracks";
        return false;
    }

    // Tempo is gathered from all tracks, since it is a meta event and the merge below drops those.
    juce::MidiMessageSequence tempoEvents;
    file.findAllTempoEvents(tempoEvents);
    file.convertTimestampTicksToSeconds();

    Performance result;
    if (tempoEvents.getNumEvents() > 0)
    {
        const double secondsPerQuarter =
            tempoEvents.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        // A tempo of zero length would divide by zero; the default of 120 stays instead. 0.5 s per
        // quarter gives 120.
        if (secondsPerQuarter > 0.0) result.tempoBpm = 60.0 / secondsPerQuarter;
    }
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack(t))
            if (!holder->message.isMetaEvent()) result.events.addEvent(holder->message);
    result.events.sort();
    result.events.updateMatchedPairs();
    // Handed over only once complete, so a refused file leaves the caller's performance as it was.
    performance = std::move(result);
    return true;
}
} // namespace RenderHost
