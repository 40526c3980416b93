#pragma once

#include "engine/modules/ReruPlugin.h"
#include "framework/modules/ModulationLink.h"
#include "framework/modules/Voice.h"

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
    /** Asked before the voice renders a piece as a sound source of a macro voice: false skips
        the piece (the voice keeps playing). */
    virtual bool readyToRenderAsSource() { return true; }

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

protected:
    ReruPlugin* module;

private:
    /** Stores the value, applies it and, on the newest voice, records it as the module's value. */
    void storeAndApply(std::int32_t index, float value);
};
} // namespace Reru
