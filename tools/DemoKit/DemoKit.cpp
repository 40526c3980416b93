// How the demo kit sounds, and why it is built this way.
//
// Every hit is a sum of a few simple parts, each shaped by an exponential decay:
//   - tonal drums (kick, toms) are one sine whose frequency falls from above onto the drum's pitch
//     within the first tens of milliseconds and then stays there, plus a short noise click and,
//     for toms, a faster-dying membrane overtone at 1.593 times the pitch. After about 150 ms the
//     sine is all that is left, so a test can count zero crossings in the tail and find the pitch:
//     kick 55 Hz, toms 100, 140 and 200 Hz.
//   - snare: a 180 Hz body (with a 330 Hz overtone) under band-limited noise for the wires.
//   - rim: 480 Hz and 1650 Hz sines that die within a few tens of milliseconds, plus a click.
//   - clap: band-pass noise around 1.1 kHz in four bursts 9 to 11 ms apart, then a short tail.
//   - hi-hats and crash: six detuned square waves (metallic clangour) mixed with noise and
//     high-passed; closed and open hats differ only in decay, the crash is lower and longer.
// Velocity layers (soft, medium, hard) are normalised to peaks of 0.25, 0.5 and 0.89 (-1 dBFS)
// and get brighter with force: more click, more noise, a deeper pitch drop. Round robins keep the
// pitch and differ in their noise and by a few percent in decay, as two real strokes do.
// Noise comes from our own generator seeded from (seed, drum, velocity, round robin), so the kit
// is the same on every machine and build.
// The kit the demo ships places each drum where a listener in front of a kit hears it: a drum off
// centre is a stereo file, its hit under a constant-power pan law (the louder side at the
// velocity's peak); the drums in the middle stay mono, which the sampler reads once for both
// sides.
#include "tools/DemoKit/DemoKit.h"

#include "framework/state/JsonText.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace DemoKit
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double rate = sampleRate;

// Places as a listener in front of the kit hears them: kick, snare (and its rim) and the clap
// in the middle; the hi-hats to the right, the toms from high on the right to the floor tom on
// the left, the cymbal on the left where a ride sits, so that neither side carries all the metal.
const std::array<DrumSpec, 10> drumTable = {{
    {Drum::kick, "kick", 55.0, 0.5, FileFormat::wav, 0.0},
    {Drum::snare, "snare", 180.0, 0.6, FileFormat::wav, 0.0},
    {Drum::rim, "rim", 480.0, 0.25, FileFormat::wav, 0.0},
    {Drum::clap, "clap", 0.0, 0.7, FileFormat::wav, 0.0},
    {Drum::closedHat, "hihat_closed", 0.0, 0.3, FileFormat::wav, 0.45},
    {Drum::openHat, "hihat_open", 0.0, 1.0, FileFormat::flac, 0.45},
    {Drum::lowTom, "tom_low", 100.0, 0.8, FileFormat::flac, -0.55},
    {Drum::midTom, "tom_mid", 140.0, 0.8, FileFormat::flac, -0.1},
    {Drum::highTom, "tom_high", 200.0, 0.8, FileFormat::flac, 0.35},
    {Drum::crash, "crash", 0.0, 1.5, FileFormat::flac, -0.4},
}};

/** splitmix64: small, fast and fully specified, unlike the standard distributions. */
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : state(seed) {}

    double next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state;
};

/** A biquad of the usual cookbook forms, for shaping noise. */
class Biquad
{
public:
    static Biquad highPass(double frequency, double q) { return make(frequency, q, 0); }
    static Biquad lowPass(double frequency, double q) { return make(frequency, q, 1); }
    static Biquad bandPass(double frequency, double q) { return make(frequency, q, 2); }

    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    static Biquad make(double frequency, double q, int kind)
    {
        const double w = twoPi * frequency / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double cosw = std::cos(w);
        Biquad f;
        double n0, n1, n2;
        if (kind == 0)
        {
            n0 = (1.0 + cosw) / 2.0;
            n1 = -(1.0 + cosw);
            n2 = n0;
        }
        else if (kind == 1)
        {
            n0 = (1.0 - cosw) / 2.0;
            n1 = 1.0 - cosw;
            n2 = n0;
        }
        else
        {
            n0 = alpha;
            n1 = 0.0;
            n2 = -alpha;
        }
        const double d0 = 1.0 + alpha;
        f.b0 = n0 / d0;
        f.b1 = n1 / d0;
        f.b2 = n2 / d0;
        f.a1 = -2.0 * cosw / d0;
        f.a2 = (1.0 - alpha) / d0;
        return f;
    }

    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

double decay(double t, double tau)
{
    return std::exp(-t / tau);
}

/** A sine whose frequency glides from pitch * (1 + drop) down to pitch with time constant glide. */
class FallingSine
{
public:
    FallingSine(double pitch, double drop, double glide) : pitch(pitch), drop(drop), glide(glide) {}

    double next(double t)
    {
        const double value = std::sin(phase);
        phase += twoPi * pitch * (1.0 + drop * decay(t, glide)) / rate;
        if (phase > twoPi) phase -= twoPi;
        return value;
    }

private:
    double pitch, drop, glide;
    double phase = 0.0;
};

/** Six square waves at inharmonic ratios: the clangour of a struck metal plate. */
class Metal
{
public:
    explicit Metal(double scale)
    {
        const double base[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
        for (int i = 0; i < 6; ++i)
            increments[static_cast<std::size_t>(i)] = base[i] * scale / rate;
    }

    double next()
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < 6; ++i)
        {
            sum += phases[i] < 0.5 ? 1.0 : -1.0;
            phases[i] += increments[i];
            if (phases[i] >= 1.0) phases[i] -= 1.0;
        }
        return sum / 6.0;
    }

private:
    std::array<double, 6> increments{};
    std::array<double, 6> phases{};
};

std::uint64_t hitSeed(std::uint32_t seed, Drum drum, int velocity, int roundRobin)
{
    return (std::uint64_t(seed) << 32) ^ (std::uint64_t(static_cast<int>(drum)) << 16) ^
           (std::uint64_t(velocity) << 8) ^ std::uint64_t(roundRobin);
}

std::vector<double> synthesise(const DrumSpec& spec, int velocity, int roundRobin, std::uint32_t seed)
{
    const auto frames = static_cast<std::size_t>(std::lround(spec.seconds * rate));
    std::vector<double> out(frames, 0.0);
    Noise noise(hitSeed(seed, spec.drum, velocity, roundRobin));
    const double force = 0.4 + 0.3 * velocity;           // 0.7, 1.0, 1.3
    const double stroke = roundRobin == 1 ? 0.97 : 1.03; // decay variation between strokes

    switch (spec.drum)
    {
    case Drum::kick:
    {
        FallingSine body(spec.pitchHz, 2.0 * force, 0.025);
        Biquad clickTone = Biquad::lowPass(5000.0, 0.7);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double attack = std::min(1.0, t / 0.001);
            out[i] = attack * body.next(t) * decay(t, 0.13 * stroke) +
                     0.25 * force * clickTone.process(noise.next()) * decay(t, 0.002);
        }
        break;
    }
    case Drum::lowTom:
    case Drum::midTom:
    case Drum::highTom:
    {
        FallingSine body(spec.pitchHz, 0.3 * force, 0.05);
        FallingSine overtone(spec.pitchHz * 1.593, 0.3 * force, 0.05);
        Biquad clickTone = Biquad::lowPass(4000.0, 0.7);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double attack = std::min(1.0, t / 0.001);
            out[i] = attack * (body.next(t) * decay(t, 0.22 * stroke) +
                               0.3 * overtone.next(t) * decay(t, 0.03 * stroke)) +
                     0.15 * force * clickTone.process(noise.next()) * decay(t, 0.004);
        }
        break;
    }
    case Drum::snare:
    {
        FallingSine body(spec.pitchHz, 0.3 * force, 0.01);
        FallingSine overtone(330.0, 0.3 * force, 0.01);
        Biquad wiresLow = Biquad::highPass(1000.0, 0.7);
        Biquad wiresHigh = Biquad::lowPass(6000.0 + 3000.0 * force, 0.7);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double attack = std::min(1.0, t / 0.0005);
            const double wires = wiresHigh.process(wiresLow.process(noise.next()));
            out[i] = attack * (0.6 * body.next(t) * decay(t, 0.1 * stroke) +
                               0.3 * overtone.next(t) * decay(t, 0.06 * stroke) +
                               0.7 * force * wires * decay(t, 0.12 * stroke));
        }
        break;
    }
    case Drum::rim:
    {
        FallingSine low(spec.pitchHz, 0.0, 1.0);
        FallingSine high(1650.0, 0.0, 1.0);
        Biquad click = Biquad::bandPass(3000.0, 1.0);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            out[i] = low.next(t) * decay(t, 0.03 * stroke) + 0.6 * high.next(t) * decay(t, 0.015 * stroke) +
                     0.5 * force * click.process(noise.next()) * decay(t, 0.002);
        }
        break;
    }
    case Drum::clap:
    {
        Biquad band = Biquad::bandPass(1100.0, 1.5);
        const double bursts[4] = {0.0, 0.009, 0.019 + 0.001 * roundRobin, 0.030};
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            double envelope = 0.0;
            for (double start : bursts)
                if (t >= start) envelope = std::max(envelope, decay(t - start, 0.004));
            if (t >= bursts[3]) envelope = std::max(envelope, 0.6 * decay(t - bursts[3], 0.11 * stroke));
            out[i] = band.process(noise.next()) * envelope;
        }
        break;
    }
    case Drum::closedHat:
    case Drum::openHat:
    case Drum::crash:
    {
        const bool crash = spec.drum == Drum::crash;
        Metal metal(crash ? 1.7 : 2.0);
        Biquad high = Biquad::highPass(crash ? 4000.0 : 7000.0, 0.7);
        Biquad air = Biquad::highPass(crash ? 3000.0 : 6000.0, 0.7);
        const double tau = spec.drum == Drum::closedHat ? 0.04 : spec.drum == Drum::openHat ? 0.35 : 0.5;
        const double noiseLevel = (crash ? 0.6 : 0.4) * force;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double attack = std::min(1.0, t / (crash ? 0.002 : 0.0005));
            const double shimmer = high.process(metal.next()) + noiseLevel * air.process(noise.next());
            out[i] = attack * shimmer * decay(t, tau * stroke);
        }
        break;
    }
    }

    // A short fade keeps the cut at the end inaudible.
    const auto fade = std::min<std::size_t>(frames, static_cast<std::size_t>(0.01 * rate));
    for (std::size_t i = 0; i < fade; ++i)
        out[frames - 1 - i] *= static_cast<double>(i) / static_cast<double>(fade);
    return out;
}

void putU16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

struct MemoryStream
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                size_t size, uint32_t, uint32_t, void* client)
    {
        auto& s = *static_cast<MemoryStream*>(client);
        if (s.position + size > s.bytes.size()) s.bytes.resize(s.position + size);
        std::memcpy(s.bytes.data() + s.position, buffer, size);
        s.position += size;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    // Seeking lets libFLAC complete the stream information (length, MD5) when it finishes.
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        auto& s = *static_cast<MemoryStream*>(client);
        if (offset > s.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        s.position = static_cast<std::size_t>(offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<MemoryStream*>(client)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};
} // namespace

std::span<const DrumSpec> drums()
{
    return drumTable;
}

const DrumSpec& specOf(Drum drum)
{
    return drumTable[static_cast<std::size_t>(drum)];
}

double peakOfVelocity(int velocity)
{
    constexpr double peaks[numVelocities] = {0.25, 0.5, 0.8912509381337456};
    return peaks[std::clamp(velocity, 1, numVelocities) - 1];
}

std::vector<float> renderHit(Drum drum, int velocity, int roundRobin, std::uint32_t seed)
{
    velocity = std::clamp(velocity, 1, numVelocities);
    roundRobin = std::clamp(roundRobin, 1, numRoundRobins);
    const auto raw = synthesise(specOf(drum), velocity, roundRobin, seed);
    double peak = 0.0;
    for (double v : raw)
        peak = std::max(peak, std::abs(v));
    const double gain = peak > 0.0 ? peakOfVelocity(velocity) / peak : 0.0;
    std::vector<float> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<float>(raw[i] * gain);
    return out;
}

std::vector<float> renderPlacedHit(Drum drum, int velocity, int roundRobin, std::uint32_t seed)
{
    const std::vector<float> hit = renderHit(drum, velocity, roundRobin, seed);
    // Constant power: the angle runs from 0 (left) to a quarter turn (right). The sampler plays
    // a mono hit at half power on each side, so the same hit panned carries twice that power
    // over the two; the louder side is then brought back to the velocity's peak.
    const double angle = (specOf(drum).pan + 1.0) * std::numbers::pi / 4.0;
    const double left = std::cos(angle);
    const double right = std::sin(angle);
    const double gain = 1.0 / std::max(left, right);
    std::vector<float> out(2 * hit.size());
    for (std::size_t i = 0; i < hit.size(); ++i)
    {
        out[2 * i] = static_cast<float>(hit[i] * left * gain);
        out[2 * i + 1] = static_cast<float>(hit[i] * right * gain);
    }
    return out;
}

int channelsOf(const DrumSpec& spec, Placement placement)
{
    return placement == Placement::placed && spec.pan != 0.0 ? 2 : 1;
}

std::vector<std::int32_t> quantize(const std::vector<float>& samples)
{
    constexpr double full = 1 << (bitsPerSample - 1);
    std::vector<std::int32_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<std::int32_t>(
            std::clamp(std::lround(samples[i] * full), -long(full), long(full) - 1));
    return out;
}

std::vector<std::uint8_t> encodeWav(const std::vector<std::int32_t>& samples, int channels)
{
    constexpr std::uint32_t bytesPerSample = bitsPerSample / 8;
    const auto numChannels = static_cast<std::uint32_t>(std::max(channels, 1));
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * bytesPerSample);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataSize + 1);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    putU32(out, 36 + dataSize + (dataSize & 1));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(out, 16);
    putU16(out, 1); // integer PCM
    putU16(out, numChannels);
    putU32(out, sampleRate);
    putU32(out, sampleRate * bytesPerSample * numChannels);
    putU16(out, bytesPerSample * numChannels);
    putU16(out, bitsPerSample);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putU32(out, dataSize);
    for (auto s : samples)
    {
        const auto u = static_cast<std::uint32_t>(s);
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u >> 16));
    }
    if (dataSize & 1) out.push_back(0);
    return out;
}

std::vector<std::uint8_t> encodeFlac(const std::vector<std::int32_t>& samples, int channels)
{
    const auto numChannels = static_cast<std::uint32_t>(std::max(channels, 1));
    const std::size_t frames = samples.size() / numChannels;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr) return {};
    FLAC__stream_encoder_set_channels(encoder, numChannels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bitsPerSample);
    FLAC__stream_encoder_set_sample_rate(encoder, sampleRate);
    // Fixed predictors (no LPC, which 24-bit audio decodes on libFLAC's slow wide path) and long
    // blocks: the kit decodes about a quarter faster at every start, for 1 % more bytes.
    FLAC__stream_encoder_set_compression_level(encoder, 2);
    FLAC__stream_encoder_set_blocksize(encoder, 4096);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    MemoryStream stream;
    bool ok = FLAC__stream_encoder_init_stream(encoder, &MemoryStream::write, &MemoryStream::seek,
                                               &MemoryStream::tell, nullptr,
                                               &stream) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                        static_cast<std::uint32_t>(frames));
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    return ok ? std::move(stream.bytes) : std::vector<std::uint8_t>{};
}

std::string fileName(const DrumSpec& spec, int velocity, int roundRobin)
{
    return std::string(spec.name) + "_v" + std::to_string(velocity) + "_rr" + std::to_string(roundRobin) +
           (spec.format == FileFormat::wav ? ".wav" : ".flac");
}

std::vector<std::uint8_t> renderFile(Drum drum, int velocity, int roundRobin, std::uint32_t seed,
                                     Placement placement)
{
    const DrumSpec& spec = specOf(drum);
    const int channels = channelsOf(spec, placement);
    const auto samples = quantize(channels == 2 ? renderPlacedHit(drum, velocity, roundRobin, seed)
                                                : renderHit(drum, velocity, roundRobin, seed));
    return spec.format == FileFormat::wav ? encodeWav(samples, channels) : encodeFlac(samples, channels);
}

int noteOf(Drum drum)
{
    switch (drum)
    {
    case Drum::kick:
        return 36;
    case Drum::rim:
        return 37;
    case Drum::snare:
        return 38;
    case Drum::clap:
        return 39;
    case Drum::lowTom:
        return 41;
    case Drum::closedHat:
        return 42;
    case Drum::openHat:
        return 46;
    case Drum::midTom:
        return 47;
    case Drum::crash:
        return 49;
    case Drum::highTom:
        return 50;
    }
    return 60;
}

std::pair<int, int> velocityRange(int velocity)
{
    switch (velocity)
    {
    case 1:
        return {1, 42};
    case 2:
        return {43, 84};
    default:
        return {85, 127};
    }
}

std::string descriptionName(const DrumSpec& spec, int velocity, int roundRobin)
{
    return std::string(spec.name) + "_v" + std::to_string(velocity) + "_rr" + std::to_string(roundRobin) +
           ".vuduv";
}

std::string describeHit(const DrumSpec& spec, int velocity, int roundRobin)
{
    picojson::object description;
    description["audio"] = picojson::value(fileName(spec, velocity, roundRobin));
    description["k"] = picojson::value(static_cast<std::int64_t>(noteOf(spec.drum)));
    return Vuvazi::toJsonText(picojson::value(std::move(description)));
}

std::string describeKit()
{
    picojson::array regions;
    for (const auto& spec : drumTable)
        for (int velocity = 1; velocity <= numVelocities; ++velocity)
        {
            const auto [low, high] = velocityRange(velocity);
            const auto note = static_cast<std::int64_t>(noteOf(spec.drum));
            picojson::object region;
            region["keyLow"] = picojson::value(note);
            region["keyHigh"] = picojson::value(note);
            region["velocityLow"] = picojson::value(static_cast<std::int64_t>(low));
            region["velocityHigh"] = picojson::value(static_cast<std::int64_t>(high));
            region["k"] = picojson::value(note);
            picojson::array samples;
            for (int roundRobin = 1; roundRobin <= numRoundRobins; ++roundRobin)
                samples.emplace_back(descriptionName(spec, velocity, roundRobin));
            region["roundRobin"] = picojson::value(std::move(samples));
            regions.emplace_back(std::move(region));
        }
    picojson::object kit;
    kit["name"] = picojson::value(multisampleName);
    kit["regions"] = picojson::value(std::move(regions));
    return Vuvazi::toJsonText(picojson::value(std::move(kit)));
}

namespace
{
bool writeFile(const std::filesystem::path& path, const void* bytes, std::size_t size, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    if (out) return true;
    error = "cannot write " + path.string();
    return false;
}

bool makeFolder(const std::filesystem::path& folder, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return true;
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
}
} // namespace

bool writeKit(const std::filesystem::path& outFolder, std::uint32_t seed, std::string& error,
              int* filesWritten, Placement placement)
{
    int written = 0;
    if (filesWritten != nullptr) *filesWritten = 0;
    const auto folder = outFolder / "samples";
    const auto kitFolder = outFolder / "multisamples";
    if (!makeFolder(folder, error) || !makeFolder(kitFolder, error)) return false;
    for (const auto& spec : drumTable)
        for (int velocity = 1; velocity <= numVelocities; ++velocity)
            for (int roundRobin = 1; roundRobin <= numRoundRobins; ++roundRobin)
            {
                const auto path = folder / fileName(spec, velocity, roundRobin);
                const auto bytes = renderFile(spec.drum, velocity, roundRobin, seed, placement);
                if (bytes.empty())
                {
                    error = "cannot encode " + path.string();
                    return false;
                }
                if (!writeFile(path, bytes.data(), bytes.size(), error)) return false;
                const std::string description = describeHit(spec, velocity, roundRobin);
                if (!writeFile(folder / descriptionName(spec, velocity, roundRobin), description.data(),
                               description.size(), error))
                    return false;
                ++written;
                if (filesWritten != nullptr) *filesWritten = written;
            }
    const std::string kit = describeKit();
    if (!writeFile(kitFolder / multisampleFileName, kit.data(), kit.size(), error)) return false;
    return writeWavetable(outFolder, error);
}

std::vector<float> renderWavetable()
{
    constexpr double twoPi = 6.283185307179586;
    constexpr int sawHarmonics = 64;
    std::vector<float> frames(static_cast<std::size_t>(wavetableRows) * wavetableLength);
    std::vector<double> sine(wavetableLength), saw(wavetableLength);
    double sawPeak = 0.0;
    for (int i = 0; i < wavetableLength; ++i)
    {
        const double x = twoPi * i / wavetableLength;
        sine[static_cast<std::size_t>(i)] = std::sin(x);
        double value = 0.0;
        for (int k = 1; k <= sawHarmonics; ++k)
            value += std::sin(k * x) / k;
        saw[static_cast<std::size_t>(i)] = value;
        sawPeak = std::max(sawPeak, std::abs(value));
    }
    for (int row = 0; row < wavetableRows; ++row)
    {
        const double t = static_cast<double>(row) / (wavetableRows - 1);
        std::vector<double> cycle(wavetableLength);
        double peak = 0.0;
        for (int i = 0; i < wavetableLength; ++i)
        {
            const auto at = static_cast<std::size_t>(i);
            cycle[at] = (1.0 - t) * sine[at] + t * saw[at] / sawPeak;
            peak = std::max(peak, std::abs(cycle[at]));
        }
        for (int i = 0; i < wavetableLength; ++i)
            frames[static_cast<std::size_t>(row) * wavetableLength + static_cast<std::size_t>(i)] =
                static_cast<float>(0.8 * cycle[static_cast<std::size_t>(i)] / peak);
    }
    return frames;
}

std::string describeWavetable()
{
    picojson::object description;
    description["audio"] = picojson::value(std::string("wavetables/") + wavetableAudioName);
    description["k"] = picojson::value(static_cast<std::int64_t>(24));
    return Vuvazi::toJsonText(picojson::value(std::move(description)));
}

bool writeWavetable(const std::filesystem::path& outFolder, std::string& error)
{
    const auto folder = outFolder / "wavetables";
    if (!makeFolder(folder, error)) return false;
    const auto bytes = encodeWav(quantize(renderWavetable()));
    if (!writeFile(folder / wavetableAudioName, bytes.data(), bytes.size(), error)) return false;
    const std::string description = describeWavetable();
    return writeFile(folder / wavetableDescriptionName, description.data(), description.size(), error);
}
} // namespace DemoKit
