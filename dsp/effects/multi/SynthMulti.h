#pragma once

#include "dsp/effects/multi/SynthMultiBase.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The multi-effect with 80 parameters: a three-band manual tone EQ, input and output meters and
    the envelope as properties. The lines empty at the next block on command 81 and on MIDI all
    sound off. */
class SynthMulti : public SynthMultiBase
{
public:
    /** This version's rows (they hide the shared control numbers of the base). */
    enum Parameter : int64_t
    {
        driveOn,
        distModel,
        distMasterDrive,
        distMix,
        distSplitHP,
        distSplitLP,
        distSmooth,
        mod1On,
        mod1Mode,
        mod1Rate,
        mod1Drift,
        mod1Stereo,
        mod1Depth,
        mod2On,
        mod2Mode,
        mod2Rate,
        mod2Mix,
        mod2Stereo,
        mod2Fdbk,
        mod2Depth,
        pitchOn,
        pitchInterval,
        pitchMode,
        pitchDepth,
        pitchPosition,
        delOn,
        tapMode,
        sync,
        time,
        time2,
        tapWidth,
        feedback,
        fdbkSetup,
        fdbkResetOn,
        fdbkResetThresh,
        revOn,
        spaceMode,
        spaceTime,
        spaceDamp,
        spacePreDel,
        envFdbkOn,
        envFdbk,
        envMixOn,
        envMix,
        wetEQOn,
        low,
        high,
        hp,
        lp,
        balance,
        width,
        compOn,
        compAttack,
        compRelease,
        compDepth,
        compRouting,
        delOutMix,
        revOutMix,
        combinedMix,
        eqOn,
        eqMode,
        eqDepth,
        eqLowGain,
        eqLowFreq,
        eqMidGain,
        eqMidFreq,
        eqMidQ,
        eqHighGain,
        eqHighFreq,
        outWidth,
        outGain,
        outLimit,
        fdbkHP,
        fdbkLP,
        fdbkFilterReso,
        fdbkResoFreq,
        fdbkLFO,
        fdbkLFORate,
        fdbkDist,
        fdbkComp,
    };
    static constexpr int64_t parameterCount = 80;
    /** The last eight are set by Fdbk Setup and hidden. */
    static constexpr int64_t visibleParameterCount = 72;
    /** The command that empties the lines at the next block. */
    static constexpr uint32_t clearCommand = 81;

    SynthMulti(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SynthMulti() override;

    /** Command 81 empties the lines at the next block; other codes are not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** "envF" the envelope; "imtl"/"imtr" and "omtl"/"omtr" the input and output meters (the held
        peak halves at each read); "trig" 1 for a few reads after an auto clear; one float each. */
    const void* getProperty(uint32_t code, size_t* size) override;

    static const vqParameterDescriptor* parameterTable();
    static const Layout& layoutOfVersion();
};
} // namespace Duzar::Ruzave
