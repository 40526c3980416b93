#pragma once

#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/MidiLayerGroupFilter.h"
#include "modules/modulators/MidiStringArticulation.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace MidiPlayerTest
{
/** An instrument whose MIDI player rack holds a string articulation "strings". */
struct PlayerRig
{
    ModulatorTest::Registered registered;
    EngineTest::EngineSetup setup;
    Reru::MidiStringArticulation* strings = dynamic_cast<Reru::MidiStringArticulation*>(
        setup.instrument->addMidiPlayer("@MidiStringArticulation", "strings"));
};

inline VstMidiEvent event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

/** What the player's running voice decides for the message: true passes it on. */
inline bool offer(Reru::ReruMidiPlayer* player, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    VstMidiEvent e = event(status, data1, data2);
    return player->handleMidiEvent(&e);
}

/** Gives the filter its source and value as a state does, then resolves them as a state read does. */
inline void configure(Reru::MidiLayerGroupFilter* filter, Reru::ReruInstrument& instrument,
                      const std::string& program)
{
    picojson::value value;
    picojson::parse(value, program);
    filter->setProgramState(value, false);
    instrument.refreshAllModules();
}
} // namespace MidiPlayerTest
