#pragma once

#include "engine/modules/ReruVoice.h"
#include "modules/filters/ReruFilter.h"
#include "modules/filters/dsp/DezadCores.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Reru::Filter
{
/** What the five Dezad filter modules share: "Cutoff" (note 127 v of the default scale), their
    own parameters with a mode parameter named "Output", the texts, and voices that run one
    sample loop per mode. Nothing of them is saved beyond the bases' state. */
class DezadFilterModule : public ReruFilter
{
public:
    static constexpr std::int32_t cutoffParameter = 5;

    struct Description
    {
        /** The own parameters from index 5 on. */
        std::vector<std::string> names;
        std::int32_t modeParameter;
        std::vector<std::string> modeNames;
        /** An on/off parameter ("SEM"), or -1. */
        std::int32_t switchParameter = -1;
    };

    /** A voice over one of the cores: left and right as the lanes of one vector. */
    template <class Core> class alignas(32) Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}

        std::int32_t getNumChannels() override { return 2; }
        /** A mode outside the module's range writes nothing. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override { core.setParameter(index, value); }
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        /** The module's rate, every state cleared; a new rate recomputes the coefficients. */
        void prepare() override;

        Core core;

    private:
        template <int Loop>
        void renderBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                         float wet);
    };

    DezadFilterModule(ReruInstrument* owner, const std::string& uid, const Description& description);

    std::int32_t getNumParameters() override;
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    bool isResponseParameter(std::int32_t index) override;

    /** Hz of a "Cutoff" value: note 127 v of the default scale. */
    static float cutoffFrequency(float value);

protected:
    /** The core's response to 1, then 0, at the module's values and rate; zeros for a mode outside
        the range. */
    template <class Core> void impulseOf(std::vector<float>& out);

private:
    const Description& description;
};

class ReruDezadDiodeFilter : public DezadFilterModule
{
public:
    using Voice = DezadFilterModule::Voice<Dezad::Voices::DiodeCore>;
    ReruDezadDiodeFilter(ReruInstrument* owner, const std::string& uid);
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

class ReruDezadKorg35Filter : public DezadFilterModule
{
public:
    using Voice = DezadFilterModule::Voice<Dezad::Voices::Korg35Core>;
    ReruDezadKorg35Filter(ReruInstrument* owner, const std::string& uid);
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

class ReruDezadMoogFilter : public DezadFilterModule
{
public:
    using Voice = DezadFilterModule::Voice<Dezad::Voices::MoogCore>;
    ReruDezadMoogFilter(ReruInstrument* owner, const std::string& uid);
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

class ReruDezadSVFFilter : public DezadFilterModule
{
public:
    using Voice = DezadFilterModule::Voice<Dezad::Voices::SvfCore>;
    ReruDezadSVFFilter(ReruInstrument* owner, const std::string& uid);
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

class ReruDezadVa1Filter : public DezadFilterModule
{
public:
    using Voice = DezadFilterModule::Voice<Dezad::Voices::Va1Core>;
    ReruDezadVa1Filter(ReruInstrument* owner, const std::string& uid);
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void computeImpulseResponse(std::vector<float>& out) override;
};

extern template class DezadFilterModule::Voice<Dezad::Voices::DiodeCore>;
extern template class DezadFilterModule::Voice<Dezad::Voices::Korg35Core>;
extern template class DezadFilterModule::Voice<Dezad::Voices::MoogCore>;
extern template class DezadFilterModule::Voice<Dezad::Voices::SvfCore>;
extern template class DezadFilterModule::Voice<Dezad::Voices::Va1Core>;
} // namespace Reru::Filter
