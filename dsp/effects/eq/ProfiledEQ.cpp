/*
 * Runs a stereo signal through a chain of high-pass, bell and low-pass sections whose settings
 * come from a table of profiles, scaled by a depth. setParameter() only records targets; process()
 * moves the depth towards them in small steps and has design() recompute the coefficients that
 * runSection() applies to both channels. A new profile comes in through a crossfade to the dry
 * signal and back, with an immediate design at its peak. prepare() has to run before process(), as
 * it sets the update intervals and makes the first design.
 */
#include "dsp/effects/eq/ProfiledEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// One bell at full depth. Depth scales only the gain; the frequency and Q stay as given, apart
// from the limit below Nyquist.
struct Bell
{
    float frequency; // 0: the section is off for the profile
    float gainDb;
    float q;
};

// The far end of the morph. At depth 0 the high-passes sit at 10 Hz with no share in the mix, the
// low-passes at 20000 Hz or the ceiling, and the gains at 0 dB. The low-passes have no off value
// and run for every profile.
struct Profile
{
    const char* name;
    float highPass1; // 0: off
    float highPass2;
    Bell bells[4];
    float lowPass1;
    float lowPass2;
    float outputDb;
};

// The zero frequency is what switches the bell off; design() then does not read the gain and Q.
constexpr Bell off{0.0f, 0.0f, 1.0f};

// Frequencies in Hz, gains in dB.
const Profile profiles[ProfiledEQ::profileCount] = {
    {"Neutral", 0, 0, {off, off, off, off}, 20000, 20000, 0},
    {"Amp Bass 1",
     20,
     20,
     {{383, -2.2f, 1.94f}, {141, 16.6f, 1}, {2400, 9.2f, 0.7f}, {4830, -4.5f, 8.1f}},
     16300,
     16300,
     -10.4f},
    {"Amp Bass 2",
     49,
     49,
     {{315, -2.7f, 0.94f}, {331, 6.3f, 4.5f}, {1000, -7, 7.1f}, {1900, -5.9f, 7.6f}},
     4650,
     4650,
     1},
    {"Amp Guitar 1",
     80,
     80,
     {off, {368, -3.1f, 2.9f}, {460, -8.1f, 0.6f}, {4000, 3.1f, 3.5f}},
     4500,
     20000,
     4.4f},
    {"Amp Guitar 2",
     87,
     87,
     {{169, -3.8f, 0.4f}, {609, 1.3f, 2.6f}, {1200, -5.9f, 8.5f}, {3500, 1.6f, 1.6f}},
     5860,
     5860,
     1.2f},
    {"Dance Mix", 90, 200, {off, off, {8500, 6, 1}, {8500, 7, 0.9f}}, 14000, 14000, -2},
    {"Earbuds New",
     153,
     0,
     {off, {1600, 6.5f, 9.5f}, {2550, -10.8f, 10}, {8500, -8.6f, 8.6f}},
     7380,
     20000,
     0},
    {"Earbuds Old", 1000, 1000, {off, off, {1550, 6.3f, 4.2f}, {2800, 16, 4.3f}}, 1550, 1550, 2.2f},
    {"Boom Box 1",
     160,
     160,
     {{431, 0.9f, 3.14f}, {955, -6.8f, 3.7f}, {8900, 3.6f, 2}, {1200, -7.6f, 0.4f}},
     7380,
     20000,
     9.6f},
    {"Boom Box 2",
     140,
     140,
     {{391, 12.6f, 3.14f}, {955, 9.2f, 3.7f}, {2100, -7.7f, 1.2f}, {5000, 12, 6.8f}},
     10600,
     10600,
     -4.4f},
    {"Gramophone 1",
     370,
     370,
     {{415, 6.7f, 6.91f}, {860, -11, 1.2f}, {5200, -12.1f, 7.4f}, {6500, 7.6f, 7.7f}},
     4100,
     4100,
     6.8f},
    {"Gramophone 2", 200, 200, {off, {2000, 6, 2}, off, off}, 2800, 2800, 2.5f},
    {"Headphones 1",
     144,
     0,
     {{507, -18, 2.49f}, {5600, -10.3f, 0.4f}, {7140, 5.6f, 6.5f}, {9600, -8.1f, 4.9f}},
     9770,
     20000,
     11.2f},
    {"Headphones 2",
     380,
     0,
     {{507, -7.7f, 0.55f}, {5600, -12.4f, 0.4f}, {7140, 7.4f, 10}, {11500, 9, 10}},
     7760,
     20000,
     14},
    {"Into The Pale",
     77,
     0,
     {{317, 7.4f, 0.94f}, {400, -11.3f, 5.3f}, {734, 9.9f, 8.5f}, {1500, -9, 4.3f}},
     3420,
     20000,
     -0.2f},
    {"Low & Soft", 100, 200, {off, off, off, off}, 800, 800, 0},
    {"Megaphone 1",
     248,
     0,
     {off, {430, 7.9f, 3.2f}, {1320, 11.3f, 8}, {3000, 14.2f, 7.6f}},
     3700,
     20000,
     -4.2f},
    {"Megaphone 2",
     490,
     490,
     {off, {595, -3.6f, 0.9f}, {4940, -12.4f, 5.5f}, {7900, -18, 8.5f}},
     2860,
     20000,
     4.4f},
    {"Phone Handset", 1500, 0, {off, {800, 5, 7.9f}, off, off}, 2270, 2270, 8.4f},
    {"Phone Mobile",
     700,
     0,
     {{811, 2.8f, 1.82f}, {770, -4, 5.3f}, {1950, -1.6f, 10}, {4630, -11, 8.8f}},
     2720,
     2720,
     3.6f},
    {"Radio Transistor 1",
     600,
     600,
     {{535, -15.8f, 6.17f}, {1500, -7, 2.1f}, {2260, 2.9f, 6.5f}, off},
     2580,
     20000,
     7.6f},
    {"Radio Transistor 2", 980, 980, {off, off, {2260, -4.9f, 1.1f}, {6000, -6.3f, 1.2f}}, 6170, 6170, 7},
    {"Radio Tube 1",
     80,
     80,
     {{124, -9.4f, 0.4f}, {610, -9.9f, 4.1f}, {1460, 10.1f, 6.5f}, {1800, -13.7f, 2.3f}},
     3010,
     20000,
     9.2f},
    {"Radio Tube 2",
     50,
     50,
     {{205, -8.5f, 3.14f}, {200, 7.4f, 1.5f}, {600, 8.1f, 6.8f}, {2200, 3.1f, 2.9f}},
     7010,
     20000,
     -1.6f},
    {"Speaker Old 1",
     90,
     90,
     {{193, -2.7f, 3.14f}, {300, 15.5f, 7.7f}, {682, 9, 4.3f}, {3800, -16.6f, 6.7f}},
     3890,
     20000,
     -3.2f},
    {"Speaker Old 2",
     100,
     100,
     {{249, 12.2f, 3.14f}, off, {1200, 9.2f, 10}, {1800, -5, 5.7f}},
     6010,
     20000,
     -2.8f},
    {"Speaker Old 3",
     100,
     100,
     {{153, 4.1f, 1}, {240, -18, 7.7f}, {700, 7.9f, 5.6f}, {1650, 7.2f, 3.1f}},
     5860,
     20000,
     -3},
    {"Studio Large",
     65,
     65,
     {{139, -9.2f, 3.93f}, {560, -7.6f, 9.2f}, {4000, 4, 10}, {6900, 4.7f, 5.6f}},
     16700,
     20000,
     0},
    {"Studio Medium",
     90,
     90,
     {{341, 1.3f, 3.9f}, {490, -6.5f, 8.1f}, {3340, 7.7f, 9.4f}, {4900, 4.5f, 7.9f}},
     15100,
     20000,
     0.2f},
    {"Studio Old",
     50,
     0,
     {{362, 3.6f, 7.9f}, {610, 7.6f, 7.9f}, {890, -6.1f, 9.5f}, off},
     7570,
     20000,
     -0.4f},
    {"Studio Small",
     140,
     140,
     {{431, -10.6f, 7.1f}, {625, -13, 7.9f}, {2500, -6.3f, 0.5f}, {2800, -5.2f, 4.7f}},
     13300,
     13300,
     7.4f},
    {"Studio Tiny",
     480,
     0,
     {{535, -6.5f, 2.59f}, {880, 6.5f, 7.9f}, {940, -8.6f, 0.4f}, {8840, 4, 7.7f}},
     14700,
     20000,
     9},
};

// Index of "Dance Mix" in profiles, for which design() turns the fourth bell into a high shelf. It
// has to follow any change in the table's order.
constexpr int32_t danceMix = 5;

// The names repeat those of profiles in the same order, since the parameter's value becomes an
// index into that table.
const char* const profileList =
    "Neutral|Amp Bass 1|Amp Bass 2|Amp Guitar 1|Amp Guitar 2|Dance Mix|Earbuds New|Earbuds Old|"
    "Boom Box 1|Boom Box 2|Gramophone 1|Gramophone 2|Headphones 1|Headphones 2|Into The Pale|"
    "Low & Soft|Megaphone 1|Megaphone 2|Phone Handset|Phone Mobile|Radio Transistor 1|"
    "Radio Transistor 2|Radio Tube 1|Radio Tube 2|Speaker Old 1|Speaker Old 2|Speaker Old 3|"
    "Studio Large|Studio Medium|Studio Old|Studio Small|Studio Tiny";

const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString profileType(profileList, -1);

// The rows stand in the order of the Parameter enum, because setParameter() selects its case by
// the same index.
const vqParameterDescriptor table[ProfiledEQ::parameterCount] = {
    {"EQDepth", "Timbre Depth", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"EQVary", "Timbre Vary", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"EQProfile", "Timbre Profile", &profileType, nullptr, 2, 0, 0.0f, 0},
    {"EQDepthOffset", "Timbre Depth Offset", &percentType, nullptr, 3, 0, 1.0f, 0},
};

int32_t profileOf(float x)
{
    return std::clamp(int32_t(std::lround(x * float(ProfiledEQ::profileCount - 1))), 0,
                      ProfiledEQ::profileCount - 1);
}
} // namespace

const vqParameterDescriptor* ProfiledEQ::parameterTable()
{
    return table;
}

// An index outside the table gives an empty string, not null.
const char* ProfiledEQ::profileName(int32_t profile)
{
    return profile >= 0 && profile < profileCount ? profiles[profile].name : "";
}

ProfiledEQ::ProfiledEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    for (SmoothedBiquad& s : sections)
        s.setSampleRate(0.0f);
    setParameterTable(table, visibleCount, parameterCount);
}

ProfiledEQ::~ProfiledEQ() = default;

// Recomputes the sections in use from the selected profile and the current depth, then marks that
// profile as applied. An immediate design also clears the running states, which would be heard as
// a jump, so process() asks for one only at the dry peak of a fade or in silence. Depth steps pass
// false and keep the states.
void ProfiledEQ::design(bool immediate)
{
    const Profile& p = profiles[selectedProfile];
    // The curve rises fast at first and flattens towards full depth: 0.5 gives 1 − 0.25 = 0.75,
    // while 0 and 1 map to themselves.
    const float m = 1.0f - (1.0f - depth) * (1.0f - depth);
    const float sr = rateOrDefault(sampleRate);
    // Designs at or beyond Nyquist are unstable: low rates keep every section below it.
    const float ceiling = 0.45f * sr;

    sectionOn[highPass1] = p.highPass1 > 0.0f;
    sectionOn[highPass2] = p.highPass2 > 0.0f;
    sectionOn[lowPass1] = sectionOn[lowPass2] = true;
    for (int k = 0; k < 4; ++k)
        sectionOn[bell1 + k] = p.bells[k].frequency > 0.0f;

    const auto left = [&](Section s) -> SmoothedBiquad& { return sections[2 * s]; };
    const auto copyRight = [&](Section s)
    { sections[2 * s + 1].copyCoefficientsFrom(sections[2 * s], immediate); };

    const float highPasses[2] = {p.highPass1, p.highPass2};
    float* mixes[2] = {&highPassMix1, &highPassMix2};
    for (int k = 0; k < 2; ++k)
    {
        const Section s = Section(highPass1 + k);
        if (!sectionOn[s]) continue;
        // The corner slides from 10 Hz up to the profile's. Below 40 Hz the filter itself stays at
        // 40 Hz and its share in the mix shrinks instead, down to 0 at 10 Hz. A 20 Hz high-pass at
        // m = 0.75 gives f = 17.5 and so a mix of 7.5 / 30 = 0.25.
        const float f = (highPasses[k] - 10.0f) * m + 10.0f;
        *mixes[k] = f < 40.0f ? (f - 10.0f) / 30.0f : 1.0f;
        left(s).setHighPass(immediate, std::min(std::max(f, 40.0f), ceiling), 1.0f, 1.0f, sr);
        copyRight(s);
    }
    const float lowPasses[2] = {p.lowPass1, p.lowPass2};
    for (int k = 0; k < 2; ++k)
    {
        const Section s = Section(lowPass1 + k);
        // Slides down from 20000 Hz: an 800 Hz low-pass at m = 0.75 stands at 20000 − 14400 = 5600
        // Hz. At a rate of 44100 Hz the ceiling is 19845 Hz, so a 20000 Hz setting is held there.
        const float f = 20000.0f - (20000.0f - lowPasses[k]) * m;
        left(s).setLowPass(immediate, std::min(f, ceiling), 1.0f, 1.0f, sr);
        copyRight(s);
    }
    for (int k = 0; k < 4; ++k)
    {
        const Section s = Section(bell1 + k);
        if (!sectionOn[s]) continue;
        const Bell& b = p.bells[k];
        // Depth scales the gain in dB, not the linear factor: 16.6 dB at m = 0.75 becomes 12.45
        // dB, a factor of about 4.19.
        const float g = std::pow(10.0f, m * b.gainDb / 20.0f);
        const float f = std::min(b.frequency, ceiling);
        // The exact comparison holds because m = 0 or a gain of 0 dB makes the exponent 0, for
        // which pow gives exactly 1.
        bellFlat[k] = g == 1.0f;
        if (selectedProfile == danceMix && k == 3)
            left(s).setHighShelf(immediate, f, std::sqrt(g), 0.9f, 1.0f, sr);
        else
            left(s).setPeak(immediate, f, std::sqrt(g), b.q, 1.0f, sr);
        copyRight(s);
    }
    if (immediate)
    {
        for (int s = 0; s < sectionCount; ++s)
            if (!sectionOn[s])
            {
                sections[2 * s].setSampleRate(0.0f);
                sections[2 * s + 1].setSampleRate(0.0f);
            }
        // An immediate design starts every section from silence.
        clearStates();
    }
    // A caller that wants a fade to go on has to set both values again after this call, as
    // process() does at the peak.
    crossfade = crossfadeStep = 0.0f;
    appliedProfile = selectedProfile;
    profileGain = std::pow(10.0f, m * p.outputDb / 20.0f);
}

// Clears only what runSection() carries from sample to sample; the coefficients stay.
void ProfiledEQ::clearStates()
{
    for (auto& section : states)
        section[0] = section[1] = Pair{0.0, 0.0};
}

ProfiledEQ::Pair ProfiledEQ::runSection(Section s, Pair x)
{
    const double* c = sections[2 * s].targetCoefficients();
    Pair* z = states[s];
    // c[0] to c[2] weigh the input, c[3] and c[4] the output fed back with a minus sign. The order
    // is fixed: y needs the old z[0], and the new z[0] needs the old z[1].
    const Pair y = c[0] * x + z[0];
    z[0] = c[1] * x - c[3] * y + z[1];
    z[1] = c[2] * x - c[4] * y;
    return y;
}

bool ProfiledEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    // At 44100 Hz the depth moves every 32 samples and the wander is drawn anew every 13230. The
    // lower bound of 1 covers very low rates.
    depthInterval = std::max(1, int32_t(0.00073f * sr));
    varyInterval = std::max(1, int32_t(0.3f * sr));
    // Starting at 1 makes both updates fall on the first sample processed.
    depthCountdown = varyCountdown = 1;
    depthCoefficient = onePoleCoefficient(0.5f * float(depthInterval) / sr);
    // Replays the stored values so that the targets are current before design() reads them. Depth
    // is applied first with the old offset, but the offset's own turn computes it again.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Taking the target at once avoids a glide from whatever depth was in force before.
    depth = variedDepth = depthTarget;
    design(true);
    return true;
}

void ProfiledEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    value = Equalisers::unitRange(value);
    vqDSP::setParameter(index, value);
    switch (index)
    {
    case depthParameter:
        // The offset is a factor, not an addition: a value of 0.8 with an offset of 0.5 gives a
        // target of 0.4. Any wander is dropped until process() draws the next one.
        depthTarget = variedDepth = value * depthOffset;
        break;
    case varyParameter:
        varyAmount = 0.6f * value;
        break;
    case profileParameter:
        // Only the choice is stored here; process() compares it with appliedProfile and brings it
        // in.
        selectedProfile = profileOf(value);
        break;
    case depthOffsetParameter:
        depthOffset = value;
        // The depth target depends on the offset, so the stored depth is applied again, after
        // depthOffset has its new value. The nested call takes the depth case and goes no deeper.
        setParameter(depthParameter, values[depthParameter]);
        break;
    default:
        break;
    }
}

int64_t ProfiledEQ::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    // A caller that passes no flags gets a local word, so the code below can read and write it
    // without further tests.
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;
    frames = std::max<int64_t>(frames, 0);
    if (Equalisers::tailSpent(word, tailCountdown, tailLength, frames))
    {
        // The depth jumps to its target and a waiting profile goes in without a fade, since there
        // is no sound to disturb. The output buffers are not written; the flag alone reports the
        // silence.
        word |= flagOutputSilent;
        const float before = depth;
        depth = variedDepth = depthTarget;
        if (depth != before || appliedProfile != selectedProfile) design(true);
        // design() may not have run above, so a fade caught half-way is ended here as well.
        crossfade = crossfadeStep = 0.0f;
        return 0;
    }
    word &= ~flagOutputSilent;

    // Tested once a block and only while no fade runs. A choice made while a fade is still rising
    // is taken up at its peak, where design() reads the latest selectedProfile.
    if (crossfade == 0.0f && appliedProfile != selectedProfile) crossfade = crossfadeStep = 0.001f;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (--depthCountdown <= 0)
        {
            depthCountdown = depthInterval;
            // The depth holds still during a fade, because design() would set the crossfade to 0
            // and make the output jump.
            if (depth != variedDepth && crossfade == 0.0f)
            {
                depth += (variedDepth - depth) * depthCoefficient;
                // The steps shrink with the remaining distance, so this snap is what ends the
                // approach and the repeated designs with it.
                if (std::fabs(variedDepth - depth) < 1e-4f) depth = variedDepth;
                design(false);
            }
        }
        if (--varyCountdown <= 0)
        {
            varyCountdown = varyInterval;
            // The wander is relative to the target, so a target of 0 stays at 0. With varyAmount
            // at 0.6 a random value of −0.5 gives a factor of 0.7. The limit of 1 matters because
            // the squared curve in design() would turn back down beyond it.
            variedDepth = std::min(1.0f, (1.0f + varyAmount * randomBipolar()) * depthTarget);
        }
        // The fade takes about 1000 samples each way, roughly 23 ms at 44100 Hz. On the way back
        // it ends at exactly 0, which the comparisons with 0 rely on.
        if (crossfadeStep != 0.0f)
        {
            crossfade += crossfadeStep;
            if (crossfade >= 1.0f)
            {
                // design() has to come first, as it zeroes both fade values. Resuming at 0.999
                // leaves the wet part at 0.1 %, which hides the start from cleared states.
                design(true);
                crossfade = 0.999f;
                crossfadeStep = -0.001f;
            }
            else if (crossfade <= 0.0f)
                crossfade = crossfadeStep = 0.0f;
        }

        // Both inputs are read before either output is written, so input and output may share
        // buffers.
        const float xl = inL[i], xr = inR[i];
        Pair y = {xl, xr};
        // The section runs even at a mix of 0, so its state already follows the signal when a
        // rising depth brings it in.
        if (sectionOn[highPass1])
            y = y * double(1.0f - highPassMix1) + runSection(highPass1, y) * double(highPassMix1);
        if (sectionOn[highPass2])
            y = y * double(1.0f - highPassMix2) + runSection(highPass2, y) * double(highPassMix2);
        for (int k = 0; k < 4; ++k)
            if (sectionOn[bell1 + k])
            {
                // A flat bell keeps its state running but passes its input untouched, so that
                // Depth 0 is neutral without the rounding of a high-Q identity section.
                const Pair b = runSection(Section(bell1 + k), y);
                if (!bellFlat[k]) y = b;
            }
        for (Section s : {lowPass1, lowPass2})
            if (sectionOn[s]) y = runSection(s, y);
        const float yl = float(y[0]), yr = float(y[1]);
        // The profile's gain acts on the wet part only; the dry part of a fade keeps the level of
        // the input.
        const float wet = profileGain * (1.0f - crossfade);
        outL[i] = xl * crossfade + yl * wet;
        outR[i] = xr * crossfade + yr * wet;
    }
    // A NaN or an infinity taken in would stay in the sections' states for good: clear them and
    // give silence for the block rather than let it out.
    if (frames > 0 && !(std::isfinite(outL[frames - 1]) && std::isfinite(outR[frames - 1])))
    {
        for (SmoothedBiquad& s : sections)
            s.reset();
        clearStates();
        // outL and outR already include the offset, so only the frames of this call are silenced.
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }
    return 0;
}
} // namespace Duzar::Ruzave
