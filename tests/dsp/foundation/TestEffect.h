#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "tests/support/dsp/DspTestKit.h"

namespace DspFoundationTest
{
/** A small effect over the effect base: nine visible and three hidden parameters ("Punch",
    "Adapt", "AdaptRate"), one parameter per kind of type. Its destructor marks the observer
    log, so a test can tell a notification that came before deletion. */
class TestEffect : public Duzar::Ruzave::TarnEffect
{
public:
    TestEffect(Duzar::Ruzave::vqDSP_Parent* parent, Duzar::Ruzave::vqStreamInfo* info,
               TestSupport::Dsp::ObserverLog* log = nullptr);
    ~TestEffect() override;

    static const Duzar::Ruzave::vqParameterDescriptor* table();
    static constexpr int64_t visibleParameters = 9;
    static constexpr int64_t totalParameters = 12;

    enum Index
    {
        lowSens,
        frequency,
        level,
        time,
        note,
        mode,
        pan,
        active,
        voices,
        punch,
        adapt,
        adaptRate
    };

    /** The value array's own entry, read without the index check. */
    float storedValue(int64_t index) const { return values[index]; }

private:
    TestSupport::Dsp::ObserverLog* log;
};
} // namespace DspFoundationTest
