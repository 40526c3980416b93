/*
 * Turns a stereo signal into a pitched, animated reverb with a built-in delay, modulation that can
 * follow the tempo, and a compressor. Parameter changes reach setParameter as values from 0 to 1
 * and are stored mostly as targets; each process call works out the modulated targets, ramps
 * towards them and runs pitch shifters, reverb core, tone filters, pre-delay, animation, mix and
 * compression in that order. The delay is a single unit that delayRouting inserts at one of five
 * points on this path. prepare has to run before process, because it allocates the working buffers
 * and replays the stored parameter values at the new sample rate.
 */
#include "dsp/effects/reverbs/AnimatedReverb.h"

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
using AR = AnimatedReverb;

const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
// The position of a name in a list is the number the code works with, so names can't be moved or
// inserted on their own. listB goes with intervals, listC with spaceRows, listE with noteEighths,
// listG with modeShapes, listH with cycleBeats and listI with colourRows. listF, listJ, listK and
// listL are compared with literal numbers further down.
const vqParameterTypeString listA("Default|Notes|Bass|Perc|Chords|Textures", -1);
const vqParameterTypeString
    listB("Oct High|Oct Low|Minor|Minor Low|Major|Major Low|Fifth|Fifth Low|Detune|Detune High|Detune Low",
          -1);
const vqParameterTypeString listC("Dense|Gritty|Loose|Roomy|Boxy|Cramped|Tiny|Nano", -1);
const vqParameterTypeString listD("1|2|3|4|5|6|7|All|All (inv)", -1);
const vqParameterTypeString listE("32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4", -1);
const vqParameterTypeString listF("Dry|Pitched|Reverb|Reverb Ani.|Mix", -1);
const vqParameterTypeString
    listG("Rect 1|Rect 2|Saw 1|Saw 2|Exp 1|Exp 2|Tri 1|Tri 2|Sine 1|Sine 2|Pump 1|Pump 2|"
          "Pump 3|Pump 4|Pump 5|Pump 6|Trance 1|Trance 2|Trance 3|Trance 4",
          -1);
const vqParameterTypeString
    listH("4 Bars|3 Bars|2 Bars|1.5 Bars|Bar|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|"
          "1/8T|1/16|1/32D|1/16T|1/32",
          -1);
const vqParameterTypeString listI("Higher|High|Low|Lower", -1);
const vqParameterTypeString listJ("Pitch Depth|Mod Rate|Mod Depth|Ani. Depth|Ani. Balance|Ani. Rate", -1);
const vqParameterTypeString listK("LFO (Free)|LFO (Sync)|LFO (Trig)|Env (Trig)", -1);
const vqParameterTypeString listL("Mix|Sidechain|Reverb", -1);
// The numeric ranges from here on are repeated as formulas in setParameter and evaluateTargets. A
// range changed here alone would describe a value other than the one heard: 20 to 6000 Hz here is
// 20 · 300^x there.
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeFloat shelfType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp highPassType("Hz", "%.0f", 20.0f, 6000.0f);
const vqParameterTypeExp lowPassType("Hz", "%.0f", 200.0f, 20000.0f);
const vqParameterTypeExp modRateType("Hz", "%.1f", 0.1f, 10.0f);
const vqParameterTypeExp delayMsType("ms", "%.1f", 1.0f, 4000.0f);
const vqParameterTypeExp aniRateType("Hz", "%.1f", 0.1f, 20.0f);
const vqParameterTypeExp lfoRateType("Hz", "%.1f", 0.1f, 2.0f);
const AR::vqParameterTypeCompAttack compAttackType;
const AR::vqParameterTypeCompRelease compReleaseType;
const vqParameterTypedB outputType("%+.1f", "dB", -100.0f, 12.0f);

#define AR_ROW(i, id, name, type, def)                                                                       \
    {                                                                                                        \
        id, name, &type, nullptr, i, 0, def, 0                                                               \
    }
// Rows stand in the order of the parameter indices. The constructor picks rows by index for the
// three tempo-dependent descriptors, and prepare replays the values from index 0 upwards.
const vqParameterDescriptor table[AR::parameterCount] = {
    AR_ROW(0, "PitchOn", "Pitch On", onOffType, 1.0f),
    AR_ROW(1, "PitchAlgo", "Pitch Algorithm", listA, 0.0f),
    AR_ROW(2, "PitchMode", "Pitch Mode", listB, 0.0f),
    AR_ROW(3, "PitchDepth", "Pitch Depth", percentType, 0.15f),
    AR_ROW(4, "SpaceMode", "Space Mode", listC, 0.0f),
    AR_ROW(5, "SpaceDamp", "Space Damp", biPercentType, 0.5f),
    AR_ROW(6, "SpaceTime", "Space Time", percentType, 0.6f),
    AR_ROW(7, "SpacePreDel", "Space Pre-Del", preDelayType, 0.0f),
    AR_ROW(8, "Low", "EQ Low", shelfType, 0.5f),
    AR_ROW(9, "High", "EQ High", shelfType, 0.5f),
    AR_ROW(10, "HP", "High Pass", highPassType, 0.0f),
    AR_ROW(11, "LP", "Low Pass", lowPassType, 1.0f),
    AR_ROW(12, "RevModOn", "Mod On", onOffType, 1.0f),
    AR_ROW(13, "RevModRate", "Mod Rate", modRateType, 0.5f),
    AR_ROW(14, "RevModDepth", "Mod Depth", percentType, 0.0f),
    AR_ROW(15, "RevModStages", "Mod Stages", listD, 0.9f),
    AR_ROW(16, "DelayOn", "Delay On", onOffType, 1.0f),
    AR_ROW(17, "DelayTime", "Delay Time", delayMsType, 0.4f),
    AR_ROW(18, "DelayFdbk", "Delay Fdbk", percentType, 0.5f),
    AR_ROW(19, "DelayMix", "Delay Mix", percentType, 0.25f),
    AR_ROW(20, "DelaySync", "Delay Sync", onOffType, 0.0f),
    AR_ROW(21, "DelayRouting", "Delay Input", listF, 0.5f),
    AR_ROW(22, "DelayCross", "Delay Cross", onOffType, 0.0f),
    AR_ROW(23, "AniOn", "Animation On", onOffType, 1.0f),
    AR_ROW(24, "AniMode", "Animation Mode", listG, 0.4f),
    AR_ROW(25, "AniInv", "Animation Inv", onOffType, 0.0f),
    AR_ROW(26, "AniRate", "Animation Rate", aniRateType, 1.0f),
    AR_ROW(27, "AniSync", "Animation Sync", onOffType, 0.0f),
    AR_ROW(28, "AniDepth", "Animation Depth", percentType, 0.6f),
    AR_ROW(29, "AniColour", "Animation Color", listI, 0.0f),
    AR_ROW(30, "AniBalance", "Animation Balance", biPercentType, 0.5f),
    AR_ROW(31, "AniSmooth", "Animation Smooth", percentType, 0.5f),
    AR_ROW(32, "LFOOn", "LFO On", onOffType, 1.0f),
    AR_ROW(33, "LFOTarget", "LFO Target 1", listJ, 1.0f),
    AR_ROW(34, "LFOTarget2", "LFO Target 2", listJ, 0.0f),
    AR_ROW(35, "LFODepth", "LFO Depth 1", percentType, 0.8f),
    AR_ROW(36, "LFODepth2", "LFO Depth 2", percentType, 0.0f),
    AR_ROW(37, "LFOInv", "LFO Inv 1", onOffType, 1.0f),
    AR_ROW(38, "LFOInv2", "LFO Inv 2", onOffType, 0.0f),
    AR_ROW(39, "LFORate", "LFO Rate", lfoRateType, 0.11f),
    AR_ROW(40, "LFOSync", "LFO Notes", onOffType, 0.0f),
    AR_ROW(41, "LFOMode", "LFO Trigger", listK, 1.0f),
    AR_ROW(42, "LFOTriggerThresh", "LFO Thresh", percentType, 0.5f),
    AR_ROW(43, "CompOn", "Comp On", onOffType, 1.0f),
    AR_ROW(44, "CompAttack", "Comp Attack", compAttackType, 0.3f),
    AR_ROW(45, "CompRelease", "Comp Release", compReleaseType, 0.5f),
    AR_ROW(46, "CompDepth", "Comp Depth", percentType, 0.6f),
    AR_ROW(47, "CompRouting", "Comp Routing", listL, 0.0f),
    AR_ROW(48, "Mix", "Mix", percentType, 0.4f),
    AR_ROW(49, "Width", "Width", percentType, 1.0f),
    AR_ROW(50, "Output", "Output", outputType, 0.5f),
};
#undef AR_ROW

// Cycle lengths in quarter-note beats, in the order of listH: "4 Bars" is 16, "1/4" is 1 and
// "1/32" is 0.125. The LFO and the animation share this table.
constexpr float cycleBeats[20] = {16,     12,          8,           6,       4,           3,           2.5f,
                                  2,      1.5f,        4.0f / 3.0f, 1,       0.75f,       2.0f / 3.0f, 0.5f,
                                  0.375f, 1.0f / 3.0f, 0.25f,       0.1875f, 1.0f / 6.0f, 0.125f};
// Note lengths in eighth notes, in the order of listE, so "8" is 1 and "4/4" is 8.
// updateDelayTarget halves them to get beats.
constexpr float noteEighths[20] = {0.25f,       1.0f / 3.0f, 0.375f, 0.5f,        2.0f / 3.0f, 0.75f, 1,
                                   4.0f / 3.0f, 1.5f,        2,      8.0f / 3.0f, 3,           4,     5,
                                   6,           7,           8,      10,          12,          16};
// Semitones for shifter A and shifter B in pitch modes 0 to 7. The three detune modes after them
// have no row, so pitchMapping must branch before it indexes this table.
constexpr int intervals[8][2] = {{12, 24}, {-12, -24}, {3, 15}, {-9, 3}, {4, 16}, {-8, 4}, {7, 19}, {-5, 7}};
// Shape numbers for shapeValue: the first column drives the plain reverb, the second the coloured
// one, and Animation Inv swaps them. Even numbers are curves, odd ones the same curves upside
// down, so {0, 1} alternates between the two sounds.
constexpr int modeShapes[20][2] = {{0, 1}, {12, 13}, {4, 5},  {14, 15}, {8, 9},   {8, 5}, {6, 7},
                                   {6, 9}, {10, 11}, {10, 9}, {3, 2},   {4, 2},   {8, 2}, {14, 2},
                                   {0, 2}, {12, 2},  {8, 16}, {12, 16}, {10, 16}, {4, 16}};

// One reverb character. The first four fields go straight to the core, while timeScale is used by
// applySpace to stretch the time setting.
struct SpaceRow
{
    float density, roomSize, ambience, timeLow, timeScale;
};
constexpr SpaceRow spaceRows[8] = {{1, 0.9f, 1, 0.5f, 0.2f},         {0.35f, 0.85f, 1, 0.5f, 0.2f},
                                   {0, 0.8f, 1, 0.5f, 0.2f},         {0.4f, 0.42f, 0.45f, 0.5f, 0.4f},
                                   {0.5f, 0.25f, 0.5f, 0.47f, 0.7f}, {0.65f, 0.2f, 0.35f, 0.5f, 0.7f},
                                   {1, 0.08f, 0, 0.54f, 0.85f},      {0.1f, 0.08f, 0, 0.54f, 0.85f}};

// One filter setting for the coloured path: frequencies in Hz, shelfDb and outputDb in decibels.
// designColour converts the decibels to gains and limits the frequencies to the sample rate.
struct ColourRow
{
    float highPass, highPassQ, lowPass, lowPassQ, shelf, slope, shelfDb, outputDb;
};
constexpr ColourRow colourRows[4] = {{1000, 0.4f, 11000, 0.3f, 1600, 0.7f, 9, 0},
                                     {800, 0.4f, 20000, 0.3f, 600, 1.2f, 9, -12},
                                     {200, 0.4f, 20000, 0.3f, 3000, 2, -9, 0},
                                     {300, 0.4f, 3000, 0.3f, 1500, 0.7f, -6, 3}};

// A breakpoint of an animation curve. Phases must rise from 0 to 1 within a curve, as shapeValue
// searches them in order and joins neighbours with straight lines.
struct Point
{
    float phase, value;
};
// A jump is written as two points 0.0001 of a cycle apart, here 0.4999 and 0.5, because two points
// at the same phase would leave no span to interpolate over.
constexpr Point curve0[] = {{0, 1}, {0.4999f, 1}, {0.5f, 0}, {0.9999f, 0}, {1, 1}};
constexpr Point curve1[] = {
    {0, 1},          {0.0625f, 0.125f}, {0.125f, 0},   {0.1875f, 0.03f}, {0.25f, 0.07f}, {0.3125f, 0.12f},
    {0.375f, 0.18f}, {0.4375f, 0.25f},  {0.5f, 0.34f}, {0.5625f, 0.5f},  {0.625f, 0.8f}, {0.6875f, 0.95f},
    {0.75f, 0.98f},  {0.8125f, 0.99f},  {0.875f, 1},   {0.9375f, 1},     {1, 1}};
constexpr Point curve2[] = {{0, 1}, {0.9999f, 0}, {1, 1}};
constexpr Point curve3[] = {{0, 1}, {0.5f, 0}, {1, 1}};
constexpr Point curve4[] = {{0, 1},        {0.05f, 0.76f}, {0.1f, 0.63f},  {0.2f, 0.51f}, {0.3f, 0.4f},
                            {0.4f, 0.31f}, {0.5f, 0.23f},  {0.6f, 0.165f}, {0.7f, 0.11f}, {0.8f, 0.07f},
                            {0.9f, 0.03f}, {0.9999f, 0},   {1, 1}};
// A raised cosine sampled every twentieth of a cycle with its peak at phase 0.1, which is why it
// starts at 0.904508 and not at 1.
constexpr Point curve5[] = {{0, 0.904508f},    {0.05f, 0.975528f}, {0.1f, 1},         {0.15f, 0.975528f},
                            {0.2f, 0.904508f}, {0.25f, 0.793893f}, {0.3f, 0.654508f}, {0.35f, 0.5f},
                            {0.4f, 0.345491f}, {0.45f, 0.206107f}, {0.5f, 0.095491f}, {0.55f, 0.024472f},
                            {0.6f, 0},         {0.65f, 0.024472f}, {0.7f, 0.095491f}, {0.75f, 0.206107f},
                            {0.8f, 0.345491f}, {0.85f, 0.5f},      {0.9f, 0.654508f}, {0.95f, 0.793893f},
                            {1, 0.904508f}};
constexpr Point curve6[] = {{0, 1}, {0.2499f, 1}, {0.25f, 0}, {0.9999f, 0}, {1, 1}};
constexpr Point curve7[] = {{0, 1}, {0.5f, 0}, {0.9999f, 0}, {1, 1}};
constexpr Point curve8[] = {{0, 1},       {0.1245f, 1}, {0.1255f, 0}, {0.2495f, 0}, {0.2505f, 1},
                            {0.3745f, 1}, {0.3755f, 0}, {0.4995f, 0}, {0.5005f, 1}, {1, 1}};
// Carries the point count along, since the curves differ in length. A wrong count makes shapeValue
// stop early or read past the end.
struct Curve
{
    const Point* points;
    int count;
};
// Indexed by shape / 2, so nine curves give the shapes 0 to 17 that shapeValue clamps to.
constexpr Curve curves[9] = {{curve0, 5},  {curve1, 17}, {curve2, 3}, {curve3, 3}, {curve4, 13},
                             {curve5, 21}, {curve6, 5},  {curve7, 4}, {curve8, 10}};
} // namespace

AnimatedReverb::vqParameterTypeCompAttack::vqParameterTypeCompAttack()
    : vqParameterTypeFloat("%.2f", "ms", 0.0f, 0.8f)
{
}

// The exponent makes equal knob steps equal ratios: x = 0 gives 0.01 ms and x = 1 about 20 ms. The
// leading 1000 turns seconds into milliseconds.
float AnimatedReverb::vqParameterTypeCompAttack::normalisedToValue(float x) const
{
    return 1000.0f * 1e-5f * std::exp(0.82525f * 9.2103405f * x);
}

AnimatedReverb::vqParameterTypeCompRelease::vqParameterTypeCompRelease()
    : vqParameterTypeFloat("%.0f", "ms", 0.4f, 0.8f)
{
}

// Same exponential idea as the attack, running from about 100 ms at x = 0 to about 2500 ms at x =
// 1.
float AnimatedReverb::vqParameterTypeCompRelease::normalisedToValue(float x) const
{
    return 1000.0f * 0.01f * std::exp((0.46580002f * x + 0.3335f) * 6.9077554f);
}

const vqParameterDescriptor* AnimatedReverb::parameterTable()
{
    return table;
}

// Reads an animation shape at a phase by finding the segment around it and interpolating. Shape 4
// at phase 0.25 lies on the falling line from 1 to 0 and gives about 0.75; shape 5 uses the same
// curve and gives about 0.25.
float AnimatedReverb::shapeValue(int32_t shape, float phase)
{
    shape = std::clamp(shape, 0, 17);
    const bool odd = (shape & 1) != 0;
    // Written as a negated comparison so that a NaN phase also ends here and can't reach the
    // search below.
    if (!(phase < 1.0f)) return odd ? 0.0f : 1.0f;
    if (phase < 0.0f) phase = 0.0f;
    const Curve& c = curves[shape / 2];
    int k = 0;
    // Stops one segment before the end, so points[k + 1] stays inside the array for the last
    // segment too.
    while (k + 1 < c.count - 1 && c.points[k + 1].phase <= phase)
        ++k;
    const Point a = c.points[k], b = c.points[k + 1];
    const float span = b.phase - a.phase;
    const float t = span > 0.0f ? (phase - a.phase) / span : 0.0f;
    const float v = a.value + (b.value - a.value) * t;
    return odd ? 1.0f - v : v;
}

// Folds the phase into a triangle from -1 to 1 and bends both halves with parabolas, a cheap
// near-sine without a trigonometric call. Phase 0 gives -1, 0.125 gives -0.75, 0.25 gives 0 and
// 0.5 gives 1, so a restarted LFO begins at its lowest point.
float AnimatedReverb::lfoShape(float phase)
{
    float t = phase < 0.5f ? 2.0f * phase : 1.0f - 2.0f * (phase - 0.5f);
    t = 2.0f * (t - 0.5f);
    return t > 0.0f ? 1.0f - (1.0f - t) * (1.0f - t) : (t + 1.0f) * (t + 1.0f) - 1.0f;
}

AnimatedReverb::AnimatedReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), delayTimeDescriptor(table[delayTime], &delayMsType, &listE),
      aniRateDescriptor(table[aniRateParameter], &aniRateType, &listH),
      lfoRateDescriptor(table[lfoRate], &lfoRateType, &listH)
{
    for (SmoothedBiquad* f : {&pitchLowPassA, &pitchLowPassB, &lowShelf, &highShelf, &highPassOld,
                              &highPassNew, &colourHighPass, &colourLowPass, &colourShelf})
        f->setSampleRate(0.0f);
    spaceTime = 0.5f;
    compDepthValue = 0.5f;
    // Shifts sent to the shifters lie between 0 and 1, so -1 differs from each of them and the
    // first sendShift gets through.
    lastShiftA = lastShiftB = -1.0f;
    setParameterTable(table, parameterCount, parameterCount);
    // Two shifters because a pitch mode needs two voices at once, either two intervals or a
    // detuned pair.
    pitchShifterA = std::make_unique<PitchShifter>(parentSide, info);
    pitchShifterB = std::make_unique<PitchShifter>(parentSide, info);
    compressor = std::make_unique<Compressor>(parentSide, info);
}

AnimatedReverb::~AnimatedReverb() = default;

const vqParameterDescriptor* AnimatedReverb::getParameterDescriptor(int64_t index) const
{
    // Per instance: one module's Sync never shows in another's descriptors.
    if (index == delayTime) return delayTimeDescriptor.get();
    if (index == aniRateParameter) return aniRateDescriptor.get();
    if (index == lfoRate) return lfoRateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

// Derives the tempo values used by the delay, the LFO and the animation. It needs the current
// sample rate, so prepare calls it after the base class has been prepared.
void AnimatedReverb::takeTempo(const vqStreamInfo* info)
{
    // Only a finite tempo above 0 counts; otherwise the last good values stay.
    if (info == nullptr) return;
    const float sr = rateOrDefault(sampleRate);
    const double t = info->tempo;
    if (!std::isfinite(t) || t <= 0.0) return;
    // Beats per sample: 120 BPM at 48 kHz gives 120 / 2880000, or 24000 samples per beat once
    // inverted.
    const double bps = t / (double(sr) * 60.0);
    if (!std::isfinite(bps) || bps <= 0.0) return;
    beatsPerSample = float(bps);
    samplesPerBeat = float(1.0 / bps);
    tempo = float(t);
}

// Works out the delay length in samples and leaves it in delayTarget. delayStep picks it up at its
// next crossfade, so the read position doesn't jump.
void AnimatedReverb::updateDelayTarget()
{
    const float sr = rateOrDefault(sampleRate);
    // delayBeats counts eighth notes, hence the factor 0.5: a 3/4 delay at 120 BPM and 48 kHz is 6
    // · 0.5 · 24000 = 72000 samples.
    double t = delaySync ? double(int64_t(double(delayBeats) * 0.5 * double(samplesPerBeat)))
                         : double(int64_t(double(delayMs) * 0.001 * double(sr)));
    if (!std::isfinite(t) || t < 0.0) t = 0.0;
    int64_t n = int64_t(std::min(t, 9.0e15));
    const int64_t limit = std::max<int64_t>(maxDelaySamples, int64_t(4.1f * sr));
    // A synced delay too long for the line is halved until it fits, which keeps it on a musical
    // division where clipping would not. At 60 BPM and 48 kHz, 8/4 asks for 384000 samples against
    // a limit of about 196800 and becomes 192000.
    while (n > limit)
        n /= 2;
    delayTarget = n;
}

// Turns the depth into a drive before the compressor and its inverse after it, which acts like
// lowering the threshold by up to 60 dB. Depth 0.6 gives -36 dB, a drive of about 63 and a
// compGain of about 0.016.
void AnimatedReverb::updateCompressorValues()
{
    const float d = -60.0f * compDepthValue;
    compGain = std::pow(10.0f, d / 20.0f);
    compDrive = 1.0f / compGain;
    // Makeup starts once the drive exceeds 8 dB, or 12 dB with the sidechain; below that the
    // target stays 1.
    const float z = d + (compRouting == 1 ? 12.0f : 8.0f);
    if (z < 0.0f)
    {
        const float a = std::pow(10.0f, z / 20.0f);
        // Equals 1 at z = 0, so makeup sets in without a step, then grows with depth. For depth
        // 0.6 without the sidechain, z is -28 dB, a about 0.04 and m about 12.8.
        const float m = 1.0f / (1.0f - (1.0f - a) * (1.0f - a));
        // The sidechain path multiplies the wet signal by this value right before its limiter, so
        // the factor is capped there.
        compMakeup.target = compRouting == 1 ? std::min(12.0f, m) : m;
    }
    else
        compMakeup.target = 1.0f;
}

void AnimatedReverb::applySpace()
{
    const SpaceRow& row = spaceRows[std::clamp(spaceMode, 0, 7)];
    // Lengthens mid settings by the room's timeScale while leaving both ends alone: 0 stays 0 and
    // 1 stays 1. With spaceTime 0.6 and timeScale 0.2 the result is 0.6 + 0.4 · 0.2 = 0.68. The
    // min term fades the stretch out below a quarter.
    coreTime = spaceTime + (1.0f - spaceTime) * std::min(1.0f, 4.0f * spaceTime) * row.timeScale;
    core.setTime(coreTime);
}

// Accepts a value from 0 to 1, treats NaN and infinities as 0, and converts it to what the audio
// code needs. Most gains are only set as targets here, and process ramps to them. On/off switches
// are kept as factors of 0 or 1 that multiply a depth, so each switch has to reapply the depths it
// governs.
void AnimatedReverb::setParameter(int64_t index, float x)
{
    if (!isParameterIndex(index)) return;
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    vqDSP::setParameter(index, x);
    const float sr = rateOrDefault(sampleRate);
    const bool on = x > 0.5f;
    bool notify = true;
    switch (index)
    {
    case pitchOnParameter:
        pitchOn = on ? 1.0f : 0.0f;
        reapply(pitchDepthParameter);
        break;
    case pitchAlgo:
    {
        const int32_t a = listA.normalisedToIndex(x);
        for (PitchShifter* p : {pitchShifterA.get(), pitchShifterB.get()})
        {
            if (a > 0)
            {
                p->handleCommand(fourCharCode("nrvb"), 0, nullptr);
                // Maps the named algorithms 1 to 5 onto 0, 0.25, 0.5, 0.75 and 1. This is sent
                // after the command, and index 0 sends just the other command.
                p->setParameter(1, float(a - 1) * 0.25f);
            }
            else
                p->handleCommand(fourCharCode("revb"), 0, nullptr);
        }
        notify = a > 0;
        break;
    }
    case pitchModeParameter:
        pitchMode = listB.normalisedToIndex(x);
        break;
    case pitchDepthParameter:
        pitchDepth = pitchOn * x;
        break;
    case spaceModeParameter:
    {
        spaceMode = listC.normalisedToIndex(x);
        const SpaceRow& row = spaceRows[spaceMode];
        core.setDensity(row.density);
        core.setRoomSize(row.roomSize);
        core.setAmbience(row.ambience);
        core.setTimeLow(row.timeLow);
        core.setFreqHigh(0.4f);
        core.setFreqLow(0.75f);
        // timeScale belongs to the chosen row, so the core's time must be worked out again
        // whenever the mode changes.
        applySpace();
        break;
    }
    case spaceDamp:
        // Inverted: more damping means a shorter time for the highs.
        core.setTimeHigh(1.0f - x);
        break;
    case spaceTimeParameter:
        spaceTime = x;
        applySpace();
        break;
    case spacePreDelay:
        // Squared for finer control of short times. At 48 kHz full scale is 12000 samples, which
        // fits the line prepare allocates with one cell to spare.
        preDelayTarget = int64_t(250.0f * x * x * 0.001f * sr);
        break;
    case eqLow:
        lowShelfGain.target = std::pow(10.0f, (-12.0f + 24.0f * x) / 20.0f);
        break;
    case eqHigh:
        highShelfGain.target = std::pow(10.0f, (-12.0f + 24.0f * x) / 20.0f);
        break;
    case highPassParameter:
        // Has no ramp. process notices that this differs from the designed frequency and
        // crossfades to a second filter.
        highPassFrequency = 20.0f * std::pow(300.0f, x);
        break;
    case lowPassParameter:
        lowPassFrequency.target = 200.0f * std::pow(100.0f, x);
        break;
    case modOnParameter:
        modOn = on ? 1.0f : 0.0f;
        reapply(modDepthParameter);
        break;
    case modRateParameter:
        modRate = x;
        break;
    case modDepthParameter:
        modDepth = modOn * x;
        break;
    case modStages:
        core.setModulationMode(listD.normalisedToIndex(x));
        break;
    case delayOnParameter:
        delayOn = on ? 1.0f : 0.0f;
        reapply(delayMix);
        break;
    case delayTime:
        // The same knob feeds both the free time and the note length, so switching sync needs no
        // second stored setting.
        delayMs = std::pow(4000.0f, x);
        delayBeats = noteEighths[listE.normalisedToIndex(x)];
        updateDelayTarget();
        break;
    case delayFeedbackParameter:
        // Runs from 0.001 to 1, so at full feedback the repeats no longer lose level.
        delayFeedback.target = 0.999f * x + 0.001f;
        break;
    case delayMix:
    {
        // Both sides are at full level in the middle: u = 0.25 gives dry 1 and wet 0.5, u = 0.75
        // gives dry 0.5 and wet 1. Switched off, u is 0 and the signal passes unchanged.
        const float u = delayOn * x;
        delayDry.target = u < 0.5f ? 1.0f : 2.0f * (1.0f - u);
        delayWet.target = u < 0.5f ? 2.0f * u : 1.0f;
        break;
    }
    case delaySyncParameter:
        // Set before the reapply, because updateDelayTarget reads it to choose between
        // milliseconds and notes.
        delaySync = on;
        delayTimeDescriptor.choose(on);
        reapply(delayTime);
        break;
    case delayRoutingParameter:
        delayRouting = listF.normalisedToIndex(x);
        break;
    case delayCrossParameter:
        delayCross = on;
        break;
    case aniOnParameter:
        aniOn = on ? 1.0f : 0.0f;
        reapply(aniDepthParameter);
        break;
    case aniMode:
        aniModeIndex = listG.normalisedToIndex(x);
        // aniShape1 goes to the plain reverb and aniShape2 to the coloured one. Inversion just
        // swaps the columns, which is why aniInv has to reapply the mode.
        aniShape1 = modeShapes[aniModeIndex][aniInvert ? 1 : 0];
        aniShape2 = modeShapes[aniModeIndex][aniInvert ? 0 : 1];
        break;
    case aniInv:
        aniInvert = on;
        reapply(aniMode);
        break;
    case aniRateParameter:
        aniRate = x;
        break;
    case aniSyncParameter:
        aniRateDescriptor.choose(on);
        reapply(aniRateParameter);
        aniSync = on;
        break;
    case aniDepthParameter:
        aniDepth = aniOn * x;
        break;
    case aniColour:
        colourIndex = listI.normalisedToIndex(x);
        // The filters are redesigned at the start of the next process call, so several changes
        // between two blocks cost one design.
        colourPending = true;
        break;
    case aniBalanceParameter:
        aniBalance = x;
        break;
    case aniSmooth:
        // Smoothing cutoff falls from 500 Hz at x = 0 through about 32 Hz at 0.5 to 2 Hz at 1. The
        // cap keeps it below half the sample rate.
        aniSmoothing = onePoleCoefficient(std::min(500.0f * std::exp(-5.521461f * x), 0.45f * sr) / sr);
        break;
    case lfoOnParameter:
        lfoOn = on ? 1.0f : 0.0f;
        reapply(lfoDepth1Parameter);
        reapply(lfoDepth2Parameter);
        break;
    case lfoTarget1Parameter:
        lfoTarget[0] = listJ.normalisedToIndex(x);
        break;
    case lfoTarget2Parameter:
        lfoTarget[1] = listJ.normalisedToIndex(x);
        break;
    case lfoDepth1Parameter:
        // Squared for finer control of small depths: 0.8 becomes 0.64.
        lfoDepth[0] = lfoOn * x * x;
        break;
    case lfoDepth2Parameter:
        lfoDepth[1] = lfoOn * x * x;
        break;
    case lfoInv1:
        lfoSign[0] = on ? -1.0f : 1.0f;
        break;
    case lfoInv2:
        lfoSign[1] = on ? -1.0f : 1.0f;
        break;
    case lfoRate:
        lfoBeats = cycleBeats[listH.normalisedToIndex(x)];
        // Cycle length in samples for the free rate of 0.1 to 2 Hz; x = 0 at 48 kHz gives 480000.
        // lfoBeats is kept beside it for synced use.
        lfoCycleSamples = sr / (0.1f * std::pow(20.0f, x));
        lfoIncrement = 1.0f / lfoCycleSamples;
        break;
    case lfoSync:
        lfoNotes = on;
        lfoRateDescriptor.choose(on);
        reapply(lfoRate);
        break;
    case lfoModeParameter:
        lfoMode = listK.normalisedToIndex(x);
        break;
    case lfoThreshold:
        // Ratio between the fast and the slow follower that counts as an onset, from 1 to 5. The
        // "plck" read-out inverts this same formula, so meter and threshold share one scale;
        // change them together.
        triggerThreshold = 4.0f * x * x + 1.0f;
        break;
    case compOnParameter:
        compOn = on ? 1.0f : 0.0f;
        reapply(compDepth);
        break;
    case compAttack:
        // Squeezes the knob into part of the compressor's own range, 0.1 to 0.8 for the attack;
        // the release below gets 0.4 to 0.8.
        compressor->setParameter(4, 0.7f * x + 0.1f);
        break;
    case compRelease:
        compressor->setParameter(5, 0.4f * x + 0.4f);
        break;
    case compDepth:
        compDepthValue = compOn * x;
        updateCompressorValues();
        break;
    case compRoutingParameter:
        compRouting = listL.normalisedToIndex(x);
        updateCompressorValues();
        break;
    case mix:
        mixGain.target = x * x;
        break;
    case width:
        widthGain.target = x;
        break;
    case output:
        // Unity gain lies at x = 0.5, and x = 1 gives 4, about +12 dB.
        outputGain.target = 4.0f * x * x;
        break;
    default:
        break;
    }
    if (notify && observer) observer->notify(this, vqObserver::kindValue, index, 0, 0, x);
}

// Gives the modulation value for a block: -1 to 1 for the LFO modes, 0 to 1 for the envelope.
// Modes 0 and 2 use the running phase, while mode 1 derives it from the song position so that
// playback from the same place sounds the same.
float AnimatedReverb::lfoValue(int which, double position) const
{
    (void)which;
    // The envelope is the bare phase: it rises from 0 after a trigger and process holds it at 1
    // until the next.
    if (lfoMode == 3) return lfoPhase;
    float phase = lfoPhase;
    if (lfoMode == 1)
    {
        // position is in beats. At beat 5 with a cycle of 4 beats the phase is 0.25, the LFO's
        // zero crossing.
        if (lfoNotes)
            phase = float(std::fmod(position, double(lfoBeats)) / double(lfoBeats));
        else
        {
            const double cycle = std::max(double(lfoCycleSamples), 1.0);
            phase = float(std::fmod(position * double(samplesPerBeat), cycle) / cycle);
        }
        // fmod keeps the sign of its input, so a position before the origin would give a negative
        // phase; the LFO waits at its start instead.
        if (!std::isfinite(phase) || phase < 0.0f) phase = 0.0f;
    }
    return lfoShape(phase);
}

void AnimatedReverb::sendShift(PitchShifter& shifter, float& last, float semitones)
{
    // Maps -24 to 24 semitones onto 0 to 1, with 0.5 as no shift.
    const float shift = semitones / 48.0f + 0.5f;
    // The threshold is 0.05 semitone. The comparison is with the value last sent, not last asked
    // for, so a slow drift still gets through once it adds up.
    if (std::fabs(shift - last) > 0.00104166695f)
    {
        shifter.setParameter(0, shift);
        last = shift;
    }
}

// Spreads one depth value over dry signal, voice A and voice B. In the interval modes the first
// half of the range fades from dry to A and the second half from A to B. The detune modes use the
// depth as the distance between two equally loud voices.
void AnimatedReverb::pitchMapping(float d)
{
    pitchDepthNow = d;
    pitchCutoffA = pitchCutoffB = 20000.0f;
    if (pitchMode < 8)
    {
        sendShift(*pitchShifterA, lastShiftA, float(intervals[pitchMode][0]));
        sendShift(*pitchShifterB, lastShiftB, float(intervals[pitchMode][1]));
        if (d <= 0.5f)
        {
            const float e = 2.0f * d;
            // A voice enters dark and opens up: the cutoff rests at 2000 Hz until e = 0.25 and
            // reaches 20000 Hz at e = 0.5. Depth 0.15 gives e = 0.3, k = 0.2 and 2720 Hz at a gain
            // of 0.3.
            const float k = e > 0.25f ? std::min(1.0f, 4.0f * (e - 0.25f)) : 0.0f;
            pitchDry.target = 1.0f - e;
            pitchGainA.target = e;
            pitchGainB.target = 0.0f;
            pitchCutoffA = 18000.0f * k * k + 2000.0f;
            pitchCutoffB = 2000.0f;
        }
        else
        {
            const float e = 2.0f * (d - 0.5f);
            const float k = e > 0.25f ? std::min(1.0f, 4.0f * (e - 0.25f)) : 0.0f;
            pitchDry.target = 0.0f;
            pitchGainA.target = 1.0f - e;
            pitchGainB.target = e;
            pitchCutoffB = 18000.0f * k * k + 2000.0f;
        }
        return;
    }
    // In the octave detune modes the dry signal is gone from depth 0.25 on. Mode 9 at depth 0.2
    // gives dry 0.2, both voices at 0.56, and shifts of 11.9 and 12.1 semitones.
    const float e = std::max(0.0f, 1.0f - 4.0f * d);
    const float g = 0.5f * d;
    float base = 0.0f;
    if (pitchMode == 8)
    {
        pitchDry.target = 0.0f;
        pitchGainA.target = pitchGainB.target = 0.7f;
    }
    else
    {
        base = pitchMode == 9 ? 12.0f : -12.0f;
        pitchDry.target = e;
        pitchGainA.target = pitchGainB.target = 0.7f * (1.0f - e);
    }
    sendShift(*pitchShifterA, lastShiftA, base - g);
    sendShift(*pitchShifterB, lastShiftB, base + g);
}

// Applies the two LFO slots to the stored settings and writes the results to separate targets, so
// the modulation doesn't build up from block to block. It runs once per block after the trigger
// follower; prepare calls it with atStart so that the ramps and filters have targets to jump to.
void AnimatedReverb::evaluateTargets(double position, bool atStart)
{
    const float sr = rateOrDefault(sampleRate);
    float v[2];
    for (int k = 0; k < 2; ++k)
        v[k] = atStart ? lfoShape(0.0f) : lfoValue(k, position);
    if (atStart && lfoMode == 3) v[0] = v[1] = 0.0f;
    // Adds each slot aimed at this target, clamping after each one. A section that is switched off
    // returns its base untouched. Base 0.5 with depth 0.64, negative sign and value 0.5 gives
    // 0.18.
    const auto modulated = [&](int target, float base, float on)
    {
        float c = base;
        for (int k = 0; k < 2; ++k)
            if (lfoTarget[k] == target && on != 0.0f)
            {
                // Target 1, the core's modulation rate, takes the LFO as 0 to 1, so it moves the
                // rate to one side of the setting; the other targets get the value as it is.
                const float value = target == 1 ? (v[k] + 1.0f) * 0.5f : v[k];
                c += lfoSign[k] * lfoDepth[k] * value;
                c = std::clamp(c, 0.0f, 1.0f);
            }
        return c;
    };
    // Animation depth.
    const float depthNow = modulated(3, aniDepth, aniOn);
    aniDepthNow = depthNow;
    // The coloured path reaches its full swing at two thirds of the depth: 0.6 already gives 0.9.
    aniDepthColour = std::min(1.0f, 1.5f * depthNow);
    // Animation rate.
    const float rate = modulated(5, aniRate, aniOn);
    // The modulated rate sets both a note length and a frequency, and process uses the one that
    // sync selects.
    aniCycleBeats = cycleBeats[listH.normalisedToIndex(rate)];
    const float hz = 0.1f * std::pow(200.0f, rate);
    aniIncrement = hz / sr;
    // The song position can't give a steady phase while a triggered LFO in slot 1 changes the
    // rate, so the animation then falls back to its running phase.
    aniTransportLocked = aniSync && !(lfoTarget[0] == 5 && (lfoMode == 2 || lfoMode == 3));
    // Animation balance.
    const float c = modulated(4, aniBalance, aniOn);
    if (c < 0.5f)
    {
        plainGain.target = 1.0f;
        colourGain.target = 2.0f * c;
    }
    else
    {
        colourGain.target = 1.0f;
        plainGain.target = 2.0f * (1.0f - c);
        // At low depth the coloured path is nearly silent, because aniDepthColour scales it. The
        // plain path is therefore raised back towards 1: with the balance fully on colour, depth
        // 0.25 leaves plain at 0.5 and depth 0 at 1, so the reverb doesn't vanish.
        if (aniDepthNow < 0.5f)
        {
            const float a = 2.0f * (0.5f - aniDepthNow);
            plainGain.target = 2.0f * (1.0f - c) * (1.0f - a) + a;
        }
    }
    // Core modulation.
    modDepthNow = modulated(2, modDepth, modOn);
    const float modRateNow = modulated(1, modRate, modOn);
    core.setModulation(0.1f * std::pow(100.0f, modRateNow), 0.01f * modDepthNow * modDepthNow);
    // Pitch.
    pitchMapping(modulated(0, pitchDepth, pitchOn));
}

// Designs the three filters of the coloured path from the selected row.
void AnimatedReverb::designColour(bool immediate)
{
    const float sr = rateOrDefault(sampleRate);
    const ColourRow& row = colourRows[std::clamp(colourIndex, 0, 3)];
    // Keeps the cutoffs under half the sample rate: at 44.1 kHz the 20000 Hz low-pass is designed
    // at 19845 Hz.
    const float ceiling = 0.45f * sr;
    colourHighPass.setHighPass(immediate, std::min(row.highPass, ceiling), row.highPassQ, 1.0f, sr);
    colourLowPass.setLowPass(immediate, std::min(row.lowPass, ceiling), row.lowPassQ, 1.0f, sr);
    colourShelf.setHighShelf(immediate, std::min(row.shelf, ceiling), std::pow(10.0f, row.shelfDb / 20.0f),
                             row.slope, std::pow(10.0f, row.outputDb / 20.0f), sr);
}

// Sizes the buffers, replays the parameters and puts each ramp and filter on its target so that
// playback doesn't open with a glide. The order matters: buffers and tempo come before the replay,
// which computes the delay from both, and the jumps come after evaluateTargets has set the gains.
bool AnimatedReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    pitchShifterA->prepare(info);
    pitchShifterB->prepare(info);
    compressor->prepare(info);
    compressor->setParameter(3, 1.0f);
    compressor->setParameter(8, 0.5f);
    compressor->setParameter(2, 1.0f);
    // Provisional, since the replay below sets parameter 4 again from Comp Attack.
    compressor->setParameter(4, 0.3f);
    compressor->setParameter(1, 0.2f);

    // Falls back to the stream's block size, then to 4096, and is at least 1, so the buffers are
    // not empty.
    const int32_t block = std::max<int32_t>(
        1, info != nullptr ? info->blockSize : (streamInfo != nullptr ? streamInfo->blockSize : 4096));
    if (block != blockSize)
    {
        for (auto& b : blockBuffers)
            b = std::make_unique<float[]>(size_t(block));
        blockSize = block;
    }
    for (auto& b : blockBuffers)
        std::fill(b.get(), b.get() + blockSize, 0.0f);
    // Plain pointers into blockBuffers, valid until the next reallocation, so they must be taken
    // again after each resize.
    sectionL = blockBuffers[0].get();
    sectionR = blockBuffers[1].get();
    shiftAL = blockBuffers[2].get();
    shiftAR = blockBuffers[3].get();
    shiftBL = blockBuffers[4].get();
    shiftBR = blockBuffers[5].get();
    delayOutL = blockBuffers[6].get();
    delayOutR = blockBuffers[7].get();
    // 4.1 seconds leaves room for the longest free delay of 4000 ms.
    const int64_t lineLength = std::max<int64_t>(2, int64_t(4.1f * sr));
    if (lineLength != maxDelaySamples || !delayLineL)
    {
        delayLineL = std::make_unique<float[]>(size_t(lineLength));
        delayLineR = std::make_unique<float[]>(size_t(lineLength));
        maxDelaySamples = lineLength;
    }
    std::fill(delayLineL.get(), delayLineL.get() + maxDelaySamples, 0.0f);
    std::fill(delayLineR.get(), delayLineR.get() + maxDelaySamples, 0.0f);
    // One cell more than 250 ms, because the pre-delay writes before it reads and a line of n
    // cells then reaches back n - 1 samples.
    const int64_t preLength = int64_t(0.25f * sr) + 1;
    if (preLength != preDelayLength || !preDelayL)
    {
        preDelayL = std::make_unique<float[]>(size_t(preLength));
        preDelayR = std::make_unique<float[]>(size_t(preLength));
        preDelayLength = preLength;
    }
    std::fill(preDelayL.get(), preDelayL.get() + preDelayLength, 0.0f);
    std::fill(preDelayR.get(), preDelayR.get() + preDelayLength, 0.0f);

    takeTempo(info != nullptr ? info : streamInfo);
    core.setSampleRate(sr);
    // Values stored earlier may rest on another sample rate, so each parameter is converted again.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);

    // Modulation.
    triggerHighPass.setHighPass(true, 800.0f, sr);
    triggerPeak = 1.0f;
    triggerFast = triggerSlow = 0.0f;
    triggerHeard = false;
    // The constant over the sample rate gives the follower's speed: the peak falls with a time
    // constant of about 91 ms, the fast follower takes about 2.5 ms and the slow one about 10.5
    // ms. An onset is where fast pulls ahead of slow.
    peakDecay = 1.0f - std::exp(-11.0231724f / sr);
    fastCoefficient = 1.0f - std::exp(-403.428802f / sr);
    slowCoefficient = 1.0f - std::exp(-95.5834732f / sr);
    lfoPhase = aniPhase = 0.0f;
    // Must precede the jumps and the pitch filters below, which use the gains and cutoffs it sets.
    evaluateTargets(0.0, true);
    plainGain.jumpToTarget();
    colourGain.jumpToTarget();
    aniPlainSmoothed = aniColourSmoothed = 0.0f;
    triggerRatioPeak = triggerFlag = 0.0f;
    triggerFlagCount = 0;

    // Delay and pitch.
    fadeStep80 = 1.0f / (0.08f * sr);
    delayFade = 0.0f;
    delayWrite = 0;
    updateDelayTarget();
    delayCurrent = delayPrevious = delayTarget;
    delayFeedback.jumpToTarget();
    delayDry.jumpToTarget();
    delayWet.jumpToTarget();
    pitchLowPassA.setLowPass(true, std::min(pitchCutoffA, 0.45f * sr), 0.7f, 1.0f, sr);
    pitchLowPassB.setLowPass(true, std::min(pitchCutoffB, 0.45f * sr), 0.7f, 1.0f, sr);
    pitchLowPassA.setSmoothingSampleRate(sr);
    pitchLowPassB.setSmoothingSampleRate(0.0f);
    pitchCutoffNowA = pitchCutoffA;
    pitchCutoffNowB = pitchCutoffB;
    // The glide runs once every 32 samples, so 640 / sr is a 20 Hz smoother measured against that
    // lower rate. Change it together with the countdown in process.
    pitchGlide = onePoleCoefficient(640.0f / sr);
    pitchCountdown = 1;
    pitchDry.jumpToTarget();
    pitchGainA.jumpToTarget();
    pitchGainB.jumpToTarget();

    // Space and tone.
    core.clear();
    designColour(true);
    for (SmoothedBiquad* f : {&colourHighPass, &colourLowPass, &colourShelf})
        f->setSmoothingSampleRate(0.0f);
    colourPending = false;
    lowShelfGain.jumpToTarget();
    highShelfGain.jumpToTarget();
    lowShelf.setLowShelf(true, 800.0f, lowShelfGain.current, 0.7f, 1.0f, sr);
    highShelf.setHighShelf(true, std::min(5000.0f, 0.45f * sr), highShelfGain.current, 0.7f, 1.0f, sr);
    lowShelf.setSmoothingSampleRate(sr);
    highShelf.setSmoothingSampleRate(sr);
    highPassOld.setHighPass(true, std::min(highPassFrequency, 0.45f * sr), 0.7f, 1.0f, sr);
    highPassNew = highPassOld;
    // Recording the designed frequency keeps process from starting a crossfade on the first
    // sample.
    designedHighPass = highPassFrequency;
    highPassFade = 0.0f;
    highPassFading = false;
    highPassFadeStep = 1.0f / (0.01f * sr);
    lowPassFrequency.jumpToTarget();
    lowPass.setLowPass(true, std::min(lowPassFrequency.current, 0.45f * sr), sr);
    preDelayFade = 0.0f;
    preDelayWrite = 0;
    preDelayCurrent = preDelayPrevious = std::min(preDelayTarget, preDelayLength - 1);
    compMakeup.jumpToTarget();
    limiterEnvelope = 0.0f;
    // Limiter time constants of about 6.7 ms for rising and 15 ms for falling levels.
    limiterAttack = 1.0f - std::exp(-148.413162f / sr);
    limiterRelease = 1.0f - std::exp(-66.6863174f / sr);

    mixGain.jumpToTarget();
    widthGain.jumpToTarget();
    outputGain.jumpToTarget();
    outputPeakLeft = outputPeakRight = 0.0f;
    return true;
}

// A synced delay depends on the samples per beat, so its target is computed again; the LFO and
// animation steps are worked out per block anyway.
void AnimatedReverb::tempoChanged(int32_t, float)
{
    takeTempo(streamInfo);
    updateDelayTarget();
}

// Returns a pointer to one shared float, so a caller must use the value before asking for another
// code. Unknown codes give null and leave size untouched.
const void* AnimatedReverb::getProperty(uint32_t code, size_t* size)
{
    float answer = 0.0f;
    if (code == fourCharCode("omtl") || code == fourCharCode("omtr"))
    {
        float& peak = code == fourCharCode("omtl") ? outputPeakLeft : outputPeakRight;
        const float p = peak;
        // Reading halves the stored peak, so the meter falls at the pace at which it is read,
        // while process pushes it up again.
        peak *= 0.5f;
        answer = levelMeterValue(p);
    }
    else if (code == fourCharCode("plck"))
    {
        const float p = triggerRatioPeak;
        triggerRatioPeak *= 0.5f;
        // The inverse of the threshold formula 4 · x² + 1: a ratio of 2 reads as 0.5, and ratios
        // above 5 read as 1.
        answer = p < 1.0f ? 0.0f : (p > 5.0f ? 1.0f : std::sqrt((p - 1.0f) * 0.25f));
    }
    else if (code == fourCharCode("trig"))
    {
        answer = triggerFlag;
        // The flag survives five reads after a trigger, so a display that polls slowly can still
        // show it.
        if (triggerFlagCount != 0 && --triggerFlagCount == 0) triggerFlag = 0.0f;
    }
    else
        return nullptr;
    meterValue = answer;
    if (size != nullptr) *size = 4;
    return &meterValue;
}

// Runs the delay for one sample and changes l and r in place. It advances the three delay ramps
// itself, so it has to be called once per sample and from one routing point. Two read positions
// are blended throughout: when a fade ends, the current length becomes the previous one and the
// newest target becomes current.
void AnimatedReverb::delayStep(float& l, float& r, int64_t i, int32_t routing)
{
    delayFeedback.current += delayFeedback.step;
    delayDry.current += delayDry.step;
    delayWet.current += delayWet.step;
    delayFade += fadeStep80;
    if (delayFade > 1.0f)
    {
        // At fade 0 the previous position carries all the weight, and that is the one just faded
        // in, so the swap makes no step. A target set during a fade waits for this moment.
        delayFade = 0.0f;
        delayPrevious = delayCurrent;
        delayCurrent = delayTarget;
    }
    const int64_t n = maxDelaySamples;
    const int64_t w = delayWrite;
    const float f = delayFade;
    // Adding n keeps the index from going negative. The line is read before it is written, so a
    // delay of the full n samples reads the cell about to be replaced.
    const int64_t ip = (w + n - std::min(delayPrevious, n)) % n;
    const int64_t ic = (w + n - std::min(delayCurrent, n)) % n;
    const float tl = delayLineL[size_t(ip)] * (1.0f - f) + delayLineL[size_t(ic)] * f;
    const float tr = delayLineR[size_t(ip)] * (1.0f - f) + delayLineR[size_t(ic)] * f;
    const float g = delayFeedback.current;
    if (!delayCross)
    {
        delayLineL[size_t(w)] = l + g * tl;
        delayLineR[size_t(w)] = r + g * tr;
    }
    else
    {
        // Crossed, the signal enters through the left line and the right line is fed from the left
        // one, so the repeats alternate between the sides. At routing 0 the feedback gain applies
        // once per round trip, elsewhere twice.
        delayLineL[size_t(w)] = l + g * tr;
        delayLineR[size_t(w)] = routing == 0 ? tl : g * tl;
    }
    delayWrite = (w + 1) % n;
    const float dry = delayDry.current, wet = delayWet.current;
    // Ahead of the reverb, the echoes go to their own buffers and join at the output stage without
    // passing through the reverb. At the later points they are mixed in place.
    if (routing <= 1)
    {
        delayOutL[size_t(i)] = tl * wet;
        delayOutR[size_t(i)] = tr * wet;
        l *= dry;
        r *= dry;
    }
    else
    {
        l = l * dry + tl * wet;
        r = r * dry + tr * wet;
    }
}

// Processes one block in stages, some block by block and the rest in a per-sample loop. It does
// nothing on missing channels or before prepare has set the buffers.
int64_t AnimatedReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr || sectionL == nullptr)
        return 0;
    // The section buffers hold blockSize frames, so a longer request is cut to that.
    frames = std::clamp<int64_t>(frames, 0, int64_t(blockSize));
    const float sr = rateOrDefault(sampleRate);

    // 1. Silence and tail.
    if (tailRunOut(word, frames))
    {
        for (BlockRamp* r : {&mixGain, &widthGain, &outputGain, &plainGain, &colourGain, &delayFeedback,
                             &delayDry, &delayWet, &pitchDry, &pitchGainA, &pitchGainB, &lowShelfGain,
                             &highShelfGain, &lowPassFrequency, &compMakeup})
            r->jumpToTarget();
        // With nothing sounding, pending length changes can take effect at once, without a
        // crossfade.
        delayCurrent = delayPrevious = delayTarget;
        preDelayCurrent = preDelayPrevious = std::min(preDelayTarget, preDelayLength - 1);
        outputPeakLeft = outputPeakRight = 0.0f;
        // While the core is still resizing, the block is processed in spite of the silence, and
        // the output may no longer be marked silent.
        if (!core.isResizing()) return 0;
        word &= ~flagOutputSilent;
    }

    // 2. Colour.
    if (colourPending)
    {
        colourPending = false;
        designColour(false);
    }
    // 3. Transport position.
    double position = 0.0;
    if (streamInfo != nullptr && std::isfinite(streamInfo->position) &&
        std::isfinite(streamInfo->phaseOrigin))
        position = streamInfo->position - streamInfo->phaseOrigin;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    // 4. Trigger follower.
    if (lfoMode == 2 || lfoMode == 3)
        for (int64_t i = 0; i < frames; ++i)
        {
            float h = triggerHighPass.processSample(0.5f * (inL[i] + inR[i]));
            if (!std::isfinite(h)) h = 0.0f;
            // The followers start from a peak of 1: until the input has moved at all, their
            // fall is no transient.
            if (std::fabs(h) > 1e-9f) triggerHeard = true;
            // Rises at once and falls slowly, so the followers see an envelope and not the
            // waveform.
            if (h > triggerPeak)
                triggerPeak = h;
            else
                triggerPeak += (h - triggerPeak) * peakDecay;
            triggerFast += (triggerPeak - triggerFast) * fastCoefficient;
            triggerSlow += (triggerPeak - triggerSlow) * slowCoefficient;
            if (triggerHeard && triggerFast > triggerSlow)
            {
                // A slow follower still at 0 would make the ratio infinite: that rise triggers
                // without dividing.
                bool fire = triggerSlow <= 1e-20f;
                if (!fire)
                {
                    const float ratio = triggerFast / triggerSlow;
                    if (std::isfinite(ratio)) triggerRatioPeak = std::max(triggerRatioPeak, ratio);
                    fire = ratio > triggerThreshold;
                }
                if (fire)
                {
                    // Restarts the LFO or envelope. The targets are evaluated after this loop, so
                    // the trigger already counts in this block.
                    lfoPhase = 0.0f;
                    // Levelling the followers brings their ratio back to 1; otherwise the same
                    // onset would fire again on the samples that follow.
                    triggerSlow = triggerFast;
                    triggerFlag = 1.0f;
                    triggerFlagCount = 5;
                }
            }
        }
    // 5. Targets.
    evaluateTargets(position, false);
    // 6. Ramps.
    for (BlockRamp* r :
         {&mixGain, &widthGain, &outputGain, &plainGain, &colourGain, &delayFeedback, &delayDry, &delayWet,
          &pitchDry, &pitchGainA, &pitchGainB, &lowShelfGain, &highShelfGain, &lowPassFrequency, &compMakeup})
        r->startBlock(rampStep);
    // 7. Section buffers.
    std::copy(inL, inL + frames, sectionL);
    std::copy(inR, inR + frames, sectionR);
    std::fill(delayOutL, delayOutL + frames, 0.0f);
    std::fill(delayOutR, delayOutR + frames, 0.0f);
    // 8. Delay at "Dry", pitch section, core.
    if (delayRouting == 0)
        for (int64_t i = 0; i < frames; ++i)
            delayStep(sectionL[i], sectionR[i], i, 0);
    {
        // The shifters work in place, so each gets its own copy while the section buffers keep the
        // unshifted signal for the dry share.
        std::copy(sectionL, sectionL + frames, shiftAL);
        std::copy(sectionR, sectionR + frames, shiftAR);
        std::copy(sectionL, sectionL + frames, shiftBL);
        std::copy(sectionR, sectionR + frames, shiftBR);
        // A local flag word keeps what the shifters do to the flags away from the caller's word.
        int64_t shared = 0;
        float* a[2] = {shiftAL, shiftAR};
        float* b[2] = {shiftBL, shiftBR};
        pitchShifterA->process(a, a, frames, &shared, 0);
        pitchShifterB->process(b, b, frames, &shared, 0);
        for (int64_t i = 0; i < frames; ++i)
        {
            // The countdown carries over between calls, so the cutoffs glide at the same pace
            // whatever the block size.
            if (--pitchCountdown <= 0)
            {
                pitchCountdown = 32;
                for (int k = 0; k < 2; ++k)
                {
                    float& now = k == 0 ? pitchCutoffNowA : pitchCutoffNowB;
                    const float target = k == 0 ? pitchCutoffA : pitchCutoffB;
                    if (now != target)
                    {
                        now += (target - now) * pitchGlide;
                        // Snapping to the target ends the approach, and with it the filter
                        // redesign every 32 samples.
                        if (std::fabs(target - now) < 1e-6f) now = target;
                        (k == 0 ? pitchLowPassA : pitchLowPassB)
                            .setLowPass(false, std::min(now, 0.45f * sr), 0.7f, 1.0f, sr);
                    }
                }
            }
            float al, ar, bl, br;
            pitchLowPassA.processStereoSmoothed(shiftAL[i], shiftAR[i], &al, &ar);
            pitchLowPassB.processStereoSmoothed(shiftBL[i], shiftBR[i], &bl, &br);
            pitchDry.current += pitchDry.step;
            pitchGainA.current += pitchGainA.step;
            pitchGainB.current += pitchGainB.step;
            sectionL[i] = pitchDry.current * sectionL[i] + pitchGainA.current * al + pitchGainB.current * bl;
            sectionR[i] = pitchDry.current * sectionR[i] + pitchGainA.current * ar + pitchGainB.current * br;
            if (delayRouting == 1) delayStep(sectionL[i], sectionR[i], i, 1);
        }
    }
    core.process(sectionL, sectionR, int32_t(frames));

    // 9. Per sample.
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Cycles per sample: 4 beats at 120 BPM and 48 kHz give 120 / (4 · 60 · 48000), a cycle of
    // 96000 samples.
    const float lfoStep = lfoNotes ? tempo / (lfoBeats * 60.0f * sr) : lfoIncrement;
    const float aniStep = aniSync ? tempo / (aniCycleBeats * 60.0f * sr) : aniIncrement;
    for (int64_t i = 0; i < frames; ++i)
    {
        // Tone chain.
        float l = sectionL[i], r = sectionR[i];
        // The shelf is redesigned just while its gain moves, as doing so for each sample would be
        // costly.
        if (lowShelfGain.step != 0.0f)
        {
            lowShelfGain.current += lowShelfGain.step;
            lowShelf.setLowShelf(false, 800.0f, lowShelfGain.current, 0.7f, 1.0f, sr);
        }
        if (highShelfGain.step != 0.0f)
        {
            highShelfGain.current += highShelfGain.step;
            highShelf.setHighShelf(false, std::min(5000.0f, 0.45f * sr), highShelfGain.current, 0.7f, 1.0f,
                                   sr);
        }
        // The high-pass crossfades to a new design only when its frequency changed: an unchanged
        // setting keeps one running filter.
        if (highPassFading)
        {
            highPassFade += highPassFadeStep;
            if (highPassFade > 1.0f)
            {
                // The finished filter takes over with its running state, so the handover isn't
                // heard. A frequency changed during the fade is noticed on the next sample after
                // it.
                highPassOld = highPassNew;
                highPassFade = 0.0f;
                highPassFading = false;
            }
        }
        else if (highPassFrequency != designedHighPass)
        {
            designedHighPass = highPassFrequency;
            highPassNew.setHighPass(true, std::min(highPassFrequency, 0.45f * sr), 0.7f, 1.0f, sr);
            highPassFade = highPassFadeStep;
            highPassFading = true;
        }
        if (lowPassFrequency.step != 0.0f)
        {
            lowPassFrequency.current += lowPassFrequency.step;
            lowPass.setLowPass(false, std::min(lowPassFrequency.current, 0.45f * sr), sr);
        }
        // Pre-delay.
        preDelayFade += fadeStep80;
        if (preDelayFade > 1.0f)
        {
            preDelayFade = 0.0f;
            preDelayPrevious = preDelayCurrent;
            preDelayCurrent = std::min(preDelayTarget, preDelayLength - 1);
        }
        {
            const int64_t n = preDelayLength, w = preDelayWrite;
            // Written before it is read, unlike the main delay, so a pre-delay of 0 returns the
            // current sample.
            preDelayL[size_t(w)] = l;
            preDelayR[size_t(w)] = r;
            const float f = preDelayFade;
            const int64_t ip = (w + n - preDelayPrevious) % n, ic = (w + n - preDelayCurrent) % n;
            l = preDelayL[size_t(ip)] * (1.0f - f) + preDelayL[size_t(ic)] * f;
            r = preDelayR[size_t(ip)] * (1.0f - f) + preDelayR[size_t(ic)] * f;
            preDelayWrite = (w + 1) % n;
        }
        highShelf.processStereoSmoothed(l, r, &l, &r);
        lowShelf.processStereoSmoothed(l, r, &l, &r);
        {
            float ol, orr;
            highPassOld.processStereo(l, r, &ol, &orr);
            if (highPassFading)
            {
                float nl, nr;
                highPassNew.processStereo(l, r, &nl, &nr);
                l = ol * (1.0f - highPassFade) + nl * highPassFade;
                r = orr * (1.0f - highPassFade) + nr * highPassFade;
            }
            else
            {
                l = ol;
                r = orr;
            }
        }
        lowPass.processStereoSmoothed(l, r, &l, &r);
        if (delayRouting == 2) delayStep(l, r, i, 2);
        float cl, cr;
        // The coloured path is a filtered copy running beside l and r, which stay as they are for
        // the plain path.
        colourHighPass.processStereoSmoothed(l, r, &cl, &cr);
        colourLowPass.processStereoSmoothed(cl, cr, &cl, &cr);
        colourShelf.processStereoSmoothed(cl, cr, &cl, &cr);

        // Animation.
        lfoPhase += lfoStep;
        // In envelope mode the phase stops at 1 until the next trigger; in the other modes
        // subtracting 1 keeps the remainder, so the rate doesn't drift.
        if (lfoPhase > 1.0f) lfoPhase = lfoMode == 3 ? 1.0f : lfoPhase - 1.0f;
        aniPhase += aniStep;
        if (aniPhase > 1.0f) aniPhase -= 1.0f;
        plainGain.current += plainGain.step;
        colourGain.current += colourGain.step;
        float phase = aniPhase;
        if (aniTransportLocked)
        {
            const double cycle = std::max(double(aniCycleBeats), 1e-6);
            // Computed per sample from the song position, so the animation stays on the beat after
            // a jump in the song. aniPhase keeps running and takes over when the lock ends.
            phase = float(std::fmod(position + double(i) * double(beatsPerSample), cycle) / cycle);
            if (!(phase >= 0.0f)) phase = 0.0f;
        }
        // Depth sets how far the curve can pull the plain path down: at 0.6 a curve value of 0
        // still leaves 0.4, while the coloured path closes fully.
        const float plainValue = (1.0f - aniDepthNow) + aniDepthNow * shapeValue(aniShape1, phase);
        const float colourValue = aniDepthColour * shapeValue(aniShape2, phase);
        // The curves contain near-instant jumps, and this smoother keeps them from clicking.
        aniPlainSmoothed += (plainValue - aniPlainSmoothed) * aniSmoothing;
        aniColourSmoothed += (colourValue - aniColourSmoothed) * aniSmoothing;
        float wl = l * aniPlainSmoothed * plainGain.current + cl * aniColourSmoothed * colourGain.current;
        float wr = r * aniPlainSmoothed * plainGain.current + cr * aniColourSmoothed * colourGain.current;
        if (delayRouting == 3) delayStep(wl, wr, i, 3);

        // Output stage.
        mixGain.current += mixGain.step;
        widthGain.current += widthGain.step;
        outputGain.current += outputGain.step;
        compMakeup.current += compMakeup.step;
        const float m = mixGain.current;
        float ml = m * wl, mr = m * wr;
        // Width scales the difference between the channels of the reverb alone: 0 makes it mono, 1
        // leaves it as it is, and the dry signal isn't touched.
        const float mid = 0.5f * (ml + mr), side = 0.5f * (ml - mr) * widthGain.current;
        ml = mid + side;
        mr = mid - side;
        const float dl = inL[i], dr = inR[i];
        if (compRouting == 1)
        {
            // The dry input controls how far the reverb is turned down. The drive raises just this
            // key signal, so there is no compGain to apply afterwards.
            compressor->processSamplePairKeyed(ml, mr, dl * compDrive, dr * compDrive);
            ml *= compMakeup.current;
            mr *= compMakeup.current;
            const float p = std::max(std::fabs(ml), std::fabs(mr));
            limiterEnvelope += (p - limiterEnvelope) * (p > limiterEnvelope ? limiterAttack : limiterRelease);
            // Above 0.5 the signal is divided by twice the envelope: a steady peak of 0.8 is
            // divided by 1.6 and lands on 0.5. The envelope takes a few milliseconds to rise, so
            // short peaks can pass.
            if (limiterEnvelope > 0.5f)
            {
                ml /= 2.0f * limiterEnvelope;
                mr /= 2.0f * limiterEnvelope;
            }
        }
        else if (compRouting == 2)
        {
            ml *= compDrive;
            mr *= compDrive;
            compressor->processSamplePair(ml, mr);
            ml *= compGain * compMakeup.current;
            mr *= compGain * compMakeup.current;
        }
        // ml and mr already contain the mix gain, while the separate echoes still need it.
        float ol = dl * (1.0f - m) + ml + delayOutL[i] * m;
        float orr = dr * (1.0f - m) + mr + delayOutR[i] * m;
        if (compRouting == 0)
        {
            ol *= compDrive;
            orr *= compDrive;
            compressor->processSamplePair(ol, orr);
            ol *= compGain * compMakeup.current;
            orr *= compGain * compMakeup.current;
        }
        // Comes after the compressor but before the output gain, so the repeats aren't compressed
        // and still follow the output level.
        if (delayRouting == 4) delayStep(ol, orr, i, 4);
        ol *= outputGain.current;
        orr *= outputGain.current;
        outL[i] = ol;
        outR[i] = orr;
        outputPeakLeft = std::max(outputPeakLeft, std::fabs(ol));
        outputPeakRight = std::max(outputPeakRight, std::fabs(orr));
    }

    // A NaN or an infinity in a line or a filter would ring for good: start afresh.
    if (frames > 0 && !(std::isfinite(outL[frames - 1]) && std::isfinite(outR[frames - 1])))
    {
        // Each recursive part in this list could hold the bad value, so leaving one out would
        // bring it back in the next block.
        core.clear();
        std::fill(delayLineL.get(), delayLineL.get() + maxDelaySamples, 0.0f);
        std::fill(delayLineR.get(), delayLineR.get() + maxDelaySamples, 0.0f);
        std::fill(preDelayL.get(), preDelayL.get() + preDelayLength, 0.0f);
        std::fill(preDelayR.get(), preDelayR.get() + preDelayLength, 0.0f);
        for (SmoothedBiquad* f : {&pitchLowPassA, &pitchLowPassB, &lowShelf, &highShelf, &highPassOld,
                                  &highPassNew, &colourHighPass, &colourLowPass, &colourShelf})
            f->reset();
        // Replaced by a new object to drop its state, and therefore designed again straight away.
        lowPass = SmoothedOnePole();
        lowPass.setLowPass(true, std::min(lowPassFrequency.current, 0.45f * sr), sr);
        triggerHighPass = SmoothedOnePole();
        triggerHighPass.setHighPass(true, 800.0f, sr);
        triggerPeak = 1.0f;
        triggerFast = triggerSlow = 0.0f;
        compressor->prepare(nullptr);
        limiterEnvelope = 0.0f;
        aniPlainSmoothed = aniColourSmoothed = 0.0f;
        // The whole block is muted, because the bad value may have appeared well before the last
        // frame that was tested.
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        outputPeakLeft = outputPeakRight = 0.0f;
    }
    // While the input is silent but the output is still audible, the countdown starts over, so the
    // silence check above doesn't cut off a long tail.
    if ((word & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
