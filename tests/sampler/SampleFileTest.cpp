/*
 * Builds a small content folder on disk, opens its samples through SampleFile under several path
 * spellings, and compares the metadata with what was written. It then checks paths that cannot be
 * opened and a null content, where no metadata may come back.
 */
#include "sampler/SampleFile.h"

#include "content/ReruExpansion.h"
#include "tests/sampler/SampleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace SamplerFixtures;

TEST(SampleFileTest, OpensDescriptionsAndAudioOfAContent)
{
    TestSupport::TempFolder folder;
    const auto write = [&](const std::string& name, const Bytes& bytes)
    {
        // The stream does not create folders, so "samples" has to exist before its first file. The
        // temporary stream closes at the end of its statement, which puts the bytes on disk before
        // anything reads them.
        std::filesystem::create_directories((folder.path() / name).parent_path());
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const std::string description = R"({"audio": "table.wav", "k": 24})";
    write("samples/table.wav", pcmWav(testSignal(16, 1, 2048), 1, 16, 44100));
    write("samples/Table.vuduv", Bytes(description.begin(), description.end()));
    write("stereo.flac", encodeFlac(testSignal(16, 2, 300), 2, 16));
    Reru::ReruExpansion content(nullptr, folder.path().string());

    struct Case
    {
        const char* path;
        int channels;
        std::int64_t frames;
        int rootKey;
        const char* openedAs;
    };
    // A bare name is found under samples/, a backslash works as a separator, and getPath() gives
    // the resolved path with forward slashes. Audio opened without its description has root key
    // 60, while the description's "k" gives 24.
    const Case cases[] = {
        {"Table.vuduv", 1, 2048, 24, "samples/Table.vuduv"},
        {"samples\\Table.vuduv", 1, 2048, 24, "samples/Table.vuduv"},
        {"table.wav", 1, 2048, 60, "samples/table.wav"},
        {"stereo.flac", 2, 300, 60, "stereo.flac"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        Reru::SampleFile file(&content, c.path);
        // Stops here on null, because the checks below dereference the metadata.
        ASSERT_NE(file.getMetaData(), nullptr) << file.getError();
        EXPECT_EQ(file.getMetaData()->getNumChannels(), c.channels);
        EXPECT_EQ(file.getMetaData()->getNumFrames(), c.frames);
        EXPECT_EQ(file.getMetaData()->getRootKey(), c.rootKey);
        EXPECT_EQ(file.getMetaData()->getPath(), c.openedAs);
        EXPECT_FALSE(file.getMetaData()->isChanged());
    }
    // The same description each time: the registry keeps it.
    EXPECT_EQ(Reru::SampleFile(&content, "Table.vuduv").getMetaData(),
              Reru::SampleFile(&content, "samples/Table.vuduv").getMetaData());

    // Each of these must leave a reason in getError() besides returning no metadata.
    for (const char* bad : {"", "missing.vuduv", "notes.txt", "../outside.wav"})
    {
        SCOPED_TRACE(bad);
        Reru::SampleFile file(&content, bad);
        EXPECT_EQ(file.getMetaData(), nullptr);
        EXPECT_FALSE(file.getError().empty());
    }
    EXPECT_EQ(Reru::SampleFile(nullptr, "Table.vuduv").getMetaData(), nullptr);
}
