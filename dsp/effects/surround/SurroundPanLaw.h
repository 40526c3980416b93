#pragma once

#include "dsp/effects/common/SurroundChannels.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/UnitRange.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The five speakers of the panning circle, clockwise in fifths of a turn from the front left. */
enum SurroundCircle : int
{
    circleL = 0,  ///< at 0
    circleC = 1,  ///< at 0.2
    circleR = 2,  ///< at 0.4
    circleRs = 3, ///< at 0.6
    circleLs = 4, ///< at 0.8
};

/** The gain of a speaker a fraction t of a speaker spacing away from the source:
    1 − 1.225·t² + 0.225·t⁴ for t² < 1, else 0. Halfway between two speakers (t = 0.5) it is
    0.7078125, so each of the pair plays the source at about −3 dB. */
float panWeight(float t);

/** Places a source of the given gain at pos (turns, any real; only the fraction counts) on the
    circle: the two speakers around it take gain·panWeight of their distance, every speaker
    1e-15 more, which keeps the gains away from denormals. speakers[] in circle order. */
void panCircle(float pos, float gain, float speakers[5]);

/** A render call's six channels by name, taken once before the loop: L, R, Ls, Rs, C and LFE. */
struct SurroundPanChannels
{
    SurroundPanChannels(const float* const* in, float* const* out)
        : inL(in[0]), inR(in[1]), inLs(in[2]), inRs(in[3]), inC(in[4]), inLfe(in[5]), outL(out[0]),
          outR(out[1]), outLs(out[2]), outRs(out[3]), outC(out[4]), outLfe(out[5])
    {
    }

    const float *inL, *inR, *inLs, *inRs, *inC, *inLfe;
    float *outL, *outR, *outLs, *outRs, *outC, *outLfe;
};

/** What the two surround panners share: the instance's "Rate" descriptor that Sync switches
    between Hz and note divisions, the rotation LFO (free or following the transport), the
    control period of about 1.45 ms at which the gains are designed and across which they ramp
    linearly, the LFE share of the front pair, and the block skeleton with its silence handling.
    A panner designs its gain matrix in computeGains and renders stretches between control ticks
    in render. */
class SurroundPanBase : public TarnEffect
{
public:
    /** The outputs of each input's gains, in order. */
    enum SpeakerOutput : int
    {
        toL,
        toR,
        toC,
        toLs,
        toRs,
    };

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == rateIndex; }

    /** Samples per control period: 64 at 44.1 kHz, 69 at 48 kHz. */
    int32_t getControlPeriod() const { return period; }
    /** The rotation LFO's phase, in (−1, 1] while it runs; one cycle is 2. */
    float getPhase() const { return phase; }
    bool isSynced() const { return syncOn; }

    /** Cycles per beat of the sixteen divisions of the synced rate, in list order. */
    static float cyclesPerBeat(int32_t division);
    /** The option types of the shared controls, for the panners' tables. */
    static const vqParameterType& autoOptions();
    static const vqParameterType& rearOrderOptions();
    static const vqParameterType& syncSwitch();

protected:
    /** The controls both panners share, last in each table in this order from its row
        firstShared on; "Rate" is the last row. */
    enum SharedControl : int64_t
    {
        sharedRearOrder,
        sharedLfeLevel,
        sharedRotate,
        sharedAuto,
        sharedSync,
        sharedRate,
        sharedControlCount,
    };

    /** rateRow: the table row of "Rate", whose index the descriptor copy keeps. */
    SurroundPanBase(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor& rateRow,
                    int64_t firstShared);

    /** initial: the gains take the design at once; otherwise they ramp to it over one period. */
    virtual void computeGains(bool initial) = 0;
    /** Renders samples [0, count) of the stretch: in and out point at its first sample. */
    virtual void render(const float* const* in, float* const* out, int64_t count) = 0;
    /** Clears the panner's own control values before prepare re-applies every parameter. */
    virtual void clearControls() = 0;

    /** Applies index when it is one of the shared controls (x is its stored value) and says
        whether it was. */
    bool applySharedControl(int64_t index, float x);

    /** The circle position of the field: rotation alone without the LFO (whose phase then rests
        at 1), else one turn per LFO cycle in the LFO's direction on top of the rotation. */
    float fieldPosition();

    /** Installs a design into the ramping gains: at once, or as steps reaching it after one
        control period. The LFE gain follows its target the same way. */
    void takeDesign(float* current, float* steps, const float* design, int count, bool initial);
    /** One input's speaker gains from its share of each circle point (circle order): keepCentre
        of the centre stays on C and phantom of it goes to L and R each; then every gain is drawn
        towards an even floor by (1 − amount), and the rear pair swaps when the order asks. */
    void speakerGains(const float circle[5], float keepCentre, float phantom, float amount, float floor,
                      float out[5]) const;

    /** Rotation in percent, −100 … 100. */
    float rotation = 0.0f;
    /** 0 without the LFO, +0.5 clockwise ("Right"), −0.5 counter-clockwise. */
    float autoDirection = 0.0f;
    float lfeTarget = 0.0f;
    bool rearSwap = true;
    float lfeGain = 0.0f;
    float lfeStep = 0.0f;

private:
    void controlTick();
    /** The shared controls by meaning; x is the stored value. */
    void applyRotation(float x);
    void applyAuto(float x);
    void applyLfeLevel(float x);
    void applyRearOrder(float x);
    void applySync(float x);
    void applyRate(float x);

    const int64_t firstShared;

    const int64_t syncIndex;
    const int64_t rateIndex;
    SwappableDescriptor rateDescriptor;
    bool syncOn = false;
    float cycleFactor = 0.0f;
    float inverseN = 1.0f;
    int32_t countdown = 1;
    int32_t period = 1;
    float phaseStep = 0.0f;
    float phase = 1.0f;
    bool recompute = false;
    SurroundChannels channels;
};
} // namespace Duzar::Ruzave
