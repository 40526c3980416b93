#pragma once

#include "engine/modules/ModulationLinkHost.h"
#include "engine/modules/NamedSignalRegistry.h"
#include "framework/midi/TuningScale.h"

#include <atomic>
#include <cstdint>

namespace Reru
{
class ModulatorsStack;

/** What the modules of an instrument read of the instrument that owns them, beyond the links: the
    transposition and tuning every voice's pitch goes through, the instrument's modulators and named signals,
   the count that numbers duplicates and whether a state read edits the lists in place. The values are plain
   members the instrument writes and the modules and voices read without a call; the instrument is the one
   implementation, and each module keeps a pointer to it from its construction on, so that the modules never
   include the instrument. */
class ModuleOwner : public ModulationLinkHost
{
public:
    /** The scale every voice's pitch goes through. */
    const Vuvazi::TuningScale& getTuning() const { return tuning; }
    /** Semitones the instrument moves every oscillator voice by: its transpose and master fine tune. */
    float getTransposition() const { return transposeSemitones + masterFineTune; }
    /** The instrument's own rack of modulators, which feed the voices of every layer. */
    ModulatorsStack& getModulatorsRack() const { return *modulatorsRack; }

    float transposeSemitones = 0.0f;
    /** Semitones; written on the message thread, read by the oscillator voices. */
    std::atomic<float> masterFineTune{0.0f};
    /** Duplicates numbered so far: each copy's uids get the prefix "_" + number + "_". */
    std::atomic<std::int64_t> duplicateCount{0};
    /** True while the instrument reads a state with the audio thread kept out: its lists, and
        what its modules hold, are then edited in place instead of being replaced. */
    bool inPlaceListEdits = false;
    /** The named outputs and buses the instrument's routing modules link to. */
    NamedSignalRegistry namedSignals;
    Vuvazi::TuningScale tuning;

protected:
    ~ModuleOwner() override = default;
    /** Set once by the instrument as it is built; the rack stays the instrument's. */
    void setModulatorsRack(ModulatorsStack& rack) { modulatorsRack = &rack; }

private:
    ModulatorsStack* modulatorsRack = nullptr;
};
} // namespace Reru
