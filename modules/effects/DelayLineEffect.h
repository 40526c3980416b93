#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace Reru
{
/** The base of the effects whose voices own long delay lines or recordings (the rotary speaker,
    the granular shifter, the slowdown). A polyphonic level builds one buffer set per pooled voice,
    which can exceed the memory at hand: then the module keeps no voices, passes its input through
    and says so in an error message box, instead of ending the process. A sample-rate change that
    cannot size the buffers keeps those of the previous rate, again with a message. */
class DelayLineEffect : public ReruEffect
{
public:
    using ReruEffect::ReruEffect;

    /** Resizes every voice's buffers (through their reloadParameters) and reports, once, when
        some voice could not get its new buffers. */
    void setSampleRate(float rate) override;

    /** Told by a voice whose buffers could not be resized for a new rate. */
    void bufferResizeFailed() { resizeFailed = true; }

    /** In a layer's per-note rack, one voice per note the layer can sound (its polyphony), not
        the instrument-wide pool: each voice holds seconds of audio, and a pool sized for every
        voice the instrument could ever run reserved gigabytes for a layer that plays one. */
    std::int64_t getVoicePoolSize() override;
    /** Follows the parent layer's polyphony: rebuilds the voices when it changes. */
    void setParentLayer(ReruLayer* layer) override;
    void stop() override;

    /** The processing rate that the buffers are sized for: the module's rate held to 1 Hz ..
        3.84 MHz (NaN gives 1 Hz), so that no sizing converts a NaN, a negative or an
        unbounded number. Every rate a host runs at passes unchanged. */
    float sizingRate() const;

protected:
    /** The voice manager over V, or null (with the message) when its voices cannot be built. */
    template <class V> Vuvazi::IVoiceManager* createBufferedVoiceManager()
    {
        try
        {
            return new Vuvazi::VoiceManager<V>(this);
        }
        catch (const std::bad_alloc&)
        {
        }
        catch (const std::length_error&)
        {
        }
        reportBufferFailure("there is not enough memory for its voices; it passes its input through");
        return nullptr;
    }

private:
    void reportBufferFailure(const std::string& what);
    void layerPolyphonyChanged(ReruLayer* layer);

    bool resizeFailed = false;
    bool followsLayer = false;
};
} // namespace Reru
