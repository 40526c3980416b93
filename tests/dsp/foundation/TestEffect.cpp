/*
 * Supplies a small effect for tests of the effect base. A constant table pairs each parameter with
 * a type object, and the constructor hands that table to the base together with the visible and
 * total counts. The destructor reports to an optional log.
 */
#include "TestEffect.h"

#include "dsp/foundation/SharedParameterTypes.h"

using namespace Duzar::Ruzave;

namespace DspFoundationTest
{
namespace
{
const vqParameterTypeFloat bipolar("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp frequencyType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeSec timeType(0.0f, 10.0f);
const vqParameterTypeNote noteType(nullptr, 0, 128);
const vqParameterTypeString modeType("Off|Low|High", -1);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeInt countType("%d", nullptr, 0, 100, 10);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// Row order must match the Index enum, and the last three rows are the hidden parameters. Defaults
// are normalised: note 60 on a range of 128 is 60 / 128 = 0.46875.
const vqParameterDescriptor descriptors[] = {
    {"LowSens", "Low Sens", &bipolar, "Sensitivity of the low band", 0, 1, 0.5f, 0},
    {"Freq", "Frequency", &frequencyType, nullptr, 1, 1, 0.25f, 0},
    {"Level", "Level", &levelType, nullptr, 2, 2, 0.8f, 0},
    {"Time", "Time", &timeType, nullptr, 3, 2, 0.3f, 0},
    {"Note", "Note", &noteType, nullptr, 4, 3, 60.0f / 128.0f, 3},
    {"Mode", "Mode", &modeType, nullptr, 5, 3, 0.0f, 2},
    {"Pan", "Pan", &panType, nullptr, 6, 4, 0.5f, 0},
    {"Active", "Active", &onOffType, nullptr, 7, vqParameterDescriptor::groupButton, 1.0f, 0},
    {"Voices", "Voices", &countType, nullptr, 8, 5, 0.1f, 0},
    {"Punch", "Punch", &percentType, nullptr, 9, 6, 0.2f, 0},
    {"Adapt", "Adapt", &onOffType, nullptr, 10, 6, 0.0f, 0},
    {"AdaptRate", "Adapt Rate", &sharedParameterTypes().lfoRate, nullptr, 11, 6, 0.7f, 0},
};
} // namespace

const vqParameterDescriptor* TestEffect::table()
{
    return descriptors;
}

TestEffect::TestEffect(vqDSP_Parent* parent, vqStreamInfo* info, TestSupport::Dsp::ObserverLog* observerLog)
    : TarnEffect(parent, info), log(observerLog)
{
    // The counts must agree with the rows of the table, which has static storage and so outlives
    // the effects pointing to it.
    setParameterTable(descriptors, visibleParameters, totalParameters);
}

TestEffect::~TestEffect()
{
    // Runs before the base destructor; a log that was passed in must outlive the effect.
    if (log != nullptr) log->sourceDestroyed = true;
}
} // namespace DspFoundationTest
