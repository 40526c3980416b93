#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/ModulationLink.h"

#include <cstdint>

namespace Vuvazi
{
class InternalSynth;
} // namespace Vuvazi

namespace Reru
{
/** The voice base of every modulator: a module voice whose own parameters can be modulated and
    the source its modulator's runtime links start from. Each modulator supplies getOutput and
    computeOutput; this base reports depth and polarity, freezes, follows the bypass state and
    lets its links go when it ends. */
class ReruModulator::ModulatorVoice : public ReruPlugin::ReruVoice, public Vuvazi::ModulationSource
{
public:
    explicit ModulatorVoice(ReruModulator* owner);
    /** As a voice manager builds its voices: synth is the modulator that owns the manager. */
    explicit ModulatorVoice(Vuvazi::InternalSynth* synth);
    /** Unlinks every outgoing link (the source part goes first). */
    ~ModulatorVoice() override = 0;

    std::int32_t getNumChannels() override { return 1; }
    /** Applies the voice's own modulations, then computes new outputs unless frozen. */
    void controlUpdate() override;
    /** A modulator voice's modulations are its links alone. */
    void updateModulations() final { updateOwnModulations(); }
    /** The module voice's count, which the links' update reads straight from the module. */
    bool unmodulatedChangeCount(std::uint32_t& count) final
    {
        return ReruPlugin::ReruVoice::unmodulatedChangeCount(count);
    }
    /** A modulator voice never finishes by itself. */
    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        return true;
    }
    /** Note on: the source is enabled unless the module is bypassed. */
    void markAllocated() override;
    /** The voice ends: its outgoing links go back to the pool. */
    void detachOwner() override;
    void bypassChanged(bool bypassed) override;
    virtual float getModAmount() { return getDepth(); }
    using ReruPlugin::ReruVoice::setNoteAndVelocity;
    /** A legato note change; restored is set when the layer returns to a key still held. */
    virtual void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity, bool restored)
    {
        setNoteAndVelocity(newNote, newVelocity);
    }
    virtual std::int32_t getBipolar();

    bool isAvailable() override { return true; }
    /** 0.5 (bipolar) or 0 while bypassed; otherwise the modulated "Mod amount". */
    float getDepth() override;
    std::int32_t getPolarity() override;
    /** True while "Freeze" is above 0.5. */
    bool isFrozen() const
    {
        return modulations.size() > static_cast<std::size_t>(freezeParameter) &&
               modulations[freezeParameter] > 0.5f;
    }

    ReruModulator* getModulator() const { return modulator; }

    /** Set by a voice that tells its parent voice, through childLevelChanged, every change of
        whether its first output is exactly 1 while it has not finished: a parent that reads
        that alone need not look into the voice. */
    bool tellsParentOfLevel = false;

protected:
    /** controlUpdate up to the new outputs: the voice's own modulations and its linked voice's
        update; false while frozen (the outputs stay). Inline, as every voice's tick takes it. */
    bool prepareOutputUpdate()
    {
        // The module voice's update, with the links' update called directly: it is final here.
        updateOwnModulations();
        if (linkedVoice != nullptr) linkedVoice->controlUpdate();
        if (heldForNonFinite && !module->isStoppedForNonFinite())
        {
            // The module's tick has prepared the voice again: its links may apply once more.
            heldForNonFinite = false;
            setEnabled(!module->isBypassed());
        }
        return !isFrozen();
    }
    /** controlUpdate's answer to an output that is not finite: the links stop applying. */
    void holdForNonFinite();
    /** True when one of the modulator's outputs is not finite. Every output is read here; a
        voice that knows its outputs are all finite exactly when fewer values are says so
        without a call per output. */
    virtual bool hasNonFiniteOutput();

    ReruModulator* modulator;

private:
    /** Set while the links are held off for an output that was not finite. */
    bool heldForNonFinite = false;
};
} // namespace Reru
