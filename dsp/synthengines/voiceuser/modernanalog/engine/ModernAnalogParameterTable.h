/*
 * Fixes the numbering by which the engine and the parameter table agree: the row count, named
 * indexes into the rows, and the lengths of the repeated blocks. Callers fetch the table through
 * rows() and address it with these numbers. The type accessors serve rows whose meaning changes
 * with another setting, such as a glide given as a time or as a rate.
 */
#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The modern analogue engine's 578 parameters: the constant table every instance starts from,
    the indexes the engine's handling names, and the type objects that some rows take in turn. */
namespace ModernAnalogTable
{
// Has to equal the number of rows the add functions append; nothing checks this when the table is
// built.
inline constexpr int32_t parameterCount = 578;

// Names the rows the engine refers to and leaves gaps where a neighbour is enough: o1p1 = 9 stands
// for P1 to P6 at 9 to 14. The values repeat the order of the add calls by hand.
enum Index : int32_t
{
    macro1 = 0,
    tune1 = 4,
    fine1 = 5,
    pitchTrack1 = 6,
    shape1 = 7,
    initPhase1 = 8,
    o1p1 = 9,
    tune2 = 15,
    fine2 = 16,
    pitchTrack2 = 17,
    shape2 = 18,
    initPhase2 = 19,
    sync2 = 20,
    softSync2 = 21,
    fmOn2 = 22,
    fm2 = 23,
    fmExp2 = 24,
    fm2Offset = 25,
    o2p1 = 26,
    osc1On = 32,
    filtFdbkOn = 38,
    level1 = 39,
    pan1 = 40,
    wide1 = 41,
    sub1 = 42,
    subPan1 = 43,
    subLP1 = 44,
    subShape1 = 45,
    ringMod = 46,
    ringPan = 47,
    ringModLP = 48,
    ringWide = 49,
    noise = 50,
    noisePan = 51,
    noiseColour = 52,
    noiseStereo = 53,
    level2 = 54,
    pan2 = 55,
    wide2 = 56,
    sub2 = 57,
    subPan2 = 58,
    subLP2 = 59,
    subShape2 = 60,
    filtFdbk = 61,
    filtFdbkPan = 62,
    filtFdbkFilt = 63,
    filtFdbkInv = 64,
    filtFdbkHP = 65,
    filter1Input = 66,
    filter1Mode = 67,
    filter1Cutoff = 68,
    filter1Reso = 69,
    filter1SVFMode = 70,
    filter1SVFBPX = 71,
    filter1Env = 72,
    filter1EnvInv = 73,
    filter1EnvSel = 74,
    filter1KeyT = 75,
    filter1Vel = 76,
    filter1InitClick = 77,
    filter1Analog = 78,
    filterOut1 = 79,
    filter2Input = 80,
    filter2Mode = 81,
    filter2Cutoff = 82,
    filter2Reso = 83,
    filter2Env = 84,
    filter2EnvInv = 85,
    filter2EnvSel = 86,
    filter2KeyT = 87,
    filter2Vel = 88,
    filter2Dist = 89,
    filter2DistMode = 90,
    filterOut2 = 91,
    filt1On = 92,
    filt2On = 93,
    postOn = 94,
    filter1Post = 95,
    filter1Pan = 96,
    filter2Post = 97,
    filter2Pan = 98,
    postSelect = 99,
    postLevel = 100,
    veloToAmp = 101,
    masterVol = 102,
    mixerDrive = 103,
    mixerDrivePost = 104,
    env1Del = 105,
    // A stride and not an index, like the other GroupSize entries: envelope 2 starts at 105 + 10 =
    // 115.
    envGroupSize = 10,
    slopeInitLev = 135,
    slopeAtt = 136,
    slope1 = 137,
    slope2 = 138,
    spikeEnvMode = 139,
    spikeEnvTime = 140,
    mod1Preset = 141,
    modGroupSize = 44,
    mod2Preset = 185,
    rand1Mode = 229,
    randGroupSize = 8,
    rand2Mode = 237,
    lfo1Sync = 245,
    lfo2Sync = 250,
    matrix1First = 255,
    matrixGroupSize = 123,
    // Distance from a bank's first row to its destination rows: 3 group switches plus 20 rows each
    // of switches, sources and depths.
    matrixDestinationOffset = 63,
    matrix2First = 378,
    mwOn = 501,
    // Ends the run from 255 that ModernAnalogMatrix::apply() takes; its second run is mpePressOn
    // to mpeCCDepth, and the vibrato and general MPE rows between them are refused.
    atDepth = 506,
    vibRate = 507,
    vibShape = 508,
    vibSync = 509,
    mpeOn = 510,
    mpeMode = 511,
    mpeChannels = 512,
    mpeBendRange = 513,
    mpePressOn = 514,
    mpeCCDepth = 519,
    polyMode = 520,
    glideMode = 521,
    glideTime = 522,
    glideShape = 523,
    glideMax = 524,
    glideTimeMode = 525,
    polyphonie = 526,
    bendRangeDown = 527,
    bendRangeUp = 528,
    globalPitchShift = 529,
    oversampling = 530,
    unison = 531,
    unisonVoices = 532,
    unisonDetune = 533,
    unisonSpread = 534,
    unisonDelay = 535,
    uniRandDelay = 536,
    autoRandPhase = 537,
    // Equals parameterCount − 1 and has to move with it.
    lastParameter = 577,
};

/** The constant rows, built once (thread-safely) by the first caller, never written. */
const vqParameterDescriptor* rows();

/** The name P1 … P6 (parameter 0 … 5) carries under an oscillator shape (0 … 19), or null. */
const char* shapeParameterName(int32_t shape, int32_t parameter);

// The types the engine places in rows by the state of other rows.
const vqParameterType& phaseType();
// Also the type that the "Rsrvd" rows carry from the start.
const vqParameterType& reservedType();
const vqParameterType& distortionModeType();
const vqParameterType& saturationModeType();
const vqParameterType& spikePeriodsType();
const vqParameterType& spikeMillisecondsType();
const vqParameterType& percentType();
const vqParameterType& glideTimeType();
const vqParameterType& glideRateType();
const vqParameterType& glideShapeType();
const vqParameterType& glideMaxType();
const vqParameterType& glideTimeModeType();
} // namespace ModernAnalogTable
} // namespace Duzar::Ruzave
