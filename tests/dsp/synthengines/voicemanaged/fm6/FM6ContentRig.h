/*
 * Writes sample files and lists into a temporary folder and runs the FM engine over them. A test
 * fills the "Attacks" subfolder through the write methods, names the folder to the engine with
 * sendRoot, and then plays through the harness, whose notification log kindCount reads. Looped
 * files are put together byte by byte in RiffBytes, while plain ones go through the WAV writer.
 * The harness keeps a pointer to the content manager, so the order of the members matters.
 */
#pragma once

#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace FM6Testing
{
/** Bytes of a little-endian RIFF file built by hand. */
struct RiffBytes
{
    std::vector<uint8_t> b;
    RiffBytes& u16(uint32_t v)
    {
        // Low byte first, and bits above the sixteenth are dropped: 44100 (0xAC44) goes out as 44
        // AC.
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    RiffBytes& u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(v >> (8 * k)));
        return *this;
    }
    RiffBytes& id(const char* four)
    {
        // Copies four characters and no terminator, hence the trailing space in "fmt ".
        b.insert(b.end(), four, four + 4);
        return *this;
    }
};

/** A content folder in a temporary folder and a content manager over it, and the FM engine in a
    patch that lends that manager. */
struct FM6ContentRig
{
    // The comma expression registers the engines before the name "FM6" reaches the harness.
    explicit FM6ContentRig(float rate = 48000.0f, int32_t block = 512)
        : harness((registerVoiceManagedSynthEngines(), "FM6"),
                  TestSupport::Dsp::SynthEngineHarness::InPatch{Engine::voiceSize, &manager}, rate, block)
    {
        std::filesystem::create_directories(folder.path() / "Attacks");
    }
    Engine& fm() { return *dynamic_cast<Engine*>(harness.engine()); }
    void set(int row, float v) { harness.setParameter(row, v); }
    std::string root() const { return folder.path().string(); }
    /** Command 703 with this rig's folder. */
    void sendRoot()
    {
        // The command takes a writable pointer, so it gets a local copy; the size counts the
        // terminating zero.
        std::string r = root();
        fm().handleCommand(703, int64_t(r.size() + 1), r.data());
    }
    void writeFile(const std::string& relative, const std::string& bytes)
    {
        std::ofstream out(folder.path() / relative, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    void writeList(const std::string& text) { writeFile("Attacks/list.txt", text); }
    /** A mono sample at 44.1 kHz, 16-bit or float. */
    void writeWav(const std::string& name, int bits, const std::vector<float>& mono, int rate = 44100)
    {
        const std::string path = (folder.path() / "Attacks" / (name + ".wav")).string();
        Duzar::Ruzave::WavFileWriter w;
        w.open(path.c_str(), rate, bits, 1);
        if (bits == 16)
        {
            std::vector<int16_t> v;
            // Samples must lie within -1 … 1 to fit 16 bits: 0.5 becomes 16384.
            for (float x : mono)
                v.push_back(int16_t(std::lround(x * 32767.0f)));
            w.writeData16(v.data(), int64_t(v.size()));
        }
        else
            w.writeData32(mono.data(), int64_t(mono.size()));
        w.close();
    }
    /** A mono 16-bit sample with one forward loop over frames start … end (inclusive) in its
        "smpl" chunk, root key 60. */
    void writeLoopedWav(const std::string& name, const std::vector<int16_t>& frames, uint32_t start,
                        uint32_t end)
    {
        RiffBytes fmt, smpl, file;
        fmt.u16(1).u16(1).u32(44100).u32(88200).u16(2).u16(16);
        // The period is in nanoseconds: 1e9 / 44100 is about 22676. The 1 near the end counts the
        // loops that follow.
        smpl.u32(0).u32(0).u32(22676).u32(60).u32(0).u32(0).u32(0).u32(1).u32(0);
        smpl.u32(0).u32(0).u32(start).u32(end).u32(0).u32(0);
        const uint32_t data = uint32_t(frames.size() * 2);
        // The size leaves out "RIFF" and itself: 100 frames give 4 + 3 · 8 + 16 + 200 + 60 = 304.
        file.id("RIFF")
            .u32(4 + 8 + uint32_t(fmt.b.size()) + 8 + data + 8 + uint32_t(smpl.b.size()))
            .id("WAVE");
        file.id("fmt ").u32(uint32_t(fmt.b.size()));
        file.b.insert(file.b.end(), fmt.b.begin(), fmt.b.end());
        file.id("data").u32(data);
        for (int16_t v : frames)
            file.u16(uint16_t(v));
        file.id("smpl").u32(uint32_t(smpl.b.size()));
        file.b.insert(file.b.end(), smpl.b.begin(), smpl.b.end());
        writeFile("Attacks/" + name + ".wav", std::string(file.b.begin(), file.b.end()));
    }
    // An index of -2 matches notes of any index.
    int kindCount(int32_t kind, int64_t index = -2)
    {
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind && (index == -2 || note.index == index);
        return n;
    }

    // Members are destroyed in reverse, so the harness goes before the manager it points to.
    TestSupport::TempFolder folder;
    Duzar::Ruzave::content manager;
    TestSupport::Dsp::SynthEngineHarness harness;
};
} // namespace FM6Testing
