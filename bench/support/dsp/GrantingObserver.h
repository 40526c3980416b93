#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>
#include <cstring>

namespace BenchSupport
{
/** An observer that grants every voice-budget request and ignores every other notice, so that an
    engine under measurement plays all the notes it is given and pays for nothing else. */
class GrantingObserver : public Duzar::Ruzave::vqObserver
{
public:
    void notify(Duzar::Ruzave::vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4)
        {
            const int32_t yes = 1;
            std::memcpy(data, &yes, sizeof yes);
        }
    }
    void resetNotice() override {}
};
} // namespace BenchSupport
