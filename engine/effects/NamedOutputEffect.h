#pragma once

#include "engine/effects/VoiceTapPoints.h"
#include "engine/modules/ReruEffect.h"

#include <cstdint>
#include <string>

namespace Reru
{
class NamedSignalRegistry;

/** "NamedOut": publishes the signal that reaches it, per voice, in one tap point that named inputs
    and input mixers elsewhere in the instrument read; the signal passes on unchanged. */
class NamedOutputEffect : public ReruEffect, public TapPointProvider
{
public:
    class Voice : public ReruPlugin::ReruVoice, public VoiceTapPoints
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        std::int32_t getNumChannels() override { return 2; }
        /** Copies the input into tap point 0; the output is not written. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** A bypassed named output is heard as silence. */
        void bypassChanged(bool bypassed) override;
        void prepare() override { clear(); }
    };

    NamedOutputEffect(ReruInstrument* owner, const std::string& uid);
    ~NamedOutputEffect() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void setParentInstrument(ReruInstrument* instrument) override;

    std::int64_t getNumTapPoints() override { return 1; }

private:
    void joinRegistry(ModuleOwner* owner);

    NamedSignalRegistry* registry = nullptr;
};
} // namespace Reru
