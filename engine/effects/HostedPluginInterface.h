#pragma once

#include <picojson.h>
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <string>

/** An audio processor hosted as an effect module by Reru::ReruVstToEffectWrapper. The wrapper calls
    resume, suspend, the parameter operations and the chunk operations on the message thread (and
    setParameter also on the audio thread), processEvents and process on the audio thread. */
class HostedPluginInterface
{
public:
    virtual ~HostedPluginInterface() = default;

    virtual int getNumOutputChannels() = 0;
    virtual int getNumParameters() = 0;
    virtual float getParameterDefault(int index) = 0;
    virtual std::string getParameterName(int index) = 0;
    virtual std::string getParameterDisplay(int index, float value) = 0;
    virtual void setChunk(const std::string& chunk) = 0;
    virtual std::string getChunk() = 0;
    /** What recreates this object; null when it cannot be described. */
    virtual picojson::value getDescription() = 0;
    virtual void resume() = 0;
    virtual void suspend() = 0;
    virtual float getParameter(int index) = 0;
    virtual void setParameter(int index, float value) = 0;
    /** The MIDI queued since the previous block; valid during the call only. */
    virtual void processEvents(VstEvents* events) = 0;
    /** Two input and two output channels of frames samples each. */
    virtual void process(float** inputs, float** outputs, int frames) = 0;
};
