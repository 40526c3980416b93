#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillator.h"

#include <bit>
#include <cstdint>

namespace Duzar::Ruzave
{
/** One oscillator of a modern analogue voice: the band-limited waveforms with phase warp, top
    clip, step quantiser, a swept second layer, linear or exponential FM and hard sync, rendered at
    1, 2 or 4 times the rate and decimated; the special models for shapes 9 … 19; and beside them
    a ring product with the other oscillator, a sub oscillator, coloured noise and an auxiliary
    sine. */
class MultiModeOscillator
{
public:
    static constexpr int32_t maximumFactor = 4;

    enum Shape : int32_t
    {
        waveshaper = 9,
        threeOpFm = 10,
        formant = 11,
        polySaw = 12,
        polySquare = 13,
        physical = 14,
        electric = 15,
        feedback = 16,
        additive = 17,
        organ = 18,
        tunedNoise = 19,
        shapes = 20,
    };
    enum SubShape : int32_t
    {
        squareDown1 = 0,
        pulseDown1 = 1,
        squareDown2 = 2,
        pulseDown2 = 3,
        sineDown1 = 4,
        sineDown2 = 5,
    };
    enum FmMode : int32_t
    {
        fmOff = 0,
        fmLinear = 1,
        fmExponential = 2,
    };
    enum NoiseColour : int32_t
    {
        pink = 0,
        white = 1,
        blue = 2,
        violet = 3,
    };

    struct Output
    {
        float main = 0.0f;
        float left = 0.0f;
        float right = 0.0f;
        float ring = 0.0f;
        float sub = 0.0f;
        float noise = 0.0f;
        float sine = 0.0f;
    };

    /** Starts a note; returns the oversampling factor the shape runs at (2 and 4 as asked for
        the basic shapes, halved for "3 OP FM" and "Formant", 1 for the other special shapes). */
    int32_t setup(int32_t requestedFactor, int32_t shape, int32_t subShape, int32_t fmMode, bool noiseOn,
                  float baseRate, float initialPhase, float startFrequency, int32_t noiseColour,
                  bool auxiliarySineOn);

    // Parameter targets, 0 … 1; in the first block after setup the smoothed values jump to them.
    // While a special model plays they are its raw P1 … P6.
    void setShape(float x) { setTarget(0, x); }
    void setWarp(float x) { setTarget(1, x); }
    void setSweepRatio(float x) { setTarget(2, x); }
    void setSweepLevel(float x) { setTarget(3, x); }
    /** Drive x, with the soft knee at 1. */
    void setDrive(float x) { setDrive(x, 1.0f); }
    // The writes a control step repeats take no call: these are inline.
    void setDrive(float x, float newKnee)
    {
        if (special)
        {
            setTarget(4, x);
            return;
        }
        const float t = 1.0f - x;
        setTarget(4, 1.0f - t * t);
        if (newKnee != knee)
        {
            kneeChanged = true;
            parametersSettled = fastPath = false;
        }
        knee = newKnee;
    }
    void setSteps(float x) { setTarget(5, x); }
    /** FM depth (smoothed) and offset (at once). */
    void setFm(float depth, float offset)
    {
        fmDepthTarget = depth;
        if (depth != fmDepth) fastPath = false;
        if (firstBlock) fmDepth = depth;
        fmOffset = offset;
    }
    void setSyncThreshold(float x);
    void setSubLowpass(float frequency)
    {
        if (!(baseRate > 0.0f) || frequency == subLowpassFrequency) return;
        setChangedSubLowpass(frequency);
    }
    void setRingLowpass(float frequency);

    /** One output sample at frequency (Hz). fm holds one input per sub-sample (may be null).
        Sync: called with syncIndex < 0 the oscillator is a master and writes the sub-sample index
        and new phase of a wrap into syncIndex and syncPhase; with syncIndex ≥ 0 it is a slave
        that jumps to syncPhase at that sub-sample once past its threshold. otherSubSamples are
        the other oscillator's sub-samples for the ring product (null: no ring). */
    void render(float frequency, const float* fm, int32_t& syncIndex, float& syncPhase,
                const float* otherSubSamples, Output& out)
    {
        // Settled parameters, idle stages and no sync to follow: the sample specialised for this
        // generator and factor does all there is to do.
        if (fastPath && syncIndex < 0)
            (this->*plainRenderer)(frequency, syncIndex, syncPhase, otherSubSamples, out);
        else
            renderGeneral(frequency, fm, syncIndex, syncPhase, otherSubSamples, out);
    }

    /** What a stretch of samples reads and where it goes, one entry a sample (the sub-sample
        arrays maximumFactor entries a sample); an output left null is not written, an input left
        null is absent. */
    struct Block
    {
        float* main = nullptr;
        float* left = nullptr;
        float* right = nullptr;
        float* ring = nullptr;
        float* sub = nullptr;
        float* noise = nullptr;
        float* sine = nullptr;
        /** This oscillator's DC-blocked sub-samples, for the other oscillator's FM and ring. */
        float* subSamples = nullptr;
        /** As a master: the sub-sample of the sample's last wrap (−1: none) and, where there is one,
            the phase it wrapped to. */
        int32_t* syncIndex = nullptr;
        float* syncPhase = nullptr;
        /** As a slave: the sub-sample at which to jump (−1: none) and the phase to jump to. */
        const int32_t* syncIndexIn = nullptr;
        const float* syncPhaseIn = nullptr;
        const float* fm = nullptr;
        const float* otherSubSamples = nullptr;
    };

    /** count output samples at one frequency, the same as count calls of render with the inputs
        and outputs of each sample taken from and written to b. Settled basic shapes render their
        stretches between a master's wraps in one loop; anything else goes sample by sample. The
        noise draws its values for the stretch after the waveform: a caller with another
        oscillator that draws from the same generator renders the two sample by sample. */
    void renderBlock(float frequency, int32_t count, const Block& b);
    /** The noise or a special model draws random values. */
    bool drawsRandomValues() const { return noiseOn || special; }

    /** The past sub-samples a decimator keeps: a ring of 8 slots of one output sample's
        sub-samples, each slot written twice (at position and 8 on) so that the taps read it
        without wrapping and whole slots at a time. */
    struct DecimatorHistory
    {
        alignas(16) float samples[16][maximumFactor] = {};
        int32_t position = 0;
    };

    /** One output sample of the decimator from factor() sub-samples (oldest first), with its
        history. */
    float decimate(const float* subSamples, DecimatorHistory& history) const;

    int32_t factor() const { return oversampling; }
    float phase() const { return run.phase; }
    /** This oscillator's last DC-blocked sub-samples, for the other oscillator's ring product. */
    const float* subSamples() const { return run.out; }
    const SpecialOscillator& specialModels() const { return specialOscillator; }

private:
    void setTarget(int32_t index, float x)
    {
        // A basic shape's repeated write of the same value (a number, to the bit) changes nothing:
        // the control step's writes take this path once the note has begun.
        if (!special && !firstBlock && x == targets[index] &&
            std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(targets[index]))
            return;
        setChangedTarget(index, x);
    }
    void setChangedTarget(int32_t index, float x);
    void setChangedSubLowpass(float frequency);
    void renderGeneral(float frequency, const float* fm, int32_t& syncIndex, float& syncPhase,
                       const float* otherSubSamples, Output& out);
    /** renderBlock for any case: stretches through the block renderer, the rest sample by sample. */
    void renderBlockInParts(float frequency, int32_t count, const Block& b);
    void updateRateCoefficients();
    void updateParameters();
    /** Moves the main phase on by dp: notes the first sub-sample past the sub oscillator's edge and
        a wrap, which a master also reports for its slave. */
    void advanceRun(float dp, float edge, int32_t j, bool slave, int32_t& syncIndex, float& syncPhase,
                    int32_t& crossing, bool& wrapped);
    template <int32_t n>
    void renderStages(float frequency, const float* fm, int32_t syncIndexIn, float syncPhaseIn,
                      int32_t& syncIndex, float& syncPhase, int32_t& crossing, bool& wrapped);
    template <int32_t n>
    void renderSpecial(float frequency, const float* fm, bool slave, int32_t& syncIndex, float& syncPhase,
                       int32_t& crossing, bool& wrapped, float& left, float& right);
    /** The sub oscillator's settings, read once for a stretch of samples. */
    struct SubSettings
    {
        int32_t shape;
        float sineStep, inverseFactor, dcCoefficient, b0, b1, b2, a1, a2;
    };
    SubSettings subSettings() const
    {
        return {subShape, subSineStep, inverseFactor, dcBaseCoefficient, subB0, subB1, subB2, subA1, subA2};
    }
    /** What the sub oscillator carries from sample to sample, with its wave (the member's, or a
        stretch's copy of it in locals). */
    template <typename Wave> struct SubStateOf
    {
        Wave wave;
        float level = -1.0f;
        int32_t crossings = 0;
        bool measuring = false;
        float age = 0.0f;
        float fallIn = 0.0f;
        float sinePhase = 0.0f;
        float state1 = 0.0f, state2 = 0.0f;
        float dcState = 0.0f;
    };
    /** The sub oscillator's sample once the main phase has moved to phase. */
    template <typename Sub>
    static float renderSub(Sub& state, const SubSettings& settings, float phase, int32_t crossing,
                           bool wrapped);
    /** The same, not inlined. */
    template <typename Sub>
    static float renderSubApart(Sub& state, const SubSettings& settings, float phase, int32_t crossing,
                                bool wrapped);
    /** The rest of a sample once its sub-samples stand: decimation, ring, sub, noise, outputs. */
    void finishSample(int32_t n, float frequency, int32_t crossing, bool wrapped, float left, float right,
                      const float* otherSubSamples, Output& out);
    /** Samples begin … end − 1 of a block of a settled basic shape with the state in locals, at
        n = 2 or 4 sub-samples a sample; with avx through code built for processors with AVX. */
    template <int32_t n, auto generate, bool avx>
    void renderPlainBlock(float frequency, int32_t begin, int32_t end, const Block& b);
    /** The same for a square sub oscillator (in the main wave's pass) or another. */
    template <int32_t n, auto generate, bool square>
    void renderOversampledStretch(float frequency, int32_t begin, int32_t end, const Block& b);
    /** renderOversampledStretch built for any processor, and for one with AVX. */
    template <int32_t n, auto generate, bool square>
    void renderOversampledAnywhere(float frequency, int32_t begin, int32_t end, const Block& b);
    template <int32_t n, auto generate, bool square>
    void renderOversampledWithAvx(float frequency, int32_t begin, int32_t end, const Block& b);
    /** The same at 1×, with the main output's DC block in the main wave's pass as well; with avx
        through code built for processors with AVX. */
    template <auto generate, bool avx>
    void renderSingleRateBlock(float frequency, int32_t begin, int32_t end, const Block& b);
    /** The same for a square sub oscillator (in the main wave's pass) or another; with avx in
        code built for AVX. */
    template <auto generate, bool square, bool avx>
    void renderSingleRateStretch(float frequency, int32_t begin, int32_t end, const Block& b);
    /** renderSingleRateStretch built for any processor, and for one with AVX (the same operations
        in fewer instructions). */
    template <auto generate, bool square>
    void renderSingleRateAnywhere(float frequency, int32_t begin, int32_t end, const Block& b);
    template <auto generate, bool square>
    void renderSingleRateWithAvx(float frequency, int32_t begin, int32_t end, const Block& b);
    struct BlockChunk;
    struct SubPass;
    /** The decimation of a chunk of a block into its main output, through the output's DC block
        or (without) into the chunk's decimated samples. */
    template <int32_t n> void decimateChunk(int32_t count, BlockChunk& chunk, bool withDcBlock);
    /** The passes of a chunk of a block after the main wave's, the sub oscillator's and the
        decimation, for any generator: sync and sub-sample outputs, ring product, outputs. */
    template <int32_t n> void finishChunk(int32_t start, int32_t count, BlockChunk& chunk, const Block& b);
    /** finishChunk at 1× in code built for AVX, which writes the outputs eight samples at a time. */
    void finishSingleRateChunkWithAvx(int32_t start, int32_t count, BlockChunk& chunk, const Block& b);
    template <int32_t n, bool eightAtATime>
    [[gnu::always_inline]] void finishChunkIn(int32_t start, int32_t count, BlockChunk& chunk,
                                              const Block& b);
    /** The auxiliary sine and the noise of a block. */
    void finishStretch(float frequency, int32_t begin, int32_t end, const Block& b);
    /** One sample of a settled basic shape through the shape's runner. */
    void renderPlainSample(float frequency, int32_t& syncIndex, float& syncPhase,
                           const float* otherSubSamples, Output& out);
    template <int32_t n>
    void renderSpecialSample(float frequency, int32_t& syncIndex, float& syncPhase,
                             const float* otherSubSamples, Output& out);
    void choosePlainRenderer();
    float decimateWith4(const float* x, DecimatorHistory& history) const;
    float renderNoise();
    float modulatedFrequency(float frequency, const float* fm, int32_t j) const;

    float baseRate = 0.0f;
    float oversampledRate = 0.0f;
    float inverseOversampledRate = 0.0f;
    int32_t oversampling = 1;
    float inverseFactor = 1.0f;
    bool initialised = false;
    int32_t preparedColour = -1;

    float smoothingCoefficient = 0.0f;
    float dcBaseCoefficient = 0.0f;
    float dcOversampledCoefficient = 0.0f;
    float violetCoefficient = 0.0f;
    float blueCoefficients[3] = {};

    const float* decimatorCoefficients = nullptr;
    /** 0, 1, 2 for 1, 2, 4 sub-samples. */
    int32_t runnerIndex = 0;
    float subLowpassFrequency = -1.0f;
    DecimatorHistory mainHistory;
    DecimatorHistory ringHistory;

    int32_t shape = 0;
    int32_t subShape = 0;
    int32_t fmMode = fmOff;
    bool noiseOn = false;
    bool auxiliaryOn = false;
    int32_t noiseColour = pink;
    bool special = false;
    bool specialPending = false;
    bool specialRepeatsChangeNothing = false;
    bool twoOutputs = false;
    bool firstBlock = true;
    float startFrequency = 0.0f;

    float targets[6] = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    float smoothed[6] = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    float raw[6] = {};
    float knee = 1.0f;
    bool kneeChanged = false;
    /** Every smoothed value has reached its target: the stages stand as configured. */
    bool parametersSettled = false;
    /** No FM, warp, clip, quantiser or sweep: the sub-samples take the short path. */
    bool stagesIdle = false;
    /** Nothing to smooth, configure or hand over, the stages idle and no FM: a master's sample is
        plainRenderer's. */
    bool fastPath = false;
    using PlainRenderer = void (MultiModeOscillator::*)(float, int32_t&, float&, const float*, Output&);
    PlainRenderer plainRenderer = nullptr;
    using BlockRenderer = void (MultiModeOscillator::*)(float, int32_t, int32_t, const Block&);
    /** The basic shape's stretch renderer (null for the special models). */
    BlockRenderer blockRenderer = nullptr;
    WaveGenerator plainGenerator = nullptr;
    int32_t plainFactor = -1;
    float fmDepthTarget = 0.0f;
    float fmDepth = 0.0f;
    float fmOffset = 0.0f;
    float exponentialDepth = 0.0f;
    float linearDepth = 0.0f;
    float sweepRatio = 1.0f;
    float sweepLevel = 0.0f;
    float sweepPhase = 0.0f;
    float syncThreshold = 0.0f;

    float subB0 = 1.0f, subB1 = 0.0f, subB2 = 0.0f, subA1 = 0.0f, subA2 = 0.0f;
    float ringCoefficient = 1.0f;
    float ringState = 0.0f;
    float subSineStep = 0.5f;
    SubStateOf<BandLimitedWave> sub;

    float dcMainState = 0.0f;
    float dcRingState = 0.0f;
    float dcNoiseState = 0.0f;
    float pinkState[3] = {};
    float blueState[3] = {};
    float violetState = 0.0f;
    float auxiliaryPhase = 0.0f;

    WaveShape waveShape;
    PhaseWarp warp;
    TopClip clip;
    StepQuantiser quantiser;
    BandLimitedWave mainWave;
    BandLimitedWave sweepWave;
    SpecialOscillator specialOscillator;

    /** The main generator's phase, DC blocker and last sub-samples. */
    WaveRun run;
};
} // namespace Duzar::Ruzave
