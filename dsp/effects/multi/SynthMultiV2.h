#pragma once

#include "dsp/effects/multi/SynthMultiBase.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The second multi-effect: the same chain with 96 parameters, their rows numbered as the base's
    controls. It adds a user make-up to the compressor ("Comp Make-Up", heard only while the
    compressor is on), a four-band manual tone EQ with low and high cuts, and ten stored
    parameters that change nothing. It keeps no meters: "omtl" answers the envelope, "omtr",
    "trig" and code 1100 the auto-clear trigger. Command 97 and MIDI all sound off empty the lines
    at the next block. The tone EQ always runs live, and a processed block gives the caller its
    flags word back with both silence bits clear. */
class SynthMultiV2 : public SynthMultiBase
{
public:
    static constexpr int64_t parameterCount = 96;
    /** The last eight are set by FdbkSetup and hidden. */
    static constexpr int64_t visibleParameterCount = 88;
    /** The command that empties the lines at the next block. */
    static constexpr uint32_t clearCommand = 97;
    /** The numeric property code that answers the auto-clear trigger, like "trig". */
    static constexpr uint32_t triggerCode = 1100;

    SynthMultiV2(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SynthMultiV2() override;

    /** Command 97 empties the lines at the next block; other codes are not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** "omtl" the envelope; "omtr", "trig" and 1100 the auto-clear trigger (1 for a few reads
        after a clear fired); one float each. */
    const void* getProperty(uint32_t code, size_t* size) override;

    static const vqParameterDescriptor* parameterTable();
    static const Layout& layoutOfVersion();
};
} // namespace Duzar::Ruzave
