#pragma once

#include "engine/modules/OscVoice.h"
#include "modules/oscillators/VectorDezipper.h"
#include "modules/oscillators/WavetableOsc.h"
#include "modules/oscillators/WavetableRenderer.h"

#include <array>
#include <cstdint>

namespace Reru::Osc
{
/** One note of the wavetable oscillator: a row of the module's published set through four
    lanes, with smoothed lane levels and phase offsets, and a crossfade to a second renderer
    when "Index" picks another row. Audio thread; allocates nothing. */
class alignas(32) WavetableOsc::Voice : public ReruOsc::OscVoice
{
public:
    explicit Voice(Vuvazi::InternalSynth* synth);
    ~Voice() override;

    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void setParameter(std::int32_t index, float value) override;
    /** Voice start: forgets the row and the crossfade, then the base pushes the parameters. */
    void markAllocated() override;
    /** The note: adopts the published set and picks the kernel. */
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    /** Voice end: forgets the set, so the next note adopts the published one afresh. */
    void detachOwner() override;
    void reloadParameters() override;
    /** Finishes a crossfade begun at start and snaps the dezippers. */
    void startWithoutParent() override;
    void prepare() override;
    void updateFrequency(float keyTrackedNote) override;

    // Read by tests and the module.
    static float detuneRatio(float value);
    int getCurrentRow() const { return currentRow; }
    int getPendingRow() const { return pendingRow; }
    int getCrossfadeLength() const { return crossfadeLength; }
    int getCrossfadeRemaining() const { return crossfadeRemaining; }
    const WavetableSet* getUsedSet() const { return usedSet; }
    const std::array<float, 4>& getDetuneRatios() const { return detuneRatios; }
    const std::array<float, 4>& getVolumes() const { return volumes; }
    float getCyclesPerInternalSample() const { return cyclesPerInternalSample; }
    int getOversamplingFactor() const { return oversamplingFactor; }
    WavetableRenderer& getCurrentRenderer() { return *current; }
    WavetableRenderer& getIncomingRenderer() { return *incoming; }
    const VectorDezipper& getDezipper(int index) const { return dezippers[index]; }

private:
    enum Dezipper
    {
        currentLeft,
        currentRight,
        currentPhase,
        incomingLeft,
        incomingRight,
        incomingPhase,
    };

    void selectTable(int row);
    void adoptWavetableSet(const WavetableSet* set);
    /** Adopts a newly published set; the caller holds the module's reader count. */
    void testUsedSet();
    void resetDezippers();
    void applyTargets();
    void renderRows(float* left, float* right, std::int32_t frames);
    const WavetableDefinition* rowOf(const WavetableSet* set, int row) const;

    WavetableOsc* owner;
    WavetableRenderer renderers[2];
    WavetableRenderer* current = &renderers[0];
    WavetableRenderer* incoming = &renderers[1];
    std::array<float, 4> detuneRatios{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> panLeft{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> panRight{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> volumes{0.25f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> phaseOffsets{};
    bool levelsChanged = true;
    bool phasesChanged = true;
    VectorDezipper dezippers[6];
    float cyclesPerInternalSample = 1.0f;
    int oversamplingFactor = 1;
    float inverseOversampling = 1.0f;
    int pendingRow = -1;
    int currentRow = -1;
    float crossfadeStep = 0.0f;
    int crossfadeRemaining = 0;
    int crossfadeLength = 1;
    const WavetableSet* usedSet = nullptr;
    std::uint64_t usedSerial = 0;
    bool frequencyChanged = false;
};
} // namespace Reru::Osc
