#pragma once

#include <cstdint>

namespace Vuvazi
{
class LocalEvents;
class MainTimer;
class NonFiniteReport;

/** Where the host's transport stood at the first frame of the block being processed, and the
    frame of that block the engine is rendering now. Written and read on the audio thread. */
struct HostTransport
{
    /** Counts the host blocks that brought time information. */
    std::uint64_t block = 0;
    bool playing = false;
    /** The song position and bar start below came from the host. */
    bool hasPosition = false;
    /** The time signature (beatsPerBar) came from the host. */
    bool hasTimeSignature = false;
    /** Quarter-note beats at the block's first frame. */
    double position = 0.0;
    double barStart = 0.0;
    double beatsPerBar = 4.0;
    /** Engine frames from the block's first frame to the piece being rendered. */
    std::int32_t frame = 0;
};

/** What an engine object reads of the plug-in shell it runs in: rates, tempo and the timer. */
class IShellServices
{
public:
    virtual ~IShellServices() = default;

    /** Host rate times the oversampling factor. */
    virtual float getProcessingSampleRate() const = 0;
    /** The reciprocal of getProcessingSampleRate. */
    virtual float getInverseProcessingSampleRate() const = 0;
    /** True once the tempo has changed since the shell started. */
    virtual bool hasTempo() const = 0;
    /** True once the host has given a usable tempo (hasTempo also answers true for the tempo the
        shell starts with). */
    virtual bool hasHostTempo() const { return hasTempo(); }
    /** Beats per minute. */
    virtual float getTempo() const = 0;
    virtual float getInverseTempo() const = 0;
    virtual MainTimer* getMainTimer() const = 0;
    /** The host's transport of the current block; null when the shell has none. The answer is
        the same object for the shell's whole life, brought up to date at every block: a module
        may keep the pointer. */
    virtual HostTransport* getHostTransport() const { return nullptr; }
    /** Where the racks name a module whose output was not finite; null when nobody reports. */
    virtual NonFiniteReport* getNonFiniteReport() { return nullptr; }
};

/** The services of the hub itself when it offers them, else those of the shell that owns it;
    null when there is none (engine objects then run at 44100 Hz and 120 beats per minute,
    without a timer). */
IShellServices* getShellServices(const LocalEvents* hub);
} // namespace Vuvazi
