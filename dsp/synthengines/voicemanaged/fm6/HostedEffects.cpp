/*
 * Turns the option index of an effect slot's type row into a newly built effect, and answers from
 * a constant table which of its parameters the "Mod" row drives. The switch in create and the
 * table share one numbering, so a type added, removed or moved in one must change in the other and
 * in typeCount. The lookups test the index before they touch the table, and an index that builds
 * nothing gets a neutral answer instead of a read outside it.
 */
#include "dsp/synthengines/voicemanaged/fm6/HostedEffects.h"

#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/MultiTapDelay.h"
#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/Distortion.h"
#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/effects/drive/TubeDrive.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/dynamics/Expander.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/HighpassFilter.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/Ensemble.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageFlanger.h"
#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/effects/pitch/TalkBox.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"

namespace Duzar::Ruzave::FM6::HostedEffects
{
namespace
{
// Facts about one effect type that can be asked for without building the effect. The index and the
// id describe the same parameter, so they must change together.
struct Entry
{
    // Index in the effect's own parameter table. 0 is a real index here, as for type 8 with
    // "Cutoff", so only a negative value can stand for no parameter.
    int32_t parameter;
    const char* id;
    // Decides on which thread the effect may be cleared, since the render must not allocate.
    bool clearingAllocates;
};

// Index 0 is "Off"; 1 … 27 follow the global effect list.
const Entry entries[typeCount + 1] = {
    {-1, nullptr, false},   {1, "Depth", false},      {1, "Depth", false},     {1, "Depth", false},
    {0, "Depth", false},    {8, "Mix", false},        {12, "Mix", false},      {7, "Mix", false},
    {0, "Cutoff", false},   {8, "LowMidFreq", false}, {3, "MidFreq", false},   {2, "Depth", false},
    {1, "Depth", false},    {3, "Depth", false},      {1, "Depth", false},     {0, "Drive", false},
    {0, "Vowel", false},    {9, "Pedal", false},      {0, "Drive", false},     {2, "Drive", false},
    {15, "Mix", false},     {3, "Ratio", false},      {0, "Threshold", false}, {1, "Ratio", false},
    {2, "HighGain", false}, {3, "Mix", false},        {5, "Mix", false},       {8, "Mix", false},
};

// Guards each table read. Index 0 is refused as well, so the first entry only keeps the option
// index equal to the array index.
bool known(int32_t type)
{
    return type >= 1 && type <= typeCount;
}
} // namespace

// The effect comes from plain new, so the caller owns it and must delete it. Building allocates,
// which keeps this call off the render thread.
vqDSP* create(int32_t type, vqDSP_Parent* parent, vqStreamInfo* info)
{
    // Case numbers must stay in step with the table: type 5 builds a Delay, and entries[5] names
    // parameter 8, "Mix", of that effect.
    switch (type)
    {
    case 1:
        return new Chorus(parent, info);
    case 2:
        return new MultiChorus(parent, info);
    case 3:
        return new Ensemble(parent, info);
    case 4:
        return new VintageTremolo(parent, info);
    case 5:
        return new Delay(parent, info);
    case 6:
        return new TapeDelay(parent, info, false);
    case 7:
        return new MultiTapDelay(parent, info, true);
    case 8:
        return new HighpassFilter(parent, info);
    case 9:
        return new ParametricEQ(parent, info);
    case 10:
        return new ThreeBandEQ(parent, info);
    case 11:
        return new Phaser(parent, info);
    case 12:
        return new VintagePhaser(parent, info);
    case 13:
        return new Flanger(parent, info);
    case 14:
        return new VintageFlanger(parent, info, false);
    case 15:
        return new AmpSimulator(parent, info);
    case 16:
        return new TalkBox(parent, info);
    case 17:
        return new FuzzWah(parent, info);
    case 18:
        return new TubeDrive(parent, info);
    case 19:
        return new Distortion(parent, info);
    case 20:
        return new Decimator(parent, info);
    case 21:
        return new Compressor(parent, info);
    case 22:
        return new Maximizer(parent, info);
    case 23:
        return new Expander(parent, info);
    case 24:
        return new Enhancer(parent, info);
    case 25:
        return new StereoReverbSimplified(parent, info);
    case 26:
        return new SpringReverb(parent, info);
    case 27:
        return new NonLinearReverb(parent, info);
    // Covers 0 and numbers outside the list, so the caller must be ready for null.
    default:
        return nullptr;
    }
}

int32_t designatedParameter(int32_t type)
{
    // The engine's control tick skips a slot whose parameter is negative, so −1 needs no further
    // handling there.
    return known(type) ? entries[type].parameter : -1;
}

const char* designatedParameterId(int32_t type)
{
    return known(type) ? entries[type].id : nullptr;
}

bool clearingAllocates(int32_t type)
{
    // An unknown type has nothing to clear and answers false. The 27 effect rows hold false too,
    // so at present no type asks for the owner thread.
    return known(type) && entries[type].clearingAllocates;
}
} // namespace Duzar::Ruzave::FM6::HostedEffects
