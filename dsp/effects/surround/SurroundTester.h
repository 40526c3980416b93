#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A speaker check: a one-second tone added to one output channel after another (L, R, Ls, Rs, C,
    LFE, then channels 6 and 7), at 250 Hz times the channel's place in that order, then a silent
    second, and again. Steps change at block boundaries. Eight output channel pointers; a null one
    is never written; inputs are not read. No parameters. */
class SurroundTester : public TarnEffect
{
public:
    static constexpr int32_t stepCount = 9;
    static constexpr int32_t channelCount = 8;
    static constexpr float level = 0.326f;

    SurroundTester(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SurroundTester() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    int32_t getStep() const { return step; }

private:
    int32_t accumulated = 0;
    int32_t period = 44100;
    int32_t step = 0;
    float phase = 0.0f;
    float increment = 0.0f;
};
} // namespace Duzar::Ruzave
