#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class ReruExpansion;
class ReruProject;

/** How playback runs through a loop. */
enum class LoopMode
{
    forward,
    alternating,
    backward
};

/** A loop over frames [start, end): start is the first frame played, end is one past the last. */
struct SampleLoop
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    LoopMode mode = LoopMode::forward;

    bool operator==(const SampleLoop&) const = default;
};

/** A slice over frames [start, end). */
struct SampleSlice
{
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SampleSlice&) const = default;
};

/** What is known about one sample besides its audio: layout, rate, root key, loops and slices.
    Every setter marks the description changed; writing the description clears the mark. */
class SampleMetaData
{
public:
    /** The description key that holds the root key. */
    static constexpr const char* rootKeyKey = "k";
    static constexpr int defaultRootKey = 60;

    int getNumChannels() const { return numChannels; }
    void setNumChannels(int channels);

    std::int64_t getNumFrames() const { return numFrames; }
    void setNumFrames(std::int64_t frames);

    double getSampleRate() const { return sampleRate; }
    void setSampleRate(double rate);

    /** MIDI note (0 to 127) at which the sample plays at its own pitch. */
    int getRootKey() const { return rootKey; }
    void setRootKey(int key);

    /** The path the sample was opened or loaded with. */
    const std::string& getPath() const { return path; }
    void setPath(std::string newPath);

    /** The audio file a sample description names (empty for audio loaded directly). */
    const std::string& getAudioPath() const { return audioPath; }
    void setAudioPath(std::string newPath);

    /** The id of the content package that holds the sample; empty for the main content. */
    const std::string& getContentId() const { return contentId; }
    void setContentId(std::string id);
    /** The content package of the project that owns the sample, or null. */
    ReruExpansion* findExpansion(const ReruProject* project) const;

    const std::vector<SampleLoop>& getLoops() const { return loops; }
    void setLoops(std::vector<SampleLoop> newLoops);
    void addLoop(const SampleLoop& loop);

    const std::vector<SampleSlice>& getSlices() const { return slices; }
    void setSlices(std::vector<SampleSlice> newSlices);

    bool isChanged() const { return changed; }
    void clearChanged() { changed = false; }

private:
    int numChannels = 0;
    std::int64_t numFrames = 0;
    double sampleRate = 0.0;
    int rootKey = defaultRootKey;
    std::string path;
    std::string audioPath;
    std::string contentId;
    std::vector<SampleLoop> loops;
    std::vector<SampleSlice> slices;
    bool changed = false;
};
} // namespace Reru
