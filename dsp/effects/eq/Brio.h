#pragma once

#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A two-knob tone control: a low shelf at 100 Hz and a high shelf at 6 kHz, each turned from a
    12 dB cut to a 12 dB boost by one bipolar percentage. It owns a parametric equaliser laid out
    once for this and hands the audio straight to it. */
class Brio : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        low,
        high,
    };
    static constexpr int64_t parameterCount = 2;

    /** Commands with a normalised float (size 4) at the data pointer: the shelf frequencies on
        the equaliser's Low Freq and High Freq laws. Both are answered as handled whatever the
        data. */
    static constexpr uint32_t commandHighFrequency = 2;
    static constexpr uint32_t commandLowFrequency = 3;

    Brio(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Brio() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;

    const ParametricEQ& getEqualiser() const { return *equaliser; }

    static const vqParameterDescriptor* parameterTable();

private:
    std::unique_ptr<ParametricEQ> equaliser;
};
} // namespace Duzar::Ruzave
