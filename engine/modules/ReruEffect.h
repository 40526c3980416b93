#pragma once

#include "engine/modules/ReruVoice.h"
#include "framework/modules/QuietTickEpochs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <typeinfo>
#include <vector>

namespace Reru
{
/** The base of every effect module: stereo in and out, processing in place on its rack's
    buffers, the "Dry/Wet" and "unused" parameters after the three base ones, and a bypass that
    effects may choose to fade. */
class ReruEffect : public ReruPlugin
{
public:
    static constexpr std::int32_t dryWetParameter = 3;
    static constexpr std::int32_t numEffectParameters = 5;

    /** The fade of the wet share while an effect that supports it is bypassed or un-bypassed. */
    struct BypassFade
    {
        float target = 1.0f;
        float step = 0.0f;
        float gain = 1.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 0;
        float inverseLength = 0.0f;

        /** Advances one sample and answers the gain (not squared). */
        float next()
        {
            if (remaining > 0)
            {
                --remaining;
                gain = target - static_cast<float>(remaining) * step;
            }
            return gain;
        }
        /** Ends any fade at its target (used when a voice is prepared). */
        void settle()
        {
            gain = target;
            step = 0.0f;
            remaining = 0;
        }
    };

    /** A one-pole smoother of the "Dry/Wet" value that snaps once it is close to its target. */
    struct DryWetSmoother
    {
        float coefficient = 0.0f;
        float current = 0.0f;
        float target = 0.0f;
        float threshold = 1e-6f;
        bool settled = true;

        void setTarget(float value)
        {
            target = value;
            threshold = std::max(std::fabs(value - current) * 0.002f, 1e-6f);
            settled = value == current;
        }
        void jumpTo(float value)
        {
            current = target = value;
            settled = true;
        }
        float next()
        {
            if (settled) return target;
            current = (current - target) * coefficient + target;
            return current;
        }
        /** After a block that started unsettled. */
        void endBlock()
        {
            settled = std::fabs(target - current) < threshold;
            if (settled)
            {
                current = target;
                return;
            }
            current += 1e-24f;
            current -= 1e-24f;
        }
        /** exp(-2 pi / (T ms at rate)), 0 for a time of 0. */
        static float coefficientFor(float milliseconds, float rate)
        {
            const float samples = milliseconds * 0.001f * rate;
            return samples > 0.0f ? std::exp(-6.28318530718f / samples) : 0.0f;
        }
    };

    /** A module voice with a de-zipped "Dry/Wet" value (coefficient set by each voice class). */
    template <class V> class VoiceWithDryWetDezipper : public V
    {
    public:
        using V::V;

        void setParameter(std::int32_t index, float value) override
        {
            if (index == dryWetParameter) dryWet.setTarget(value);
        }
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            V::noteOn(channel, note, velocity);
            dryWet.current = dryWet.target;
            dryWet.settled = true;
        }
        void reprepare() override
        {
            V::reprepare();
            rePrepareDryWet();
        }
        void rePrepareDryWet()
        {
            const float value = this->modulations.size() > static_cast<std::size_t>(dryWetParameter)
                                    ? this->modulations[static_cast<std::size_t>(dryWetParameter)]
                                    : 0.0f;
            dryWet.jumpTo(value);
        }

        DryWetSmoother dryWet;
    };

    /** A voice for effects that only process whole power-of-two blocks: it collects input, and
        outputs the block processed last time, so the wet signal lags by one block. */
    class EffectVoiceWithLatency : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;

        std::int32_t getNumChannels() override { return 2; }
        /** N = 2^k; buffers resized, zeroed and the position reset. */
        void setBlockSizeLog2(std::int32_t k);
        /** The largest power of two not above n, when that differs from the current size. */
        void setBlockSize(std::int32_t n);
        std::int32_t getBlockSize() const { return blockSize; }
        /** Processes one full block; false ends the voice. */
        virtual bool processBlock(float** inputs, float** outputs, std::int32_t frames) = 0;
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void mix(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
        void mixSmoothed(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                         DryWetSmoother& smoother);
        void reprepare() override;

        std::int32_t position = 0;
        bool compensateDry = false;

    private:
        float dryWetValue();
        std::vector<float> buffers[4];
        std::int32_t blockSize = 0;
        std::int32_t mask = 0;
        bool playing = true;
    };

    ReruEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return numEffectParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** Renders the active voices into outputs without clearing them first (in place in racks). */
    void process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) final;
    /** As process: an effect's output starts from its input (copied when the buffers differ). */
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    /** How a rack runs the effect, in place on its buffers. A block whose output is not finite
        becomes silence, the effect is stopped (the rack's signal passes it by) and is reset at
        the next control tick, and the plug-in's report names it; the rest of the rack plays on. */
    void processInRack(float** buffers, std::int32_t offset, std::int32_t frames)
    {
        // In line in the rack's loop: a piece costs the effect one call of its own, the virtual
        // processReplacing; only a piece the render did not vouch for leaves the line to be looked at.
        if (isStoppedForNonFinite()) return;
        finiteOutputSeen = false;
        processReplacing(buffers, buffers, offset, frames);
        if (!finiteOutputSeen) checkRackOutput(buffers, offset, frames);
    }
    /** The module's tick, passed over when it would change nothing: no value stopped for not
        being finite, no tempo sync, no parameter change waiting, no feedback module, no link
        into the bypass, and (unless bypassed) no active voice with links or a linked voice, each
        of a kind whose update at a tick is only its links' (tickVoiceUpdatesOnlyLinks); a module
        of macro voices answers for them (macroVoiceTicksChangeNothing). A new kind of effect
        voice that updates more at a tick is a macro voice or is named in noteTickVoiceType. The
        voices' answer is kept while the epochs' sum stands (quietVoices). */
    void controlTick() override;
    /** With fade support (and no state loading), bypassing first fades the wet share out. */
    void setBypassed(bool bypass) override;
    /** Any level, also the current one: stores it and rebuilds the voices. */
    void changeProcessingLevel(std::uint8_t level) override;
    /** Tells the hub's effectProcessingLevelChanged subscribers that the voices were rebuilt. */
    void voicesRebuilt() override;
    virtual bool supportsBypassFade() { return false; }
    /** Equal-power gains of a pan value (0 left, 0.5 centre, 1 right), times the project's
        pan-centre compensation. */
    void computePanGains(float pan, float& left, float& right) const;

    BypassFade bypassFade;
    /** What the last look over the active voices (or the macro voices' own answer) found quiet,
        kept until a voice joins, a link is attached, a linked voice starts or a module list is
        published (in any module); the tick's other tests are made at every tick. */
    Vuvazi::QuietTickEpochs::KeptAnswer quietVoices;

protected:
    /** Asked at a tick that would otherwise change nothing, of a module whose voices update more
        than their links (macro voices): whether their updates would change nothing either. The
        module's voices are its own to know; false here. A true answer is kept (quietVoices)
        until a count of Vuvazi::QuietTickEpochs moves: it may rest only on what those follow. */
    virtual bool macroVoiceTicksChangeNothing() { return false; }
    /** Whether quiet answers true for every active voice of the module, each as a V (a module
        voice of the manager's own kind), under a use of the manager: every active voice is
        looked at, which covers the ones a tick visits. True without a manager. (The manager's
        type is a parameter only so that its class need not be known here.) */
    template <class V, class F, class Manager = Vuvazi::IVoiceManager>
    __attribute__((always_inline)) bool everyActiveVoiceIs(F&& quiet)
    {
        VoiceManagerUse use(*this);
        const Manager* manager = use.manager;
        if (manager == nullptr) return true;
        if (!voicesAreModuleVoices.load(std::memory_order_relaxed)) return false;
        Vuvazi::IVoice* const* voices = manager->getActiveVoices();
        const std::int64_t count = manager->activeVoiceCount();
        for (std::int64_t i = 0; i < count; ++i)
            if (auto* voice = static_cast<V*>(voices[i]); voice != nullptr && !quiet(*voice)) return false;
        return true;
    }
    /** Set by a render that saw every sample it left in the rack's buffers over the whole piece
        to be finite: the rack's check would find nothing, and is skipped. Cleared before each
        piece processInRack runs. */
    bool finiteOutputSeen = false;

private:
    /** processInRack's look at a piece the render did not see to be finite (checkFiniteOutput's
        stereo look). */
    void checkRackOutput(float** buffers, std::int32_t offset, std::int32_t frames);
    /** processReplacing's render for a thread outside the module's gate, which counts its use. */
    __attribute__((noinline)) void renderCounted(float** outputs, std::int32_t offset, std::int32_t frames);
    bool instrumentLoadsState() const;
    bool tickChangesNothing();
    /** The voices' part of tickChangesNothing, looked at; a true answer is kept with the
        manager and the sum read before the look. Out of line: the kept answer's test, in line in
        the tick, then needs no saved registers. */
    __attribute__((noinline)) bool voicesChangeNothing(const void* manager, std::uint64_t sum);
    void noteTickVoiceType(ReruVoice* voice, const std::type_info* type);
    /** The kind of voice last asked about at a tick, and whether its update there is only its
        links' (a plain module voice: neither a macro voice, which updates its children, nor a
        modulator's or an oscillator's voice, which step at each update). */
    const std::type_info* tickVoiceType = nullptr;
    bool tickVoiceUpdatesOnlyLinks = false;
};
} // namespace Reru
