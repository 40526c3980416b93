#pragma once

#include "engine/modules/ReruPlugin.h"
#include "framework/modules/ModulationLink.h"
#include "framework/modules/Voice.h"
#include "framework/shell/OutputGuard.h"

#include <cstdint>

namespace Vuvazi
{
class TuningScale;
} // namespace Vuvazi

namespace Reru
{
/** The voice base of every engine module: a per-voice copy of the module's parameter values
    that links can modulate, pushed to the concrete voice at note on and on change, and the link
    to a voice of the module's feedback module. */
class ReruPlugin::ReruVoice : public Vuvazi::IVoiceWithFadeout, public Vuvazi::ModulationTarget
{
public:
    explicit ReruVoice(ReruPlugin* module);
    /** As a voice manager builds its voices: synth is the module that owns the manager. */
    explicit ReruVoice(Vuvazi::InternalSynth* synth) : ReruVoice(static_cast<ReruPlugin*>(synth)) {}
    ~ReruVoice() override;

    void controlUpdate() override;
    /** Note on: copies and pushes every parameter, starts the linked voice, then prepares. */
    void markAllocated() override;
    void refresh() override { prepare(); }
    void detachOwner() override;
    void childVoiceDestroyed(Vuvazi::IVoice* voice) override;
    void childVoiceDetached(Vuvazi::IVoice* voice) override;

    virtual float getModuleParameter(std::int32_t index);
    virtual bool isModuleParameterBipolar(std::int32_t index);
    virtual void settingsChanged() {}
    virtual void reloadParameters();
    virtual void setVoiceBlockSize(std::int32_t size) {}
    virtual void reprepare() { prepare(); }
    virtual void startWithoutParent();
    /** Stores and applies a value that differs from the stored one. */
    virtual void applyParameter(std::int32_t index, float value);
    virtual void bypassChanged(bool bypassed);
    virtual void voiceHook() {}
    virtual void tempoChanged(float beatsPerMinute) {}
    virtual void tempoSyncChanged(bool on) {}
    virtual void processBypassed(float** outputs, std::int32_t offset, std::int32_t frames) {}
    /** This voice or its linked voice when it belongs to the module of that serial number. */
    virtual Vuvazi::IVoice* findVoiceOfModule(std::int64_t serialNumber);
    /** Recomputes the voice's internal state from its parameter values. */
    virtual void prepare() {}
    /** Told around the note start's pass that hands every parameter to setParameter in index
        order, so that work done for several parameters can be done once. slotsHold: every value
        handed is the one the voice's slots held when the pass began. */
    virtual void beginNoteStartParameters(bool slotsHold) {}
    virtual void endNoteStartParameters() {}
    /** Asked before the voice renders a piece as a sound source of a macro voice: false skips
        the piece (the voice keeps playing). */
    virtual bool readyToRenderAsSource() { return true; }
    /** The voice as the one sound source of a macro voice that adds it at unit gain, without a
        linked voice: adds its next frames into left and right as the macro voice would (ready or
        passed by, rendered, the sums looked at for samples that are not finite), and answers
        false when the voice is to be dropped. Its own share of the last frame, apart from what
        was there before, goes into lastLeft and lastRight. Frames above 0. Asked of a voice that
        sets rendersAsOnlySource; the macro voice takes the steps itself for the others. */
    virtual bool renderAsOnlySource(float* left, float* right, std::int32_t frames, float& lastLeft,
                                    float& lastRight);
    /** One voice of a run of sources rendered as the only sources of their macro voices: the
        source and where its share of the last frame goes. */
    struct OnlySourceJob
    {
        ReruVoice* source;
        float* lastLeft;
        float* lastRight;
    };
    /** renderAsOnlySource of each job's source in turn, into the same outputs; asked of the first
        job's source, and every source of the run is a voice of its module. Stops after the first
        source that is to be dropped, and answers its index (count when every source is kept): the
        jobs after it are not rendered. A kept source leaves its macro voice as it was. */
    virtual std::int32_t renderRunAsOnlySources(const OnlySourceJob* jobs, std::int32_t count, float* left,
                                                float* right, std::int32_t frames);
    /** Renders into target, adding to what is there, then looks at the sums unless the render
        vouched for them: a sample that is not finite silences the frames and stops the module.
        False when the voice is to be dropped. */
    __attribute__((always_inline)) bool renderAndCheck(float** target, std::int32_t frames)
    {
        outputFoundFinite = false;
        bool running = render(target, target, 0, frames);
        // Both sides in one pass, as the module's own check would look at them.
        if (!outputFoundFinite && !Vuvazi::OutputGuard::pairFinite(target[0], target[1], frames))
        {
            module->silenceAndStopForNonFinite(target, 2, 0, frames);
            running = false;
        }
        return running;
    }

    void setModulation(std::int32_t index, float value) override { applyParameter(index, value); }
    float getModulation(std::int32_t index) override;
    float getUnmodulatedValue(std::int32_t index) override;
    /** The module's stored values are the unmodulated ones; an equal value is not applied again. */
    bool unmodulatedChangeCount(std::uint32_t& count) override
    {
        count = module->getParameterWriteCount();
        return true;
    }
    bool isBipolarSlot(std::int32_t index) override;

    /** The owning instrument's tuning scale, or the process-wide default one. */
    const Vuvazi::TuningScale& getTuningScale() const;
    ReruPlugin* getModule() const { return module; }

    Vuvazi::IVoice* linkedVoice = nullptr;
    /** Set by a render that added into every one of its frames of both outputs and found every
        sum it left there finite, as it added them. A macro voice clears it before it asks a
        source to render, and reads the outputs again for samples that are not finite only when
        the source did not set it. */
    bool outputFoundFinite = false;
    /** Set by a voice whose renderAsOnlySource does the steps in fewer calls than the macro voice. */
    bool rendersAsOnlySource = false;
    /** Set by the voices of sound-source modules (ReruOsc::OscVoice), whose look before a render
        a macro voice may call directly. */
    bool isOscillatorVoice = false;
    /** Set by the voices of modulator modules (ReruModulator::ModulatorVoice), which a macro
        voice then reaches with a plain cast where it looks for their links at every note. */
    bool isModulatorVoice = false;

protected:
    ReruPlugin* module;

private:
    /** Stores the value, applies it and, on the newest voice, records it as the module's value. */
    void storeAndApply(std::int32_t index, float value);
    /** storeAndApply with the module's manager already looked up (null: none). */
    void storeAndApplyIn(Vuvazi::IVoiceManager* manager, std::int32_t index, float value);
    /** The first count values of the module, as getParameter answers them. */
    void readModuleValues(float* values, std::int32_t count) const;
    /** The note start's pass of storeAndApplyIn over values read before it (see markAllocated). */
    void applyKeptValues(Vuvazi::IVoiceManager* manager, const float* values, std::int32_t count);
};
} // namespace Reru
