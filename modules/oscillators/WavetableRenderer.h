#pragma once

#include "modules/oscillators/HalfBandDecimator.h"
#include "modules/oscillators/VectorDezipper.h"
#include "modules/oscillators/WavetableDefinition.h"
#include "modules/oscillators/WavetableOsc.h"

#include <array>
#include <cstdint>

namespace Reru::Osc
{
/** Renders one row of a wavetable set for one voice as four lanes that read the row's table for
    the note, each with its own detune ratio, phase offset and levels. Interpolates linearly (0),
    with a four-point cubic (1) or a four-point second-order polynomial (2), at one, two or four
    times the output rate with half-band decimation back. Audio thread; allocates nothing. */
class alignas(32) WavetableOsc::WavetableRenderer
{
public:
    using Table = WavetableDefinition::Table;
    using Ratios = std::array<float, 4>;
    using Kernel = void (*)(WavetableRenderer& renderer, const Table& table, float* left, float* right,
                            int count, const Ratios& detuneRatios, VectorDezipper& leftLevels,
                            VectorDezipper& rightLevels, VectorDezipper& phaseOffsets);

    /** The increment glides with a 20 ms period at this rate. */
    void setGlideCoefficient(float sampleRate);
    /** The kernel for an interpolation kind (0, 1, 2) and oversampling factor (1, 2, 4); any
        other combination keeps the kernel as it was. */
    void selectKernel(int interpolation, int oversamplingFactor);
    bool hasKernel() const { return kernel != nullptr; }

    /** Starts a row from phase 0 with cleared decimation; the increment glides on from the
        current target. */
    void startRow(const WavetableDefinition* newRow, std::uint8_t newNote, float cyclesPerInternalSample);
    void clearRow() { row = nullptr; }
    /** Samples in the row's table for the note; 0 without one. */
    std::uint64_t tableLength() const;
    void updateTargetIncrement(float cyclesPerInternalSample);

    /** Adds count samples of the four lanes into left and right, stepping the dezippers: level
        dezippers once per output sample, phase offsets (in cycles) once per internal sample.
        Without a table for the note or without a kernel it adds nothing and keeps its phases. */
    void process(float* left, float* right, int count, const Ratios& detuneRatios, VectorDezipper& leftLevels,
                 VectorDezipper& rightLevels, VectorDezipper& phaseOffsets);

    /** The same result as process, one lane and one step at a time and with no specialised loop:
        the form the loops are checked against. */
    void processReference(float* left, float* right, int count, const Ratios& detuneRatios,
                          VectorDezipper& leftLevels, VectorDezipper& rightLevels,
                          VectorDezipper& phaseOffsets);

    /** Read positions of the lanes in samples of the current table, 0 <= phase < length. A voice
        carries them over from one row to the next. */
    alignas(16) float phases[4] = {};

    float getTargetIncrement() const { return targetIncrement; }
    float getSmoothedIncrement() const { return smoothedIncrement; }

private:
    template <int Kind, int Factor>
    static void kernelEntry(WavetableRenderer& renderer, const Table& table, float* left, float* right,
                            int count, const Ratios& detuneRatios, VectorDezipper& leftLevels,
                            VectorDezipper& rightLevels, VectorDezipper& phaseOffsets);
    template <int Kind, int Factor, bool LevelsMove, bool PhasesMove>
    void renderLoop(const Table& table, float* left, float* right, int count, const Ratios& detuneRatios,
                    VectorDezipper& leftLevels, VectorDezipper& rightLevels, VectorDezipper& phaseOffsets);

    const Table* currentTable() const;

    float targetIncrement = 1.0f;
    Vuvazi::Dsp::HalfBandDecimator outputStage;
    Vuvazi::Dsp::HalfBandDecimator inputStage;
    const WavetableDefinition* row = nullptr;
    std::uint8_t note = 0;
    float glideCoefficient = 0.0f;
    float smoothedIncrement = 0.0f;
    Kernel kernel = nullptr;
    int interpolation = 0;
    int factor = 1;
};
} // namespace Reru::Osc
