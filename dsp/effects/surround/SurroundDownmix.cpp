/*
 * Scales the six channels of a 5.1 signal and optionally folds the rear pair, centre and LFE into
 * the front pair. setParameter turns controls into eight target gains and three fold switches;
 * process derives one linear increment per gain for the block, and render applies them sample by
 * sample, carrying the reached values in current. The smoothing flag links the two: it is raised
 * by a parameter call and stays up until a block finds each gain at its target.
 */
#include "dsp/effects/surround/SurroundDownmix.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat widthType("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeOnOff switchType;
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);

// The level rows show the shared −100 … 0 dB law; the gain itself is x² times the output factor.
const vqParameterDescriptor table[SurroundDownmix::parameterCount] = {
    {"LevelL", "Front Left Level", &sharedParameterTypes().levelTabled, nullptr, 0, 0, 1.0f, 0},
    {"LevelR", "Front Right Level", &sharedParameterTypes().levelTabled, nullptr, 1, 0, 1.0f, 0},
    {"WidthLR", "Front Width", &widthType, nullptr, 2, 0, 0.5f, 0},
    {"LevelLs", "Rear Left Level", &sharedParameterTypes().levelTabled, nullptr, 3, 0, 1.0f, 0},
    {"LevelRs", "Rear Right Level", &sharedParameterTypes().levelTabled, nullptr, 4, 0, 1.0f, 0},
    {"WidthLsRs", "Rear Width", &widthType, nullptr, 5, 0, 0.5f, 0},
    {"DownmixLsRs", "Rear Downmix", &switchType, "Mix Ls,Rs into L,R", 6, 0, 1.0f, 0},
    {"LevelC", "Center Level", &sharedParameterTypes().levelTabled, nullptr, 7, 0, 0.708f, 0},
    {"DownmixC", "Center Downmix ", &switchType, "Mix C into L,R", 8, 0, 1.0f, 0},
    {"LevelLFE", "LFE Level", &sharedParameterTypes().levelTabled, nullptr, 9, 0, 0.316f, 0},
    {"DownmixLFE", "LFE Downmix", &switchType, "Mix LFE into L,R", 10, 0, 1.0f, 0},
    {"Output", "Output", &outputType, nullptr, 11, 0, 0.5f, 0},
};

// The gain each level parameter drives.
constexpr int levelGain[SurroundDownmix::parameterCount] = {SurroundDownmix::gainL,
                                                            SurroundDownmix::gainR,
                                                            -1,
                                                            SurroundDownmix::gainLs,
                                                            SurroundDownmix::gainRs,
                                                            -1,
                                                            -1,
                                                            SurroundDownmix::gainC,
                                                            -1,
                                                            SurroundDownmix::gainLfe,
                                                            -1,
                                                            -1};

// Layout bits of the flags word for the rear pair, the centre and the LFE; process clears a bit
// when the matching fold leaves that output silent.
constexpr int64_t bitSurroundPair = 0x100000;
constexpr int64_t bitCentre = 0x200000;
constexpr int64_t bitLfe = 0x400000;
} // namespace

const vqParameterDescriptor* SurroundDownmix::parameterTable()
{
    return table;
}

SurroundDownmix::SurroundDownmix(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SurroundDownmix::~SurroundDownmix() = default;

bool SurroundDownmix::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Levels replayed early may still use an old output factor, but Output is the last row and
    // recomputes all level targets with the new one.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Playback starts at the targets instead of gliding up to them; smoothing is still set, and
    // the next block that runs finds nothing to move and clears it.
    std::copy(targets, targets + 8, current);
    return true;
}

void SurroundDownmix::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    smoothing = true;
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    switch (index)
    {
    case widthLR:
        // The target is the share of (r − l) moved into the left channel. x = 0.5 gives 0 and
        // leaves the pair alone, x = 0 gives 0.5 and makes both sides (l + r) / 2, and x = 1 gives
        // −0.5, which doubles the difference between them.
        targets[gainFrontWidth] = 0.5f - x;
        break;
    case widthLsRs:
        targets[gainRearWidth] = 0.5f - x;
        break;
    case downmixLsRs:
        foldRear = x >= 0.5f;
        break;
    case downmixC:
        foldCentre = x >= 0.5f;
        break;
    case downmixLFE:
        foldLfe = x >= 0.5f;
        break;
    case output:
        // x = 1 gives e^2.3025, about 10 or +20 dB, and x = 0 about 0.1. The factor is baked into
        // the level targets, so all of them have to be worked out again here.
        outputFactor = std::exp((x - 0.5f) * 4.605f);
        for (int64_t i = 0; i < parameterCount; ++i)
            if (levelGain[i] >= 0)
            {
                const float level = unitRange(values[i]);
                targets[levelGain[i]] = outputFactor * level * level;
            }
        break;
    default:
        // Only the six level rows get this far, so levelGain[index] is not −1. A new parameter
        // that is not a level needs its own case, or it would write in front of targets.
        targets[levelGain[index]] = outputFactor * x * x;
        break;
    }
}

int64_t SurroundDownmix::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    frames = std::max<int64_t>(frames, 0);
    // A change made meanwhile still has to reach its target.
    if (!SilenceProtocol::blockRuns(word, smoothing, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;

    float increments[8] = {};
    if (smoothing)
    {
        smoothing = false;
        // A block longer than the stream promised would carry a glide past its target, and the
        // next block further back: no block takes more than the whole way.
        const float share = frames > 0 ? std::min(rampStep, 1.0f / float(frames)) : rampStep;
        for (int g = 0; g < 8; ++g)
        {
            // The step is taken from the distance still left, so a long glide slows down as it
            // nears the target. With a distance of 1, a rampStep of 0.001 and blocks of 500, the
            // gain reaches 0.5, then 0.75; once the step falls below 1e-6 it snaps and the glide
            // ends.
            const float step = (targets[g] - current[g]) * share;
            if (std::fabs(step) < 1e-6f)
                current[g] = targets[g];
            else
            {
                increments[g] = step;
                smoothing = true;
            }
        }
    }
    // Without outputs the gains stay where they are and the fold bits are left untouched, so the
    // glide resumes with the next rendered block.
    if (outputs == nullptr) return 0;

    const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, 6, frames);
    // The increments hold for the whole block; render stores the reached gains in current, so the
    // ramp runs on unbroken from one stretch to the next.
    for (int64_t start = 0; start < frames; start += stretch)
    {
        const int64_t length = std::min(stretch, frames - start);
        channels.point(inputs, outputs, 6, offset + start);
        render(channels.in, channels.out, length, increments);
    }

    if (foldLfe) word &= ~bitLfe;
    if (foldCentre) word &= ~bitCentre;
    if (foldRear) word &= ~bitSurroundPair;
    return 0;
}

void SurroundDownmix::render(const float* const* in, float* const* out, int64_t count,
                             const float* increments)
{
    float g[8];
    std::copy(current, current + 8, g);
    const bool rear = foldRear, centre = foldCentre, lfeFold = foldLfe;
    for (int64_t n = 0; n < count; ++n)
    {
        for (int k = 0; k < 8; ++k)
            g[k] += increments[k];
        // Read everything first: the buffers may be the same.
        const float l = in[0][n], r = in[1][n], ls = in[2][n], rs = in[3][n], c = in[4][n], e = in[5][n];
        const float lfe = e * g[gainLfe];
        // Centre and LFE join L and R after the front level and width, so those controls do not
        // affect them. The output gain still does, as it is part of gainC and gainLfe.
        float shared = centre ? c * g[gainC] : 0.0f;
        const float outC = centre ? 0.0f : c * g[gainC];
        if (lfeFold) shared += lfe;
        // d moves the same amount in opposite directions, so the sum l + r is unchanged by the
        // width before the levels apply.
        const float d = (r - l) * g[gainFrontWidth];
        float outL = (l + d) * g[gainL] + shared;
        float outR = (r - d) * g[gainR] + shared;
        const float w = (rs - ls) * g[gainRearWidth];
        const float a = (ls + w) * g[gainLs];
        const float b = (rs - w) * g[gainRs];
        if (rear)
        {
            outL += a;
            outR += b;
        }
        out[0][n] = outL;
        out[1][n] = outR;
        // Folded channels are silent for the whole block.
        out[2][n] = rear ? 0.0f : a;
        out[3][n] = rear ? 0.0f : b;
        out[4][n] = outC;
        out[5][n] = lfeFold ? 0.0f : lfe;
    }
    std::copy(g, g + 8, current);
}
} // namespace Duzar::Ruzave
