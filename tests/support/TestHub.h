#pragma once

#include "engine/PluginEvents.h"
#include "framework/shell/OutputGuard.h"
#include "framework/shell/ShellServices.h"

namespace TestSupport
{
/** An engine event hub that is also the shell services, at a settable rate and tempo: what a
    plug-in shell gives an instrument, without a shell. */
class TestHub : public Reru::PluginEvents, public Vuvazi::IShellServices
{
public:
    explicit TestHub(float rate = 44100.0f) : Reru::PluginEvents(nullptr), sampleRate(rate) {}
    float getProcessingSampleRate() const override { return sampleRate; }
    float getInverseProcessingSampleRate() const override { return 1.0f / sampleRate; }
    bool hasTempo() const override { return tempoValid; }
    float getTempo() const override { return tempo; }
    float getInverseTempo() const override { return 1.0f / tempo; }
    Vuvazi::MainTimer* getMainTimer() const override { return nullptr; }
    Vuvazi::HostTransport* getHostTransport() const override { return &transport; }
    Vuvazi::NonFiniteReport* getNonFiniteReport() override { return &nonFiniteReport; }

    float sampleRate;
    float tempo = 120.0f;
    bool tempoValid = false;
    mutable Vuvazi::HostTransport transport;
    Vuvazi::NonFiniteReport nonFiniteReport;
};
} // namespace TestSupport
