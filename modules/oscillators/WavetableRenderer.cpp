/*
 * Adds the sound of one wavetable row to a left and a right buffer by moving four read positions
 * through the same table at separately detuned speeds. startRow sets the row and note,
 * updateTargetIncrement turns pitch into a step in table samples, and selectKernel picks an entry
 * function; process stays silent until both a table and a kernel exist. The entry function checks
 * which dezippers are still moving and runs a loop specialised for that case, which interpolates,
 * decimates, weights and sums. Phases, the smoothed increment and the decimator state stay in the
 * object between calls, so consecutive blocks join up.
 */
#include "modules/oscillators/WavetableRenderer.h"

#include <cmath>
#include <cstdint>

namespace Reru::Osc
{
namespace
{
using Vuvazi::Dsp::FourLanes;
using Renderer = WavetableOsc::WavetableRenderer;

constexpr float twoPi = 6.2831854820251465f;

/** The integer part as the vector conversion takes it, for the plain form: values outside the
    int range give INT_MIN there, and masking keeps any of them inside the table. */
std::int32_t integerPart(float position)
{
    // A plain cast would be undefined for a float outside the int range, while this instruction
    // has a defined result.
    return _mm_cvttss_si32(_mm_set_ss(position));
}

/** Left and right sums of the four lanes, added in pairs as the vector form adds them. */
[[gnu::always_inline]] inline void addLanes(FourLanes y, FourLanes leftLevels, FourLanes rightLevels,
                                            float& left, float& right)
{
    const __m128 l = (y * leftLevels).v;
    const __m128 r = (y * rightLevels).v;
    const __m128 pairs = _mm_add_ps(_mm_movelh_ps(l, r), _mm_movehl_ps(r, l)); // l0+l2 l1+l3 r0+r2 r1+r3
    // The shuffle swaps neighbours, so element 0 becomes (l0+l2)+(l1+l3) and element 2 the same
    // sum for the right side.
    const __m128 sums = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    left += _mm_cvtss_f32(sums);
    right += _mm_cvtss_f32(_mm_movehl_ps(sums, sums));
}

/** The lane sums of four consecutive output samples added into out[0..3] at once, in the same
    pairs as addLanes: a transpose turns the four lane vectors into one vector per lane. */
[[gnu::always_inline]] inline void addLanesOfFour(FourLanes (&weighted)[4], float* out)
{
    __m128 a = weighted[0].v, b = weighted[1].v, c = weighted[2].v, d = weighted[3].v;
    _MM_TRANSPOSE4_PS(a, b, c, d);
    // After the transpose a holds lane 0 of all four samples, b lane 1, and so on. Float addition
    // is not associative, so another grouping could make samples from the block of four differ in
    // their last bits from those that addLanes sums.
    const __m128 sums = _mm_add_ps(_mm_add_ps(a, c), _mm_add_ps(b, d));
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), sums));
}

/** The four-point interpolations of four lanes. */
template <int Kind>
[[gnu::always_inline]] inline FourLanes interpolateLanes(FourLanes xm1, FourLanes x0, FourLanes x1,
                                                         FourLanes x2, FourLanes t)
{
    if constexpr (Kind == 1)
    {
        // A cubic in t with coefficients a, b and c, evaluated from the inside out. At t = 0 it
        // gives x0, and at t = 1 the terms cancel to x1, so neighbouring segments meet at the
        // table samples.
        const FourLanes a = x1 - xm1;
        const FourLanes b =
            ((FourLanes::all(2.0f) * xm1 - FourLanes::all(5.0f) * x0) + FourLanes::all(4.0f) * x1) - x2;
        const FourLanes c = (FourLanes::all(3.0f) * (x0 - x1) + x2) - xm1;
        return x0 + (FourLanes::all(0.5f) * t) * (a + t * (b + t * c));
    }
    else
    {
        // Centring t on the middle of the segment lets the sums e1 and e2 serve both the square
        // and the constant term. The curve still meets x0 at t = 0 and x1 at t = 1. For neighbours
        // 0, 1, 3, 4 at t = 0.5, z is 0 and the result is -0.125 * 4 + 0.625 * 4 = 2.
        const FourLanes z = t - FourLanes::all(0.5f);
        const FourLanes e1 = xm1 + x2;
        const FourLanes e2 = x0 + x1;
        return (((e1 - e2) * FourLanes::all(0.5f)) * z + (x1 - x0)) * z +
               (FourLanes::all(-0.125f) * e1 + FourLanes::all(0.625f) * e2);
    }
}

/** One internal sample of the four lanes at their positions (in table samples). Each lane's
    neighbours come in one load from its masked start index: the table repeats its first samples
    past its end, so this reads the same samples as masking every index. */
template <int Kind>
[[gnu::always_inline]] inline FourLanes interpolate(const float* data, std::int32_t mask, FourLanes position)
{
    const __m128i whole = _mm_cvttps_epi32(position.v);
    const FourLanes t = position - FourLanes(_mm_cvtepi32_ps(whole));
    // Unsigned, so the masked indices widen to addresses for free.
    alignas(16) std::uint32_t start[4];
    // The linear kind loads from x0, the four-point kinds from one sample earlier. With a mask of
    // 2047 and position 0.25, the start is -1 & 2047 = 2047, and the load runs on through 2048 to
    // 2050. The table therefore needs three repeated samples past its end for the four-point kinds
    // and one for the linear kind.
    const __m128i first = Kind == 0 ? whole : _mm_sub_epi32(whole, _mm_set1_epi32(1));
    _mm_store_si128(reinterpret_cast<__m128i*>(start), _mm_and_si128(first, _mm_set1_epi32(mask)));

    if constexpr (Kind == 0)
    {
        // Loads just two floats, x0 and x1 of one lane, with no alignment requirement, so any
        // start index will do.
        auto pair = [&](int lane)
        { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + start[lane]))); };
        const __m128 lanes01 = _mm_unpacklo_ps(pair(0), pair(1)); // x0 of lanes 0 1, x1 of lanes 0 1
        const __m128 lanes23 = _mm_unpacklo_ps(pair(2), pair(3));
        const FourLanes x0 = _mm_movelh_ps(lanes01, lanes23);
        // movehl puts the upper half of its second operand first, which is why the operands are
        // swapped compared with the line above; otherwise lanes 2 and 3 would land in places 0 and
        // 1.
        const FourLanes x1 = _mm_movehl_ps(lanes23, lanes01);
        return x0 + (x1 - x0) * t;
    }
    else
    {
        // Until the transpose these names hold lanes rather than neighbours: xm1 has all four
        // neighbours of lane 0, x0 those of lane 1.
        __m128 xm1 = _mm_loadu_ps(data + start[0]);
        __m128 x0 = _mm_loadu_ps(data + start[1]);
        __m128 x1 = _mm_loadu_ps(data + start[2]);
        __m128 x2 = _mm_loadu_ps(data + start[3]);
        _MM_TRANSPOSE4_PS(xm1, x0, x1, x2); // rows of lanes become one vector per neighbour
        return interpolateLanes<Kind>(xm1, x0, x1, x2, t);
    }
}

/** The plain interpolation of one lane. */
float interpolateOne(int kind, const float* data, std::int32_t mask, float position)
{
    const std::int32_t k = integerPart(position);
    const float t = position - static_cast<float>(k);
    // Each index is masked by itself, so this form does not depend on the repeated samples past
    // the table's end. At k = 0 the index -1 masks to the last sample.
    const float xm1 = data[(k - 1) & mask];
    const float x0 = data[k & mask];
    const float x1 = data[(k + 1) & mask];
    const float x2 = data[(k + 2) & mask];
    switch (kind)
    {
    case 0:
        return x0 + (x1 - x0) * t;
    case 1:
        // The operations are grouped as in interpolateLanes, to keep rounding comparable between
        // the two forms.
        return x0 + 0.5f * t *
                        ((x1 - xm1) +
                         t * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) + t * (3.0f * (x0 - x1) + x2 - xm1)));
    default:
    {
        const float z = t - 0.5f;
        const float e1 = xm1 + x2;
        const float e2 = x0 + x1;
        return ((e1 - e2) * 0.5f * z + (x1 - x0)) * z + (-0.125f * e1 + 0.625f * e2);
    }
    }
}

/** Wraps phases that reached the table length back by one length. Both candidates are formed at
    once, which keeps the phase's dependency chain short; phase - 0 would equal phase anyway. */
[[gnu::always_inline]] inline FourLanes wrapOnce(FourLanes phase, FourLanes length)
{
    // Only one length comes off, so a lane's increment must not exceed the table length if the
    // phase is to stay in range. With length 2048, 2050.5 becomes 2.5, but 4100 becomes 2052. A
    // phase equal to the length goes to 0.
    return FourLanes::select(_mm_cmpge_ps(phase.v, length.v), phase, phase - length);
}
} // namespace

// The coefficient is the share of the remaining gap kept after each output sample, whatever the
// oversampling factor, so the rate to pass is the output rate. At 48000 the exponent is -2π / 960,
// giving about 0.9935; after 960 samples roughly 0.2 % of the gap is left.
void WavetableOsc::WavetableRenderer::setGlideCoefficient(float sampleRate)
{
    // A rate that is not positive has no period: the increment jumps.
    glideCoefficient = sampleRate > 0.0f ? std::exp(-twoPi / (0.02f * sampleRate)) : 0.0f;
}

void WavetableOsc::WavetableRenderer::startRow(const WavetableDefinition* newRow, std::uint8_t newNote,
                                               float cyclesPerInternalSample)
{
    row = newRow;
    note = newNote;
    // A caller that carries phases over from another renderer has to write them after this call.
    for (float& phase : phases)
        phase = 0.0f;
    // Must come before the target is updated: the glide then runs from the previous target to the
    // new one. In the reverse order both would be equal and the pitch would jump.
    smoothedIncrement = targetIncrement;
    // Without the resets, the filters would mix samples of the former row into the start of this
    // one.
    outputStage.reset();
    inputStage.reset();
    updateTargetIncrement(cyclesPerInternalSample);
}

// Folds a missing row, a missing table for the note, missing data and a zero size into one null,
// so callers need a single check before reading the data.
const WavetableOsc::WavetableRenderer::Table* WavetableOsc::WavetableRenderer::currentTable() const
{
    if (!row) return nullptr;
    const Table* table = row->tableForNote(note);
    return table && table->data && table->size > 0 ? table : nullptr;
}

std::uint64_t WavetableOsc::WavetableRenderer::tableLength() const
{
    const Table* table = currentTable();
    return table ? table->size : 0;
}

void WavetableOsc::WavetableRenderer::updateTargetIncrement(float cyclesPerInternalSample)
{
    if (const Table* table = currentTable())
        targetIncrement = static_cast<float>(table->size) * cyclesPerInternalSample;
}

// LevelsMove and PhasesMove say whether the dezippers are stepped inside the loop or read once
// before it. They are fixed for the whole call, so a dezipper that arrives midway is simply
// stepped on to the end.
template <int Kind, int Factor, bool LevelsMove, bool PhasesMove>
void WavetableOsc::WavetableRenderer::renderLoop(const Table& table, float* left, float* right, int count,
                                                 const Ratios& detuneRatios, VectorDezipper& leftLevels,
                                                 VectorDezipper& rightLevels, VectorDezipper& phaseOffsets)
{
    // Local copies of everything the loop updates: the outputs are floats that could alias
    // members, which would otherwise be reloaded after every output sample.
    VectorDezipper leftZ = leftLevels, rightZ = rightLevels, phaseZ = phaseOffsets;
    Vuvazi::Dsp::HalfBandDecimator input = inputStage, output = outputStage;
    const float* data = table.data.get();
    const auto mask = static_cast<std::int32_t>(table.mask);
    const FourLanes length = FourLanes::all(static_cast<float>(table.size));
    const FourLanes ratios = FourLanes::loadUnaligned(detuneRatios.data());
    const float target = targetIncrement;
    const float glide = glideCoefficient;
    float increment = smoothedIncrement;
    FourLanes laneIncrement = FourLanes::all(increment) * ratios;
    FourLanes phase = FourLanes::load(phases);

    // A resting dezipper is stepped once, on the local copy, and its value held for the block. For
    // a moving one the zero is a placeholder that is overwritten before its first use.
    FourLanes offsets = PhasesMove ? FourLanes::zero() : phaseZ.step() * length;
    FourLanes leftLevel = LevelsMove ? FourLanes::zero() : leftZ.step();
    FourLanes rightLevel = LevelsMove ? FourLanes::zero() : rightZ.step();

    // One output sample of the four lanes, before the levels.
    auto renderSample = [&]() __attribute__((always_inline))->FourLanes
    {
        // Once the increment has arrived, target + 0 * glide is the target itself.
        if (increment != target)
        {
            // Each output sample keeps the glide share of the gap: from 10 towards 20 with glide
            // 0.9 it goes 11, then 11.9. A coefficient of 0 arrives at once.
            increment = target + (increment - target) * glide;
            laneIncrement = FourLanes::all(increment) * ratios;
        }

        FourLanes values[Factor];
#pragma GCC unroll 4
        for (int f = 0; f < Factor; ++f)
        {
            if constexpr (PhasesMove) offsets = phaseZ.step() * length;
            // The offset, scaled from cycles to samples, is added only for the read and never
            // enters the running phase, so moving it causes no lasting drift. The sum may pass the
            // table's end: with length 2048, phase 1500 and offset 0.5, 2524 masks to 476.
            values[f] = interpolate<Kind>(data, mask, offsets + phase);
            phase = wrapOnce(phase + laneIncrement, length);
        }

        if constexpr (Factor == 1)
            return values[0];
        else if constexpr (Factor == 2)
            return input.process(values[0], values[1]);
        else
        {
            // The first stage brings four samples down to two and the second those two down to
            // one. Each stage has its own state because they run at different rates, and the pairs
            // must go in by time order.
            const FourLanes u0 = input.process(values[0], values[1]);
            const FourLanes u1 = input.process(values[2], values[3]);
            return output.process(u0, u1);
        }
    };

    int i = 0;
    // With count = 10 this loop writes two blocks of four and the next loop the last two samples.
    for (; i + 4 <= count; i += 4)
    {
        FourLanes weightedLeft[4], weightedRight[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
        {
            const FourLanes y = renderSample();
            if constexpr (LevelsMove)
            {
                leftLevel = leftZ.step();
                rightLevel = rightZ.step();
            }
            weightedLeft[k] = y * leftLevel;
            weightedRight[k] = y * rightLevel;
        }
        addLanesOfFour(weightedLeft, left + i);
        addLanesOfFour(weightedRight, right + i);
    }
    for (; i < count; ++i)
    {
        const FourLanes y = renderSample();
        if constexpr (LevelsMove)
        {
            leftLevel = leftZ.step();
            rightLevel = rightZ.step();
        }
        addLanes(y, leftLevel, rightLevel, left[i], right[i]);
    }

    // One more wrap covers a phase that came in above the length, for example one carried over
    // from a longer table, even when count is 0.
    wrapOnce(phase, length).store(phases);
    smoothedIncrement = increment;
    // Only what was stepped through the whole block is written back. The copies of resting
    // dezippers took a single step and are dropped.
    if constexpr (LevelsMove)
    {
        leftLevels = leftZ;
        rightLevels = rightZ;
    }
    if constexpr (PhasesMove) phaseOffsets = phaseZ;
    if constexpr (Factor > 1) inputStage = input;
    if constexpr (Factor > 2) outputStage = output;
}

template <int Kind, int Factor>
void WavetableOsc::WavetableRenderer::kernelEntry(WavetableRenderer& renderer, const Table& table,
                                                  float* left, float* right, int count,
                                                  const Ratios& detuneRatios, VectorDezipper& leftLevels,
                                                  VectorDezipper& rightLevels, VectorDezipper& phaseOffsets)
{
    // Left and right share one flag: if either still moves, both are stepped, which halves the
    // number of loop variants.
    const bool levelsMove = !(leftLevels.isAllArrived() && rightLevels.isAllArrived());
    const bool phasesMove = !phaseOffsets.isAllArrived();
    if (levelsMove && phasesMove)
        renderer.renderLoop<Kind, Factor, true, true>(table, left, right, count, detuneRatios, leftLevels,
                                                      rightLevels, phaseOffsets);
    else if (levelsMove)
        renderer.renderLoop<Kind, Factor, true, false>(table, left, right, count, detuneRatios, leftLevels,
                                                       rightLevels, phaseOffsets);
    else if (phasesMove)
        renderer.renderLoop<Kind, Factor, false, true>(table, left, right, count, detuneRatios, leftLevels,
                                                       rightLevels, phaseOffsets);
    else
        renderer.renderLoop<Kind, Factor, false, false>(table, left, right, count, detuneRatios, leftLevels,
                                                        rightLevels, phaseOffsets);
}

void WavetableOsc::WavetableRenderer::selectKernel(int kind, int oversamplingFactor)
{
    // Rows are interpolation kinds and columns are factors 1, 2 and 4.
    static constexpr Kernel kernels[3][3] = {
        {&kernelEntry<0, 1>, &kernelEntry<0, 2>, &kernelEntry<0, 4>},
        {&kernelEntry<1, 1>, &kernelEntry<1, 2>, &kernelEntry<1, 4>},
        {&kernelEntry<2, 1>, &kernelEntry<2, 2>, &kernelEntry<2, 4>},
    };
    const int factorIndex = oversamplingFactor == 1   ? 0
                            : oversamplingFactor == 2 ? 1
                            : oversamplingFactor == 4 ? 2
                                                      : -1;
    // Returning before any assignment keeps kernel, interpolation and factor in agreement.
    // processReference reads the last two, so a partial update would make it compute something
    // other than the kernel does.
    if (kind < 0 || kind > 2 || factorIndex < 0) return;
    kernel = kernels[kind][factorIndex];
    interpolation = kind;
    factor = oversamplingFactor;
}

void WavetableOsc::WavetableRenderer::process(float* left, float* right, int count,
                                              const Ratios& detuneRatios, VectorDezipper& leftLevels,
                                              VectorDezipper& rightLevels, VectorDezipper& phaseOffsets)
{
    const Table* table = currentTable();
    // On this early return the dezippers are not stepped either, so their ramps wait until there
    // is something to play.
    if (!table || !kernel) return;
    kernel(*this, *table, left, right, count < 0 ? 0 : count, detuneRatios, leftLevels, rightLevels,
           phaseOffsets);
}

void WavetableOsc::WavetableRenderer::processReference(float* left, float* right, int count,
                                                       const Ratios& detuneRatios, VectorDezipper& leftLevels,
                                                       VectorDezipper& rightLevels,
                                                       VectorDezipper& phaseOffsets)
{
    const Table* table = currentTable();
    if (!table || !kernel) return;
    const float* data = table->data.get();
    const auto mask = static_cast<std::int32_t>(table->mask);
    const auto length = static_cast<float>(table->size);

    for (int i = 0; i < count; ++i)
    {
        // Runs without the arrival test of the fast loop; once the gap is 0 the result is the
        // target anyway.
        smoothedIncrement = targetIncrement + (smoothedIncrement - targetIncrement) * glideCoefficient;
        float laneIncrement[4];
        for (int lane = 0; lane < 4; ++lane)
            laneIncrement[lane] = smoothedIncrement * detuneRatios[lane];

        alignas(16) float values[4][4] = {};
        for (int f = 0; f < factor; ++f)
        {
            alignas(16) float offsets[4];
            // Stepped for each internal sample even when at rest, where the fast loop takes one
            // value for the whole block.
            phaseOffsets.step().store(offsets);
            for (int lane = 0; lane < 4; ++lane)
            {
                const float position = offsets[lane] * length + phases[lane];
                values[f][lane] = interpolateOne(interpolation, data, mask, position);
                phases[lane] += laneIncrement[lane];
                if (phases[lane] >= length) phases[lane] -= length;
            }
        }

        // This is already the result for factor 1; the branches below replace it for 2 and 4.
        FourLanes y = FourLanes::load(values[0]);
        if (factor == 2)
            y = inputStage.process(FourLanes::load(values[0]), FourLanes::load(values[1]));
        else if (factor == 4)
        {
            const FourLanes u0 = inputStage.process(FourLanes::load(values[0]), FourLanes::load(values[1]));
            const FourLanes u1 = inputStage.process(FourLanes::load(values[2]), FourLanes::load(values[3]));
            y = outputStage.process(u0, u1);
        }

        alignas(16) float lanes[4], leftLevel[4], rightLevel[4];
        y.store(lanes);
        leftLevels.step().store(leftLevel);
        rightLevels.step().store(rightLevel);
        // Lanes 0 and 2 are added first, then 1 and 3, in the same pairs as addLanes, so that
        // rounding matches.
        left[i] += (lanes[0] * leftLevel[0] + lanes[2] * leftLevel[2]) +
                   (lanes[1] * leftLevel[1] + lanes[3] * leftLevel[3]);
        right[i] += (lanes[0] * rightLevel[0] + lanes[2] * rightLevel[2]) +
                    (lanes[1] * rightLevel[1] + lanes[3] * rightLevel[3]);
    }
    // Mirrors the closing wrap of renderLoop, so both forms leave the same phases for the next
    // block.
    for (float& phase : phases)
        if (phase >= length) phase -= length;
}
} // namespace Reru::Osc
