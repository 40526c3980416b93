/*
 * Designs and applies a 5 × 5 gain matrix that spreads the five main inputs of a 5.1 signal over a
 * circle of five slots and then turns the whole field. setParameter stores the controls, after
 * offering each one to the base, which owns the rotation, LFO and LFE controls. The base calls
 * computeGains at every control tick and render for the samples in between. The two share gains
 * and steps: takeDesign sets the steps, render moves the gains along them and stores where they
 * ended.
 */
#include "dsp/effects/surround/SurroundPan.h"

#include "dsp/effects/common/ControlLfo.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent bipolarType("%+.0f", "%", -100.0f, 100.0f);

const vqParameterDescriptor table[SurroundPan::parameterCount] = {
    {"LRCmix", "LRC Mix", &percentType, nullptr, 0, 0, 1.0f, 0},
    {"FrontDivergence", "Front Divergence", &percentType, nullptr, 1, 0, 1.0f, 0},
    {"RearDivergence", "Rear Divergence", &percentType, nullptr, 2, 0, 1.0f, 0},
    {"FrontRearDivergence", "Front-Rear Divergence", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"Center", "Center Level", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"MasterDivergence", "Master Divergence", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"RearOrder", "Rear Channel Order", &SurroundPanBase::rearOrderOptions(), nullptr, 6, 0, 0.0f, 0},
    {"LFELevel", "LFE Level", &sharedParameterTypes().levelBoostTabled, nullptr, 7, 0, 0.0f, 0},
    {"Rotate", "Rotate", &bipolarType, nullptr, 8, 0, 0.5f, 0},
    {"Auto", "Auto", &SurroundPanBase::autoOptions(), nullptr, 9, 0, 0.0f, 0},
    {"Sync", "Sync", &SurroundPanBase::syncSwitch(), nullptr, 10, 0, 0.0f, 0},
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 11, 0, 0.5f, 0},
};
} // namespace

const vqParameterDescriptor* SurroundPan::parameterTable()
{
    return table;
}

SurroundPan::SurroundPan(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SurroundPanBase(parentSide, info, table[rate], rearOrder)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SurroundPan::~SurroundPan() = default;

void SurroundPan::clearControls()
{
    lrc = frontSpread = rearSpread = frontRear = centerLevel = master = 0.0f;
}

void SurroundPan::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    if (applySharedControl(index, x)) return;
    switch (index)
    {
    case lrcMix:
        lrc = x;
        break;
    case frontDivergence:
        frontSpread = x;
        break;
    case rearDivergence:
        rearSpread = x;
        break;
    case frontRearDivergence:
        frontRear = x;
        break;
    case center:
        centerLevel = 100.0f * x;
        break;
    case masterDivergence:
        master = x;
        break;
    default:
        break;
    }
}

void SurroundPan::computeGains(bool initial)
{
    float r[5];
    // r is the circle's answer to a single source at the field position: position 0 gives 1 in
    // slot 0 and no turn, while 0.1 gives about 0.708 in slots 0 and 1.
    panCircle(fieldPosition(), 1.0f, r);

    // The spread of each input over the circle, before the turn.
    float a[5][5] = {};
    // LRC mix 1 gives l1 = 1 and l2 = 0, so L and R stay on their own speakers; 0 gives l1 = 0 and
    // l2 of about 0.5, so both go to the centre alone.
    const float l1 = panWeight(1.0f - lrc);
    const float l2 = panWeight(1.0f - 0.333332f * (1.0f - lrc));
    // Front divergence 1 makes d zero and keeps the l1 and l2 split. At 0, own, mid and d are all
    // (l1 + l2) / 3, which spreads the input evenly over left, centre and right.
    const float d = (1.0f - frontSpread) * (l1 + l2) / 3.0f;
    const float own = d + frontSpread * l1;
    const float mid = frontSpread * l2 + d;
    // Front-rear divergence 1 keeps an input in its own row and 0 splits it in half between front
    // and rear. The centre slot has no rear partner, so mid and the centre's own share skip this
    // split.
    const float toFront = (1.0f + frontRear) * 0.5f;
    const float toRear = (1.0f - frontRear) * 0.5f;
    a[fromL][circleL] = own * toFront;
    a[fromL][circleLs] = own * toRear;
    a[fromL][circleR] = d * toFront;
    a[fromL][circleRs] = d * toRear;
    a[fromL][circleC] = mid;
    a[fromR][circleR] = own * toFront;
    a[fromR][circleRs] = own * toRear;
    a[fromR][circleL] = d * toFront;
    a[fromR][circleLs] = d * toRear;
    a[fromR][circleC] = mid;
    const float third = (1.0f - frontSpread) / 3.0f;
    a[fromC][circleC] = frontSpread + third;
    a[fromC][circleL] = a[fromC][circleR] = third * toFront;
    a[fromC][circleLs] = a[fromC][circleRs] = third * toRear;
    // For the rear inputs the two row weights trade places: toFront is the part that stays in the
    // rear and toRear the part that goes to the front speakers.
    const float e = (1.0f + rearSpread) * 0.5f;
    const float e2 = (1.0f - rearSpread) * 0.5f;
    a[fromLs][circleLs] = e * toFront;
    a[fromLs][circleRs] = e2 * toFront;
    a[fromLs][circleL] = e * toRear;
    a[fromLs][circleR] = e2 * toRear;
    a[fromRs][circleRs] = e * toFront;
    a[fromRs][circleLs] = e2 * toFront;
    a[fromRs][circleR] = e * toRear;
    a[fromRs][circleL] = e2 * toRear;

    const float xc = centerLevel / 100.0f;
    // At 100 % the centre is kept whole and the phantom share is 0; at 50 % they are about 0.708
    // and 0.383; at 0 % the centre is silent and L and R each take about 0.709 of it.
    const float keepCentre = panWeight(1.0f - xc);
    const float phantom = panWeight(1.0f - 0.5008f * (1.0f - xc));
    float design[5][5];
    for (int i = 0; i < 5; ++i)
    {
        // Every spread component moves round the circle by the field position.
        float s[5];
        for (int k = 0; k < 5; ++k)
        {
            float sum = 0.0f;
            // A circular convolution: a part in slot q lands r's slot (k − q) further on. The + 5
            // keeps the index from going negative; with q = 4 and k = 0 it reads r[1].
            for (int q = 0; q < 5; ++q)
                sum += a[i][q] * r[(k - q + 5) % 5];
            s[k] = sum;
        }
        // Master divergence 0 sets all gains to 0.2, so each speaker carries the average of the
        // five inputs.
        speakerGains(s, keepCentre, phantom, master, 0.2f, design[i]);
    }
    takeDesign(&gains[0][0], &steps[0][0], &design[0][0], 25, initial);
}

void SurroundPan::render(const float* const* in, float* const* out, int64_t count)
{
    const SurroundPanChannels c(in, out);
    float g[5][5], st[5][5];
    std::copy(&gains[0][0], &gains[0][0] + 25, &g[0][0]);
    std::copy(&steps[0][0], &steps[0][0] + 25, &st[0][0]);
    float lfe = lfeGain;
    const float lfeIncrement = lfeStep;
    for (int64_t n = 0; n < count; ++n)
    {
        // Every input is read before any output is written: the buffers may be the same.
        const float x[5] = {c.inL[n], c.inR[n], c.inLs[n], c.inRs[n], c.inC[n]};
        const float xLfe = c.inLfe[n];
        float y[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 5; ++i)
            for (int o = 0; o < 5; ++o)
            {
                // Stepping before use means the last sample of a full period plays with the
                // designed gain itself.
                g[i][o] += st[i][o];
                y[o] += g[i][o] * x[i];
            }
        lfe += lfeIncrement;
        c.outL[n] = y[toL];
        c.outR[n] = y[toR];
        c.outC[n] = y[toC];
        c.outLs[n] = y[toLs];
        c.outRs[n] = y[toRs];
        // The LFE share is taken from the incoming L and R, so panning and rotation do not change
        // it.
        c.outLfe[n] = xLfe + (x[fromL] + x[fromR]) * lfe;
    }
    std::copy(&g[0][0], &g[0][0] + 25, &gains[0][0]);
    lfeGain = lfe;
}
} // namespace Duzar::Ruzave
