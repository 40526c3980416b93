#pragma once

#include "engine/layers/ReruLayer.h"
#include "framework/modules/VoiceManager.h"
#include "framework/modules/VoiceStorage.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Reru
{
class LayerVoice;

/** The voices of one layer: a fixed pool, stealing at the layer's polyphony, and two mono modes
    (classic, where a released newer note brings the older held note back, and true legato, where
    one voice follows the stack of held keys). Audio thread only, under the layer's use count;
    polyphony and mono options requested from another thread take effect at its next call. */
class ReruLayer::LayerVoiceManager : public Vuvazi::IVoiceManager
{
public:
    LayerVoiceManager(ReruLayer* layer, std::int32_t numChannels, std::int64_t poolSize);
    /** Returns suspended and active voices (and their children) to the pools before they go. */
    ~LayerVoiceManager() override;

    /** The voice limit: min(n, pool size); leaving mono mode drops the mode's state. */
    void setPolyphony(std::int64_t n);
    void setMonoOptions(bool restoreHeldVoices, bool trueLegato);
    /** Thread-safe forms: stored, then applied by the audio thread's next call. */
    void requestPolyphony(std::int64_t n);
    void requestMonoOptions(bool restoreHeldVoices, bool trueLegato);
    /** Applies what was requested since the last call. */
    void applyRequests();

    std::int32_t getVoiceLimit() override { return static_cast<std::int32_t>(voiceLimit); }
    /** Fades out the best victim: released voices first (same note, then oldest release), then
        held ones (same note, then oldest start). */
    void onVoiceLimitReached(Vuvazi::IVoice* voice) override;
    Vuvazi::IVoice* noteOn(std::uint8_t note, std::uint8_t velocity, std::int8_t channel,
                           Vuvazi::IVoice* owner) override;
    void noteOff(std::uint8_t note, std::uint8_t velocity, std::int8_t channel) override;
    void allNotesOff(std::int8_t channel) override;
    void stopAllVoices(bool soft) override;
    void refreshActiveVoices() override;
    void releaseSustainedNotes(std::int8_t channel) override;
    void releaseVoice(Vuvazi::IVoice* voice) override;
    bool renderVoices(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;

    /** Stops every voice at once and drops the mono and legato state. */
    void killVoices();
    /** Fades out every active voice that is not fading out, with its own step. */
    void fadeOutActiveVoices();

    std::int64_t getVoiceLimitValue() const { return voiceLimit; }
    bool isTrueLegato() const { return trueLegato; }
    bool restoresHeldVoices() const { return restoreHeldVoices; }
    const std::vector<LayerVoice*>& getSuspendedVoices() const { return suspendedVoices; }
    const std::vector<std::uint16_t>& getLegatoNotes() const { return legatoNotes; }
    LayerVoice* getMonoVoice() const { return monoVoice; }
    /** Told by a voice of the manager that may have finished outside a render (a fade-out
        started, which may silence it at once): the next note-on looks for finished voices. */
    void noteVoiceMayHaveFinished() { finishedVoicesPossible = true; }

private:
    void clearMonoState();
    void dropSuspendedVoices();
    void returnToPool(LayerVoice* voice);
    /** Ends every voice in the pool's order and frees their block. */
    void destroyVoices();
    bool isMono() const { return voiceLimit == 1; }
    /** removeFinishedVoices, passed by when no voice can have finished since its last run. */
    void removeFinishedVoicesIfAny();

    std::int64_t voiceLimit;
    LayerVoice* monoVoice = nullptr;
    bool restoreHeldVoices = true;
    bool trueLegato = false;
    /** False once a look for finished voices found none left and nothing that can finish a
        voice ran since: a voice finishes only in a render or through startFadeOut, which tells. */
    bool finishedVoicesPossible = true;
    std::vector<LayerVoice*> suspendedVoices;
    std::vector<std::uint16_t> legatoNotes;
    static constexpr std::int64_t noRequest = -1;
    std::atomic<std::int64_t> requestedPolyphony{noRequest};
    std::atomic<std::int32_t> requestedMonoOptions{-1};
    /** The room of the voices, which the manager owns. */
    Vuvazi::VoiceStorage<LayerVoice> storage;
};
} // namespace Reru
