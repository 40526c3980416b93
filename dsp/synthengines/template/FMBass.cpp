/*
 * Defines the parameters of a bass synthesizer and turns their normalised values into the
 * coefficients, levels and switches the engine keeps. applyRate derives everything that depends on
 * the sample rate, and prepare then replays every parameter through parameterChanged, because many
 * coefficients are built from those rate values. Unison and polyphony depend on each other and are
 * recomputed together. Controller, bend and tempo updates go into plain fields beside the
 * parameters, and each render call first moves the shared LFO on before the base class renders the
 * voices.
 */
#include "dsp/synthengines/template/FMBass.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Duzar::Ruzave
{
float vqParameterTypeWarpedExp::normalisedToValue(float x) const
{
    const float y = 2.0f * x - 1.0f;
    const float w = (y * std::fabs(y) + 1.0f) * 0.5f;
    return min * std::exp(w * logRatio);
}

// The word "Inf" is literal: above the same 0.995, parameterChanged sets the shape envelope's
// coefficient to 0. Change both limits together.
void vqParameterTypeShapeDec::valueToText(char* text, size_t size, float x) const
{
    if (x < 0.005f)
        ParameterText::copy(text, size, "Transient");
    else if (x > 0.995f)
        ParameterText::copy(text, size, "Inf");
    else
        vqParameterTypeExp::valueToText(text, size, x);
}

// Uses the limits of valueToText, so the two words appear without a unit behind them.
void vqParameterTypeShapeDec::unitText(char* text, size_t size, float x) const
{
    if (x < 0.005f || x > 0.995f)
        ParameterText::copy(text, size, "");
    else
        vqParameterTypeExp::unitText(text, size, x);
}

namespace
{
// These types are shared by all instances. The table points at them for display, and
// parameterChanged also converts with some of them, such as time1 and freq20k, so a changed range
// there alters the sound as well as the text.
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat percent200("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOff;
const vqParameterTypeInt bendRange("%d", "", 0, 24);
const vqParameterTypeInt transposeType("%+d", "", -24, 48);
const vqParameterTypedB levelDb("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypeSquared milliseconds("%.0f", "ms", 0.1f, 2000.0f);
const vqParameterTypeExp freq10k("Hz", nullptr, 10.0f, 16000.0f);
const vqParameterTypeExp freq20k("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeExp cutoffType("Hz", nullptr, 20.0f, 40000.0f);
const vqParameterTypeExp time02("s", nullptr, 0.0001f, 0.2f);
const vqParameterTypeExp time1("s", nullptr, 0.001f, 1.0f);
const vqParameterTypeExp kickLengthType("s", nullptr, 0.0005f, 0.05f);
// Serves the display only: the engine's coefficient comes from decayCoefficient, which repeats
// this warp over the same five decades. A new range here needs a matching change there.
const vqParameterTypeWarpedExp decay("s", nullptr, 0.001f, 100.0f);
const vqParameterTypeShapeDec shapeDecay("s", nullptr, 0.001f, 4.0f);
const TarnEnvelopeTime& glideTime = envelopeTimeTypes().seconds100;
const vqParameterTypeString
    lfoRate("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32", -1);
const vqParameterTypePlenumLFOFade lfoFade;
const vqParameterTypeString amShapes("Saw|Sine|Tri", -1);
const vqParameterTypeString destinations("Harm 1|Harm 2", -1);
const vqParameterTypeString filterModels("LP24|LP18|LP12|LP6|HP24|HP12|BP24|BP12", -1);
const vqParameterTypeString noiseColours("Pink|White|Blue|Violet", -1);
const vqParameterTypeString lfoShapes("Sine|Triangle|Square|Ramp Up|Ramp Down", -1);
const vqParameterTypeString triggerModes("Free|Beat-Sync|First Note|Note", -1);
const vqParameterTypeString randomModes("Time|Sync|Beat-Sync|Note", -1);
const vqParameterTypeString glideModes("Off|Legato|On", -1);
const vqParameterTypeString polyphonyOptions("Legato|Retrigger|2|3|4|5|6", -1);
const vqParameterTypeString unisonCounts("2|4|6", -1);

// Rows are looked up by their position in the array, while i is only stored in the row, so both
// must agree. The static_assert after the table checks the number of rows, not their order.
#define ROW(i, id, name, type, def)                                                                          \
    {                                                                                                        \
        id, name, &(type), nullptr, i, 0, def, 0                                                             \
    }
// Defaults are normalised positions, not display values. For a two-sided depth such as FEnv or
// HEnvDepth, 0.5 therefore means no effect, since 2 · 0.5 − 1 = 0.
const vqParameterDescriptor fmBassTable[] = {
    ROW(0, "Harm1", "Freq 1", freq10k, 0.4f),
    ROW(1, "Harm2", "Freq 2", freq10k, 0.15f),
    ROW(2, "HarmSlope", "Freq Slope", percent, 0.45f),
    ROW(3, "HarmKeytrack", "Freq Keytrack", percent, 0.0f),
    ROW(4, "HarmWave", "AM Shape", amShapes, 1.0f),
    ROW(5, "HarmShape", "AM Soft/Hard", percent, 0.0f),
    ROW(6, "HarmShapeEnvDec", "AM S/H Env Dec", shapeDecay, 0.5f),
    ROW(7, "HarmShapeEnvDep", "AM S/H Env Dep", percent, 0.3f),
    ROW(8, "HarmDist", "Distortion", percent, 0.0f),
    ROW(9, "DistAtt", "Dist Attack", time1, 0.0f),
    ROW(10, "DistDec", "Dist Decay", decay, 0.5f),
    ROW(11, "DistSus", "Dist Sustain", percent, 0.0f),
    ROW(12, "HSpikeDist", "Dist Kick-In", onOff, 0.0f),
    ROW(13, "NoiseLev", "Noise Lev", percent, 0.0f),
    ROW(14, "NoiseAtt", "Noise Att", time1, 0.0f),
    ROW(15, "NoiseDec", "Noise Dec", decay, 0.5f),
    ROW(16, "NoiseCol", "Noise Colour", noiseColours, 0.0f),
    ROW(17, "NoiseStereo", "Noise Stereo", onOff, 1.0f),
    ROW(18, "SubLevel", "Sub Vol", percent, 0.0f),
    ROW(19, "FundVol", "Fund Vol", percent, 0.5f),
    ROW(20, "OctVol", "Octave Vol", percent, 0.0f),
    ROW(21, "SpikeOn", "Kick-In On", onOff, 1.0f),
    ROW(22, "HSpikeLen", "Kick-In Length", kickLengthType, 0.5f),
    ROW(23, "HSpikeFreq", "Kick-In Freq", freq20k, 0.5f),
    ROW(24, "HSpikeLev", "Kick-In Level", percent200, 0.5f),
    ROW(25, "HSpikeKeyT", "Kick-In KeyT", percent, 0.0f),
    ROW(26, "FMode", "Filter Mode", filterModels, 0.0f),
    ROW(27, "FCutoff", "Filter Cutoff", cutoffType, 1.0f),
    ROW(28, "FReso", "Filter Reso", percent, 0.0f),
    ROW(29, "FEnv", "Filter Env", biPercent, 0.5f),
    ROW(30, "FKeyT", "Filter KeyT", percent, 0.0f),
    ROW(31, "HarmEnvOn", "FM Env On", onOff, 1.0f),
    ROW(32, "HAtt", "FM Env Att", time1, 0.0f),
    ROW(33, "HDec", "FM Env Dec", decay, 0.4f),
    ROW(34, "HSus", "FM Env Sus", percent, 0.0f),
    ROW(35, "HRel", "FM Env Rel", decay, 0.1f),
    ROW(36, "HEnvDepth", "FM Env Depth", biPercent, 0.5f),
    ROW(37, "HModDest", "Env FM Mod Dest", destinations, 0.0f),
    ROW(38, "AAtt", "Amp Att", time02, 0.0f),
    ROW(39, "ADec", "Amp Dec", decay, 0.6f),
    ROW(40, "ASus", "Amp Sus", percent, 1.0f),
    ROW(41, "ARel", "Amp Rel", decay, 0.1f),
    ROW(42, "FAtt", "Filter Att", time02, 0.0f),
    ROW(43, "FDec", "Filter Dec", decay, 0.4f),
    ROW(44, "FSus", "Filter Sus", percent, 0.0f),
    ROW(45, "FRel", "FIlter Rel", decay, 0.1f),
    ROW(46, "PitchEnvInitLev", "Pitch Env Init-Lev", biPercent, 0.5f),
    ROW(47, "PitchEnvInitTime", "Pitch Env Init-Time", milliseconds, 0.0f),
    ROW(48, "PitchEnvSlope", "Pitch Env Slope", biPercent, 0.5f),
    ROW(49, "PitchEnvSlopeRel", "Pitch Env Slope Rel", biPercent, 0.5f),
    ROW(50, "LFOVibDep", "LFO Vib Depth", percent, 0.25f),
    ROW(51, "LFOHarmDep", "LFO FM Depth", percent, 0.0f),
    ROW(52, "LFOFiltDep", "LFO Filt Depth", percent, 0.0f),
    ROW(53, "LFOSync", "LFO Sync", onOff, 0.0f),
    ROW(54, "LFORate", "LFO Rate", lfoRate, 0.8f),
    ROW(55, "LFOShape", "LFO Shape", lfoShapes, 0.0f),
    ROW(56, "LFOTriggerMode", "LFO Trigger Mode", triggerModes, 1.0f),
    ROW(57, "LFOFade", "LFO Fade", lfoFade, 0.5f),
    ROW(58, "HLFOModDest", "LFO FM Mod Dest", destinations, 0.0f),
    ROW(59, "LFOMW", "LFO MW", onOff, 1.0f),
    ROW(60, "Velo2Amp", "Velo to Amp", percent, 1.0f),
    ROW(61, "Velo2Harm", "Velo to FM", percent, 0.0f),
    ROW(62, "Velo2Filter", "Velo to Filter", percent, 0.0f),
    ROW(63, "Velo2Spike", "Kick-In Velocity", percent, 0.0f),
    ROW(64, "HVeloModDest", "FM Velo Mod Dest", destinations, 1.0f),
    ROW(65, "RandMode", "Rand Mode", randomModes, 0.0f),
    ROW(66, "RandRate", "Rand Rate", lfoRate, 0.5f),
    ROW(67, "RandFade", "Rand Fade", lfoFade, 0.5f),
    ROW(68, "RandSmooth", "Rand Smooth", percent, 0.0f),
    ROW(69, "RandDrift", "Rand Drift", percent, 0.0f),
    ROW(70, "RandFiltDep", "Rand Filt Depth", percent, 0.0f),
    ROW(71, "RandHarmDep", "Rand FM Depth", percent, 0.0f),
    ROW(72, "HRandModDest", "Rand FM Mod Dest", destinations, 0.0f),
    ROW(73, "GlideTime", "Glide Time", glideTime, 0.3f),
    ROW(74, "GlideMode", "Glide Mode", glideModes, 0.5f),
    ROW(75, "BendRangeDown", "PW Range Down", bendRange, 0.5f),
    ROW(76, "BendRangeUp", "PW Range Up", bendRange, 0.5f),
    ROW(77, "Transpose", "Transpose", transposeType, 0.5f),
    ROW(78, "Polyphony", "Polyphony", polyphonyOptions, 1.0f),
    ROW(79, "Unison", "Unison", onOff, 0.0f),
    ROW(80, "UnisonVoices", "Unison Voices", unisonCounts, 0.0f),
    ROW(81, "UnisonDetune", "Unison Detune", percent, 0.25f),
    ROW(82, "UnisonSpread", "Unison Spread", percent, 1.0f),
    ROW(83, "MasterVol", "Master Vol", levelDb, 0.7071f),
    ROW(84, "Reserv1", "Reserv1", percent, 0.0f),
    ROW(85, "Reserv2", "Reserv2", percent, 0.0f),
    ROW(86, "Reserv3", "Reserv3", percent, 0.0f),
    ROW(87, "Reserv4", "Reserv4", percent, 0.0f),
    ROW(88, "Reserv5", "Reserv5", percent, 0.0f),
    ROW(89, "Reserv6", "Reserv6", percent, 0.0f),
    ROW(90, "Reserv7", "Reserv7", percent, 0.0f),
    ROW(91, "Reserv8", "Reserv8", percent, 0.0f),
    ROW(92, "Reserv9", "Reserv9", percent, 0.0f),
    ROW(93, "Reserv10", "Reserv10", percent, 0.0f),
};
#undef ROW
static_assert(std::size(fmBassTable) == FMBass::parameterCount);

// Parameter indices in the owning patch. Up comes before down here, the reverse of this engine's
// own rows 75 and 76.
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;

/** (1 − u)² on u = |2x − 1|. */
float slopeCurve(float x)
{
    // Gives 1 in the middle and 0 at both ends; x = 0.25 and x = 0.75 both give 0.5² = 0.25. The
    // side is lost, so callers record x < 0.5 separately.
    const float u = 1.0f - std::fabs(2.0f * x - 1.0f);
    return u * u;
}
} // namespace

FMBass::FMBass(vqDSP_Parent* parent, vqStreamInfo* info) : TarnGrovoSynth(parent, info, cost)
{
    // The pool holds pointers into the engine's own voice array, so the voices must stay where
    // they are for as long as the pool is used.
    for (size_t i = 0; i < std::size(voices); ++i)
    {
        voices[i].engine = this;
        voices[i].stealLevel = 1.0f;
        voicePool.voices[i] = &voices[i];
    }
    nextNoteId = 0;
    keyPressureQueue->setEnabled(false);
    aftertouchQueue->setEnabled(false);
    std::copy(std::begin(fmBassTable), std::end(fmBassTable), table);
    setParameterTable(table, parameterCount, parameterCount);
    // May be null; the bend range rows test for that before they pass a value on.
    owningPatch = findPatch(parent);
    // The rate values and the free-running LFO are ready before the first prepare, so a note
    // played early neither divides by zero nor copies an LFO without settings.
    applyRate();
    engineLfo.start(&vibratoBlock, true, false, sampleRate, 120.0f, 0.0f);
}

// Although const, this refreshes the type of the two rate rows on each call, because the LFO
// blocks decide how a rate reads. When a block answers null, the row keeps its previous type. An
// index outside the table gives null.
const vqParameterDescriptor* FMBass::getParameterDescriptor(int64_t index) const
{
    if (index < 0 || index >= parameterCount) return nullptr;
    // Each instance retypes its own copy: the shared table would let one engine's sync switch
    // change another's row.
    if (index == pLfoRate)
    {
        if (const vqParameterType* t = vibratoBlock.getParameterType(NoteSyncLfoParams::rateIndex))
            table[index].type = t;
    }
    else if (index == pRandRate)
    {
        if (const vqParameterType* t = randomBlock.getParameterType(TimeSyncLfoParams::rateIndex))
            table[index].type = t;
    }
    return &table[index];
}

// Without stream info, or with a rate or block size that is not positive, 44100 Hz and 512 frames
// stand in, so none of the divisions below meets a zero. Fields computed elsewhere from
// sampleRate, inverseRate or slowUnit are not updated here; prepare does that by replaying the
// parameters.
void FMBass::applyRate()
{
    float rate = 44100.0f;
    if (streamInfo != nullptr && streamInfo->sampleRate > 0.0f) rate = streamInfo->sampleRate;
    if (streamInfo != nullptr)
    {
        beatsPerSample = float(streamInfo->beatsPerSample);
        tempo = float(streamInfo->tempo);
    }
    sampleRate = rate;
    inverseRate = 1.0f / rate;
    slowUnit = 1.0f / (44.1f * rate);
    // The log of a frequency in cycles per sample: adding ln 2 to it means one octave up.
    pitchBase = std::log(523.25116f / rate);
    // 1 − exp(−a) through expm1: the slow coefficients are far below float's resolution near 1.
    slowCoefficient = -std::expm1(-slowUnit);
    // Equals decayCoefficient(0), the fastest decay, whose factor is 10⁵ = 100000.
    fastReleaseCoefficient = -std::expm1(-100000.0f * slowUnit);
    // Keeps the control step near 0.73 ms at any rate: 32 frames at 44100 Hz, 34 at 48000 Hz (34.8
    // cut down), and at least 1.
    controlInterval = std::max(1, int32_t(rate * 32.0f / 44100.0f));
    const int32_t block = streamInfo != nullptr && streamInfo->blockSize > 0 ? streamInfo->blockSize : 512;
    // The smaller step wins, so a ramp from 0 to 1 lasts at least one block. At 44100 Hz with 512
    // frames, 32 / 44100 is smaller and the ramp takes about 1378 frames; with 2048 frames, 1 /
    // 2048 is smaller and it fills the block.
    rampStep = std::min(32.0f / rate, 1.0f / float(block));
}

bool FMBass::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyRate();
    // Must follow applyRate: attack, decay, glide and kick length values all contain the sample
    // rate and would otherwise stay at the old one.
    for (int64_t i = 0; i < parameterCount; ++i)
        parameterChanged(i, getParameter(i));
    modWheel = 0.0f;
    bend = 0.0f;
    // Started again for the new sample rate, and after the loop, so that vibratoBlock already
    // holds the current settings.
    engineLfo.start(&vibratoBlock, true, false, sampleRate, 120.0f, 0.0f);
    // No table row reaches these two settings of the random block, so they are fixed here.
    randomBlock.setParameter(TimeSyncLfoParams::polarityIndex, 0.5f);
    randomBlock.setParameter(TimeSyncLfoParams::decayIndex, 1.0f);
    resetAllControllers();
    return true;
}

// Per-sample coefficient for a decay position, with the same warp as vqParameterTypeWarpedExp. The
// factor falls from 10⁵ at x = 0 through about 316 at 0.5 to 1 at x = 1. At 1, where the display
// range ends at 100 s, a one-pole decay has exp(−100 / 44.1), about a tenth, left after 100 s,
// whatever the sample rate.
float FMBass::decayCoefficient(float x) const
{
    const float y = 2.0f * x - 1.0f;
    return -std::expm1(-std::pow(10.0f, 2.5f * (1.0f - y * std::fabs(y))) * slowUnit);
}

// seconds must be above zero. The callers' types, time1 and time02, start at 0.001 and 0.0001,
// which ensures it.
float FMBass::attackCoefficient(float seconds) const
{
    return onePoleCoefficient(1.0f / (6.25f * seconds) * inverseRate);
}

// Options 0 and 1 (Legato, Retrigger) both mean one note; from 2 on the option index is the note
// count. Unison shares the voices out by whole division with at least one note left: 5 notes with
// 2 unison voices become 2, and 3 with 4 become 1. legatoReturn follows the final count, so it is
// also set when unison has reduced a polyphonic setting to one note.
void FMBass::applyPolyphony(float x)
{
    const int32_t i = polyphonyOptions.normalisedToIndex(x);
    int32_t p = i == 0 ? 1 : i;
    if (unisonOn) p = std::max(1, p / unisonCount);
    polyphony = size_t(p);
    reducePolyphony();
    legato = i == 0;
    legatoReturn = p == 1;
}

// unisonOn is set first because applyPolyphony divides by unisonCount only while it is on.
// Switching off gives the manager a count of 1 but keeps unisonCount for the next time. The cast
// is unchecked: ownedManager must hold exactly this manager type.
void FMBass::applyUnison(float x)
{
    unisonOn = x > 0.5f;
    static_cast<UnisonVoiceManager<12, 6>*>(ownedManager.get())->unisonCount =
        unisonOn ? size_t(unisonCount) : 1;
    applyPolyphony(getParameter(pPolyphony));
}

// Runs for single changes and for the full replay in prepare, so each case must give the same
// result when repeated. Where one parameter alters the meaning of another, the case calls itself
// or an apply method with the other's stored value, which keeps the result independent of the
// order of arrival.
void FMBass::parameterChanged(int64_t index, float x)
{
    switch (index)
    {
    case pFreq1:
        freq1 = x;
        break;
    case pFreq2:
        freq2 = x;
        break;
    // The argument grows exponentially, from 10 per second at 0 through about 141 at 0.5 to 2000
    // at 1.
    case pFreqSlope:
        slopeCoefficient = onePoleCoefficient(10.0f * std::pow(200.0f, x) * inverseRate);
        break;
    case pFreqKeytrack:
        harmKeytrack = x;
        break;
    case pAmShape:
        amShape = amShapes.normalisedToIndex(x);
        break;
    case pAmAmount:
        amAmount = x;
        break;
    // A coefficient of 0 holds the envelope where it is, which is what the display calls "Inf".
    case pShapeEnvDecay:
        shapeEnvDecay = x > 0.995f ? 0.0f : decayCoefficient(x);
        break;
    case pShapeEnvDepth:
        shapeEnvDepth = x;
        break;
    case pDistortion:
        distortion = x;
        break;
    case pDistAttack:
        distAttack = attackCoefficient(time1.normalisedToValue(x));
        break;
    case pDistDecay:
        distDecay = decayCoefficient(x);
        break;
    case pDistSustain:
        distSustain = x;
        break;
    case pDistKickIn:
        distKickIn = x > 0.5f;
        break;
    case pNoiseLevel:
        noiseLevel = x * x;
        break;
    case pNoiseAttack:
        noiseAttack = attackCoefficient(time1.normalisedToValue(x));
        break;
    case pNoiseDecay:
        noiseDecay = decayCoefficient(x);
        break;
    case pNoiseColour:
        noiseColour = noiseColours.normalisedToIndex(x);
        break;
    case pNoiseStereo:
        noiseStereo = x > 0.0f;
        break;
    // The square gives finer control at low levels, and the factor lets the level pass unity: 0.5
    // gives 0.5, 1 gives 2. The fundamental and octave levels use the same law.
    case pSubLevel:
        subLevel = 2.0f * x * x;
        break;
    case pFundLevel:
        fundLevel = 2.0f * x * x;
        break;
    case pOctaveLevel:
        octaveLevel = 2.0f * x * x;
        break;
    case pKickOn:
        kickOn = x > 0.5f;
        break;
    // Stored in samples, so it has to be recomputed when the rate changes: the longest kick, 0.05
    // s, is 2205 samples at 44100 Hz.
    case pKickLength:
        kickLength = kickLengthType.normalisedToValue(x) * sampleRate;
        break;
    case pKickFreq:
        kickFrequency = freq20k.normalisedToValue(x);
        break;
    case pKickLevel:
        kickLevel = x;
        break;
    case pKickKeytrack:
        kickKeytrack = x;
        break;
    case pFilterMode:
        filterMode = filterModels.normalisedToIndex(x);
        break;
    case pCutoff:
        cutoff = x;
        break;
    case pResonance:
        resonance = x;
        break;
    // The fourth power would lose the sign, so the curve works on the distance from the middle and
    // the sign is put back afterwards. Half depth (u = 0.5) gives 3.80045 · 0.5625, about 2.14,
    // and full depth about 7.6.
    case pFilterEnv:
    {
        const float y = 2.0f * x - 1.0f;
        const float u = std::fabs(y);
        const float depth = 3.80045f * (u * u * u * u + u);
        filterEnvDepth = y < 0.0f ? -depth : depth;
        break;
    }
    case pFilterKeytrack:
        filterKeytrack = x;
        break;
    // The switch acts through the depth, which is 0 while the envelope is off. Rereading the
    // stored depth brings the old setting back when it is switched on.
    case pFmEnvOn:
        fmEnvOn = x > 0.5f;
        parameterChanged(pFmEnvDepth, getParameter(pFmEnvDepth));
        break;
    case pFmAttack:
        fmAttack = attackCoefficient(time1.normalisedToValue(x));
        break;
    case pFmDecay:
        fmDecay = decayCoefficient(x);
        break;
    case pFmSustain:
        fmSustain = x * x;
        break;
    case pFmRelease:
        fmRelease = decayCoefficient(x);
        break;
    case pFmEnvDepth:
        fmEnvDepth = fmEnvOn ? 2.0f * x - 1.0f : 0.0f;
        break;
    case pFmEnvDest:
        fmEnvDest = destinations.normalisedToIndex(x);
        break;
    case pAmpAttack:
        ampAttack = attackCoefficient(time02.normalisedToValue(x));
        break;
    case pAmpDecay:
        ampDecay = decayCoefficient(x);
        break;
    case pAmpSustain:
        ampSustain = x * x;
        break;
    case pAmpRelease:
        ampRelease = decayCoefficient(x);
        break;
    case pFilterAttack:
        filterAttack = attackCoefficient(time02.normalisedToValue(x));
        break;
    case pFilterDecay:
        filterDecay = decayCoefficient(x);
        break;
    case pFilterSustain:
        filterSustain = x;
        break;
    case pFilterRelease:
        filterRelease = decayCoefficient(x);
        break;
    case pPitchInitLevel:
        pitchInitLevel = 2.0f * x - 1.0f;
        break;
    case pPitchInitTime:
        pitchInitTime = 5000.0f * x * x + 0.1f;
        break;
    // The value is largest in the middle, 30100, and falls to 100 at both ends, so it never
    // reaches zero; x = 0.25 gives 7600. The direction is kept apart, and exactly 0.5 counts as
    // not falling.
    case pPitchSlope:
        pitchSlope = slopeCurve(x) * 30000.0f + 100.0f;
        pitchSlopeFalling = x < 0.5f;
        break;
    case pPitchSlopeRelease:
        pitchSlopeRelease = slopeCurve(x) * 10000.0f + 20.0f;
        pitchReleaseFalling = x < 0.5f;
        break;
    case pVibratoDepth:
        vibratoDepth = x * x;
        break;
    case pLfoFmDepth:
        lfoFmDepth = x * x;
        break;
    // Nearly linear for small depths and steeper towards the top: 0.5 gives about 1.41, 1 gives 5.
    // The random filter depth uses the same curve.
    case pLfoFilterDepth:
        lfoFilterDepth = 2.5f * (x * x * x * x + x);
        break;
    // The block's own index is the distance from pLfoSync, so these five rows must stay together
    // and in the block's order.
    case pLfoSync:
    case pLfoRate:
    case pLfoShape:
    case pLfoTrigger:
    case pLfoFade:
        vibratoBlock.setParameter(int32_t(index - pLfoSync), x);
        break;
    case pLfoFmDest:
        lfoFmDest = destinations.normalisedToIndex(x);
        break;
    case pLfoWheel:
        lfoWheel = x > 0.5f;
        break;
    case pVeloAmp:
        veloAmp = x;
        break;
    case pVeloFm:
        veloFm = x;
        break;
    case pVeloFilter:
        veloFilter = x;
        break;
    case pVeloKick:
        veloKick = x;
        break;
    case pVeloFmDest:
        veloFmDest = destinations.normalisedToIndex(x);
        break;
    // The rate's type comes from the block and can change with the mode, so the stored rate is
    // handed over again after the mode is set.
    case pRandMode:
        randomBlock.setParameter(TimeSyncLfoParams::modeIndex, x);
        parameterChanged(pRandRate, getParameter(pRandRate));
        break;
    case pRandRate:
        randomBlock.setParameter(TimeSyncLfoParams::rateIndex, x);
        break;
    case pRandFade:
        randomBlock.setParameter(TimeSyncLfoParams::fadeIndex, x);
        break;
    case pRandSmooth:
        randomBlock.setParameter(TimeSyncLfoParams::smoothIndex, x);
        break;
    case pRandDrift:
        randomBlock.setParameter(TimeSyncLfoParams::driftIndex, x);
        break;
    case pRandFilterDepth:
        randFilterDepth = 2.5f * (x * x * x * x + x);
        break;
    case pRandFmDepth:
        randFmDepth = x * x;
        break;
    case pRandFmDest:
        randFmDest = destinations.normalisedToIndex(x);
        break;
    // Applied once per sample, this leaves exp(−3.5), about 3 %, of the distance after the glide
    // time. A time of zero gives 1, a jump straight to the target.
    case pGlideTime:
    {
        const float t = glideTime.normalisedToValue(x);
        glideCoefficient = t <= 0.0f ? 1.0f : -std::expm1(-3.5f / (sampleRate * t));
        break;
    }
    case pGlideMode:
        glideMode = glideModes.normalisedToIndex(x);
        break;
    // The range is kept by the patch, not here; bend events bring their ranges with them in
    // pitchBend. The replay in prepare also writes both ranges to the patch again.
    case pBendDown:
        if (owningPatch != nullptr) owningPatch->setParameter(patchBendRangeDown, x);
        break;
    case pBendUp:
        if (owningPatch != nullptr) owningPatch->setParameter(patchBendRangeUp, x);
        break;
    case pTranspose:
        transpose = transposeType.normalisedToIndex(x);
        break;
    case pPolyphony:
        applyPolyphony(x);
        break;
    case pUnison:
        applyUnison(x);
        break;
    // Options 0, 1 and 2 mean 2, 4 and 6 voices, with the gain reduced by 0.6 for each step.
    // applyUnison then passes the new count to the manager and works out the polyphony again, even
    // when unison is off.
    case pUnisonVoices:
    {
        const int32_t i = unisonCounts.normalisedToIndex(x);
        static constexpr float gains[3] = {1.0f, 0.6f, 0.36f};
        unisonCount = 2 * i + 2;
        unisonGain = gains[std::clamp(i, 0, 2)];
        applyUnison(getParameter(pUnison));
        break;
    }
    case pUnisonDetune:
        unisonDetune = x;
        break;
    case pUnisonSpread:
        unisonSpread = x;
        break;
    // 0.5 gives unity, the default 0.7071 about 2, and full travel 4.
    case pMasterVolume:
        masterVolume = 4.0f * x * x;
        break;
    default:
        // The reserved rows are stored and announced only.
        break;
    }
}

// Controller 1 is the modulation wheel and 11 is expression. Expression is squared: a value of 64
// gives about 0.25, not 0.5. Other controllers are ignored here.
void FMBass::controlChange(const TarnMIDICC& cc)
{
    const float v = float(cc.value) / 127.0f;
    if (cc.controller == 1)
        modWheel = v;
    else if (cc.controller == 11)
        expression = v * v;
}

// Expression rests at 1, the value controller 11 gives at 127, while the wheel and the bend rest
// at 0.
void FMBass::resetAllControllers()
{
    modWheel = 0.0f;
    bend = 0.0f;
    bendSemitones = 0.0f;
    expression = 1.0f;
}

void FMBass::pitchBend(const TarnPitch& p)
{
    // The engine's pitch takes no fine offset from the event.
    const auto pitch = decodePitchEvent(p.bend, p.bendUpRange, p.bendDownRange, 0.0f);
    // An event that does not decode leaves the previous bend in force.
    if (!pitch) return;
    bend = pitch->bend;
    bendCopy = pitch->bend;
    bendSemitones = pitch->bendSemitones;
}

// Takes over the tempo alone, without the cost of applyRate's coefficients. Without stream info
// the last known tempo stays.
void FMBass::updateTempo()
{
    if (streamInfo == nullptr) return;
    beatsPerSample = float(streamInfo->beatsPerSample);
    tempo = float(streamInfo->tempo);
}

// The LFO is stepped whether or not a voice is sounding, so its phase runs on between notes. Its
// step count follows frames alone, so a block rendered in several pieces moves it just as far as
// one rendered whole.
bool FMBass::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
{
    // The free-running LFO the voices copy in Free mode keeps its own time, one step per frame.
    for (int64_t i = 0; i < frames; ++i)
        engineLfo.process(tempo);
    return TarnGrovoSynth::renderVoices(inputs, outputs, frames, offset);
}
} // namespace Duzar::Ruzave
