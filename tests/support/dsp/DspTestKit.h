#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What the DSP library's tests share: a host side, a stream description filled the way the
// host fills it, test signals, channel buffers and a single-frequency measurement.
namespace TestSupport::Dsp
{
/** A host side with every default answer (no command handled, no property), counting what it
    was asked. */
class StubParent : public Duzar::Ruzave::vqDSP_Parent
{
public:
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;

    int commands = 0;
    int propertyRequests = 0;
};

/** A host side that answers "grve" with its groove offsets (16 floats, or answerSize bytes of
    them; null with answer cleared), counting the requests. */
class GrooveParent : public StubParent
{
public:
    const void* getProperty(uint32_t code, size_t* size) override;

    float offsets[16] = {};
    size_t answerSize = sizeof offsets;
    bool answer = true;
    int grooveRequests = 0;
};

/** A stream description filled in the host's order: rate, block size, two inputs and two
    outputs, tempo. */
class StreamDescription
{
public:
    explicit StreamDescription(float sampleRate = 48000.0f, int32_t blockSize = 512, double tempo = 120.0);

    Duzar::Ruzave::vqStreamInfo* get() { return &info; }
    /** The host's song position in beats and whether its transport runs. */
    void setPosition(double beats) { info.position = beats; }
    void setTransportRunning(bool running) { info.transportFlags[0] = running ? 1 : 0; }

    Duzar::Ruzave::vqStreamInfo info;
};

/** One observer notification as it arrived. */
struct Notification
{
    int32_t kind;
    int64_t index;
    float value;
    /** Whether the source's destructor had already run when it arrived. */
    bool sourceDestroyed;
    /** The 32-bit value behind the data of a notice that carries one (4 bytes), else 0. */
    int32_t data = 0;
};

/** What a RecordingObserver heard; outlives the observer, which the DSP object deletes. */
struct ObserverLog
{
    std::vector<Notification> notifications;
    int resetNotices = 0;
    bool observerDeleted = false;
    /** Set by a test's DSP class in its destructor. */
    bool sourceDestroyed = false;
    /** Voice-budget requests (kind 4) are granted while this is set. */
    bool grantBudget = false;
    /** Units held by the source: acquired (kind 5) less given back (kind 6); 0 after kind 7. */
    int64_t heldBudgetUnits = 0;
};

class RecordingObserver : public Duzar::Ruzave::vqObserver
{
public:
    explicit RecordingObserver(ObserverLog& log) : log(log) {}
    ~RecordingObserver() override;
    void notify(Duzar::Ruzave::vqDSP* source, int32_t kind, int64_t index, void* data, int64_t size,
                float value) override;
    void resetNotice() override;

private:
    ObserverLog& log;
};

/** A number of channels of equal length, with the pointer arrays process() takes. */
class ChannelBuffers
{
public:
    ChannelBuffers(int32_t channels, size_t frames, float value = 0.0f);

    float* const* outputs() { return pointers.data(); }
    const float* const* inputs() const { return pointers.data(); }
    std::vector<float>& channel(int32_t c) { return data[size_t(c)]; }
    int32_t channelCount() const { return int32_t(data.size()); }
    size_t frameCount() const { return data.empty() ? 0 : data[0].size(); }
    /** Copies a signal into every channel (cut or zero-padded to the length). */
    void fillAll(const std::vector<float>& signal);

private:
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

/** For tests that run an effect inside a patch: a part that stands for whatever feeds the
    effect. It writes its block into the buffers it is handed (channel by channel, as many as it
    holds) and sets the flags word to the one the effect alone would be given. */
class PatchFeed : public Duzar::Ruzave::vqDSP
{
public:
    using vqDSP::vqDSP;
    static vqDSP* create(Duzar::Ruzave::vqDSP_Parent* parent, Duzar::Ruzave::vqStreamInfo* info);
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    std::vector<std::vector<float>> block;
    int64_t flagsGiven = 0;
};

/** The part after an effect inside a patch: keeps the first channels of the last block it saw,
    before the patch hands the block on and clears it. */
class PatchTap : public Duzar::Ruzave::vqDSP
{
public:
    using vqDSP::vqDSP;
    static vqDSP* create(Duzar::Ruzave::vqDSP_Parent* parent, Duzar::Ruzave::vqStreamInfo* info);
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    int32_t channels = 2;
    std::vector<std::vector<float>> seen;
};

/** amplitude at sample at, 0 elsewhere. */
std::vector<float> impulse(size_t length, size_t at = 0, float amplitude = 1.0f);
/** amplitude·sin(2π·frequency·n/sampleRate + phase). */
std::vector<float> sine(size_t length, double frequency, double sampleRate, float amplitude = 1.0f,
                        double phase = 0.0);
/** Uniform white noise in −amplitude … amplitude from a fixed generator: the same seed gives
    the same samples on every machine. */
std::vector<float> noise(size_t length, uint32_t seed, float amplitude = 1.0f);

/** The amplitude of one frequency in a signal (a full-scale sine at that frequency gives
    about 1), by the Goertzel recurrence over the whole length. Best with a whole number of
    periods in the signal. */
double goertzelMagnitude(const float* samples, size_t length, double frequency, double sampleRate);
double goertzelMagnitude(const std::vector<float>& samples, double frequency, double sampleRate);
} // namespace TestSupport::Dsp
