#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SamplerFixtures
{
using Bytes = std::vector<std::uint8_t>;

void putU16(Bytes& out, std::uint32_t value);
void putU32(Bytes& out, std::uint32_t value);

/** A RIFF chunk: id, little-endian size, body, and a pad byte when the size is odd and pad is set. */
Bytes chunk(const char* id, const Bytes& body, bool pad = true);

/** A "fmt " chunk body; extensible wraps tag in WAVE_FORMAT_EXTENSIBLE. */
Bytes formatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 bool extensible = false);

/** "RIFF" + size + "WAVE" + the chunks, with the RIFF size of what follows. */
Bytes riff(const std::vector<Bytes>& chunks);

/** Integer samples in the container of a WAV file (8-bit stored offset by 128). */
Bytes pcmBytes(const std::vector<std::int32_t>& samples, int bits);

/** The float each integer sample must read as: value / 2^(bits - 1). */
std::vector<float> expectedFloats(const std::vector<std::int32_t>& samples, int bits);

/** A WAV file of integer PCM. */
Bytes pcmWav(const std::vector<std::int32_t>& interleaved, int channels, int bits,
             std::uint32_t rate = 48000);

/** Samples covering the extremes and steps of a bit depth, interleaved over the channels. */
std::vector<std::int32_t> testSignal(int bits, int channels, int frames);

/** A FLAC stream of the integer samples, encoded in memory with libFLAC. */
Bytes encodeFlac(const std::vector<std::int32_t>& interleaved, int channels, int bits,
                 std::uint32_t rate = 48000, unsigned blockSize = 0);
} // namespace SamplerFixtures
