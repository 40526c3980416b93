#pragma once

#include "dsp/foundation/QuadOscillator.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruOsc.h"
#include "framework/ISampleDataProviderInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Reru::Osc
{
/** The four-lane oscillator module ("@DuviZIda", "Zaze-Z Osc"): each lane one of six
    band-limited shapes with its own level, interval, pulse width and phase, summed to one mono
    signal that the voice pans. Draws each lane's waveform for displays. */
class DuviZIda : public ReruOsc, public Vuvazi::ISampleDataProviderInterface
{
public:
    class Voice;

    static constexpr std::int32_t numParameters = 35;
    enum Parameter : std::int32_t
    {
        shapeParameter = 11,
        levelParameter = 15,
        transposeParameter = 19,
        fineParameter = 23,
        pulseWidthParameter = 27,
        phaseParameter = 31,
    };

    DuviZIda(ReruInstrument* owner, const std::string& uid);
    ~DuviZIda() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void setParameter(std::int32_t index, float value) override;

    int getNumWaveforms() override { return 4; }
    /** Lane index (0..3) over numPoints points holding 2·numPeriods periods. Caller owns it. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return getName(); }

    /** The lane type of a "Shape" value: trunc(5·v + 0.5), within 0..5. */
    static std::int32_t shapeType(float value);
    /** A lane's interval in semitones from its "Transpose" and "Fine" values. */
    static float laneInterval(float transpose, float fine);
    static const char* shapeName(std::int32_t type);
};

/** One note of the four-lane oscillator: all six shapes of all four lanes per sample, each lane
    taking its own. Levels and pulse widths apply at the next block, unsmoothed; phases restart
    only when the voice is prepared. Audio thread; allocates nothing. */
class alignas(32) DuviZIda::Voice : public ReruOsc::OscVoice
{
public:
    explicit Voice(Vuvazi::InternalSynth* synth);
    ~Voice() override;

    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void setParameter(std::int32_t index, float value) override;
    /** Prepares the voice (phases, types and pulse positions restart), then the base pushes
        every parameter. */
    void markAllocated() override;
    void updateFrequency(float keyTrackedNote) override;

    const Duzar::Ruzave::MiniClone::QuadOscillator& getOscillator() const { return oscillator; }
    const float* getIncrements() const { return increments; }
    const float* getRatios() const { return ratios; }
    const float* getPulseWidths() const { return pulseWidths; }

private:
    void renderFrames(float* left, float* right, std::int32_t frames);

    alignas(16) float ratios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) float pulseWidths[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    alignas(16) float increments[4] = {};
    alignas(16) float appliedPhases[4] = {};
    alignas(16) float levels[4] = {};
    alignas(16) float phaseShift[4] = {};
    alignas(16) float typeMasks[Duzar::Ruzave::MiniClone::QuadOscillator::typeCount][4] = {};
    Duzar::Ruzave::MiniClone::QuadOscillator oscillator;
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
};
} // namespace Reru::Osc
