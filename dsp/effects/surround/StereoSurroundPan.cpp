/*
 * Gives each input of a stereo pair a front and a rear image on a five-slot circle and mixes the
 * result into a 5.1 bus. setParameter only stores scaled controls; the base class calls
 * computeGains once per control period to design a 2 × 5 gain matrix, and takeDesign turns that
 * into per-sample steps. render walks the gains along those steps, so a moved control is heard
 * from the next design on. The base's prepare has to come first, since it replays the parameter
 * values and lays down the first matrix.
 */
#include "dsp/effects/surround/StereoSurroundPan.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent bipolarType("%+.0f", "%", -100.0f, 100.0f);

const vqParameterDescriptor table[StereoSurroundPan::parameterCount] = {
    {"InputWidth", "Input Width", &percentType, nullptr, 0, 0, 0.5f, 0},
    {"LeftRight", "Left to Right Position", &bipolarType, nullptr, 1, 0, 0.5f, 0},
    {"FrontRear", "Front to Rear Position", &bipolarType, nullptr, 2, 0, 0.5f, 0},
    {"Center", "Center Level", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"Divergence", "Divergence", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"RearOrder", "Rear Channel Order", &SurroundPanBase::rearOrderOptions(), nullptr, 5, 0, 0.0f, 0},
    {"LFELevel", "LFE Level", &sharedParameterTypes().levelBoostTabled, nullptr, 6, 0, 0.0f, 0},
    {"Rotate", "Rotate", &bipolarType, nullptr, 7, 0, 0.5f, 0},
    {"Auto", "Auto", &SurroundPanBase::autoOptions(), nullptr, 8, 0, 0.0f, 0},
    {"Sync", "Sync", &SurroundPanBase::syncSwitch(), nullptr, 9, 0, 0.0f, 0},
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 10, 0, 0.5f, 0},
};

/** The level curve of the image gains: 0.5 at 0, 1 at 1 (e^6.2166061 = 501), steep near the top. */
float imageCurve(float y)
{
    return float(((std::exp(6.2166061 * double(y)) - 1.0) * 0.002 + 1.0) * 0.5);
}
} // namespace

const vqParameterDescriptor* StereoSurroundPan::parameterTable()
{
    return table;
}

StereoSurroundPan::StereoSurroundPan(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SurroundPanBase(parentSide, info, table[rate], rearOrder)
{
    setParameterTable(table, parameterCount, parameterCount);
}

StereoSurroundPan::~StereoSurroundPan() = default;

void StereoSurroundPan::clearControls()
{
    width = leftRightPosition = frontRearPosition = centerLevel = spread = 0.0f;
}

void StereoSurroundPan::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    if (applySharedControl(index, x)) return;
    switch (index)
    {
    case inputWidth:
        width = 100.0f * x;
        break;
    case leftRight:
        leftRightPosition = (x - 0.5f) * 200.0f;
        break;
    case frontRear:
        frontRearPosition = (x - 0.5f) * 200.0f;
        break;
    case center:
        centerLevel = 100.0f * x;
        break;
    case divergence:
        spread = x;
        break;
    default:
        break;
    }
}

void StereoSurroundPan::computeGains(bool initial)
{
    const float lr = leftRightPosition;
    // Narrowing pulls both images inward by f, and a position off the middle adds its own shift to
    // one side. With width 0 and position 0, f is 50, so gL = gR = 50 and both front images land
    // on p + 0.2; with width 100 both are 0 and the images stay 0.4 of a turn apart.
    const float f = 50.0f * std::fabs(std::min(width + std::fabs(lr), 100.0f) / 100.0f - 1.0f);
    const float gL = std::min(std::max(lr, 0.0f) + f, 100.0f);
    const float gR = std::min(f + std::max(-lr, 0.0f), 100.0f);
    const float s = gL + gR;
    // The closer the images, the larger s and the lower their gain. In the middle, full width
    // gives s = 0 and u = v = z = k = 1; width 0 gives s = 100 and 0.5 for all four, k through its
    // lower clamp.
    const float u = imageCurve(std::max(0.0f, 1.0f - s / 100.0f));
    const float v = imageCurve(width / 100.0f);
    const float z = imageCurve(1.0f - (std::min(std::max(s, 50.0f), 100.0f) - 50.0f) * 0.02f);
    const float k = std::clamp((z * v + u) * 0.5f, 0.5f, 1.0f);
    // Position 0 gives l = 0.5, so both images are weighted by panWeight(0.5), about 0.708; +100
    // leaves just the front image and −100 just the rear one.
    const float l = frontRearPosition * 0.005f + 0.5f;
    const float front = k * panWeight(1.0f - l);
    const float rear = u * panWeight(l);

    const float p = fieldPosition();
    float design[2][5];
    const float positions[2][2] = {{p + 0.004f * gL, p + 0.8f - 0.002f * gL},
                                   {p + 0.4f - 0.004f * gR, p + 0.6f + 0.002f * gR}};
    const float xc = centerLevel / 100.0f;
    const float keepCentre = panWeight(1.0f - xc);
    const float phantom = panWeight(1.0f - 0.5008f * (1.0f - xc));
    for (int i = 0; i < 2; ++i)
    {
        float a[5], b[5], sp[5];
        panCircle(positions[i][0], front, a);
        panCircle(positions[i][1], rear, b);
        for (int q = 0; q < 5; ++q)
            sp[q] = a[q] + b[q];
        // At divergence 0 the image drops out and all five gains of this input become the floor of
        // 0.5.
        speakerGains(sp, keepCentre, phantom, spread, 0.5f, design[i]);
    }
    takeDesign(&gains[0][0], &steps[0][0], &design[0][0], 10, initial);
}

void StereoSurroundPan::render(const float* const* in, float* const* out, int64_t count)
{
    const SurroundPanChannels c(in, out);
    float g[2][5], st[2][5];
    // The loop works on local copies. Gains and LFE gain are written back at the end so the next
    // run continues the ramp; the steps stay fixed until the next design.
    std::copy(&gains[0][0], &gains[0][0] + 10, &g[0][0]);
    std::copy(&steps[0][0], &steps[0][0] + 10, &st[0][0]);
    float lfe = lfeGain;
    const float lfeIncrement = lfeStep;
    for (int64_t n = 0; n < count; ++n)
    {
        // Read everything first: the buffers may be the same.
        const float xL = c.inL[n], xR = c.inR[n], xLs = c.inLs[n], xRs = c.inRs[n], xC = c.inC[n],
                    xLfe = c.inLfe[n];
        for (int o = 0; o < 5; ++o)
        {
            g[0][o] += st[0][o];
            g[1][o] += st[1][o];
        }
        lfe += lfeIncrement;
        c.outL[n] = g[0][toL] * xL + g[1][toL] * xR;
        c.outR[n] = g[0][toR] * xL + g[1][toR] * xR;
        c.outC[n] = g[0][toC] * xL + g[1][toC] * xR + xC;
        c.outLs[n] = g[0][toLs] * xL + g[1][toLs] * xR + xLs;
        c.outRs[n] = g[0][toRs] * xL + g[1][toRs] * xR + xRs;
        c.outLfe[n] = xLfe + (xL + xR) * lfe;
    }
    std::copy(&g[0][0], &g[0][0] + 10, &gains[0][0]);
    lfeGain = lfe;
}
} // namespace Duzar::Ruzave
