/*
 * Gives project tests real files, packed containers, a private data folder and a host whose
 * answers are plain fields. writeFile puts bytes on disk, and packContainer uses it to fill a
 * folder before packing that folder. ScopedDataHome changes the process environment, so it must
 * outlive the calls that look up the data folder. TestHost answers from public members that a test
 * sets beforehand, and appends incoming requests to lists that the test reads afterwards.
 */
#pragma once

#include "content/ProjectHost.h"
#include "content/VelmorPluginDescription.h"
#include "tools/ContentPacker/ContentPacker.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ProjectTests
{
inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // An output stream does not create missing folders, so they are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/** Writes files below folder, then packs them into a ".zodod" container at output. */
inline bool packContainer(const std::filesystem::path& folder,
                          const std::map<std::string, std::string>& files,
                          const std::filesystem::path& output)
{
    for (const auto& [name, bytes] : files)
        writeFile(folder / name, bytes);
    Reru::ContentPacker::Options options;
    options.maskWord = 12345u;
    return Reru::ContentPacker::pack(folder.string(), output.string(), options).ok;
}

/** Points the application data folder at a test folder while it lives. */
class ScopedDataHome
{
public:
    explicit ScopedDataHome(const std::filesystem::path& folder)
    {
        // The value is copied into a string because the pointer from getenv may no longer hold it
        // after setenv.
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScopedDataHome()
    {
        // An unset variable differs from one set to an empty text. The optional keeps the two
        // apart, so each is restored as it was found.
        if (previous)
            setenv("XDG_DATA_HOME", previous->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    std::optional<std::string> previous;
};

/** An engine plug-in as a project sees it: a description, a resource folder, a panel-version
    table and a record of the requests content packages make. */
class TestHost : public Reru::ProjectHost
{
public:
    Reru::VelmorPluginDescription description;
    std::string resourceFolder;
    std::map<std::string, std::string> configuration;
    std::map<std::string, std::int64_t> panelVersions{{"Sampler", 3}, {"Filter", 1}};
    std::vector<std::pair<Reru::ReruExpansion*, std::string>> presetLoads;
    std::vector<std::string> evaluations;
    bool hasDescription = true;

    const Vuvazi::PluginDescription* getPluginDescription() const override
    {
        return hasDescription ? &description : nullptr;
    }
    std::string getResourcePath(const std::string& name) const override
    {
        return resourceFolder + "/" + name;
    }
    bool getConfigurationText(const std::string& key, std::string& text) const override
    {
        const auto found = configuration.find(key);
        // On an unknown key the caller's text is left untouched.
        if (found == configuration.end()) return false;
        text = found->second;
        return true;
    }
    Vuvazi::GlobalEventsQueue* getGlobalEventsQueue() const override { return nullptr; }
    bool checkPanelVersions(const picojson::object& versions) const override
    {
        for (const auto& [type, version] : versions)
        {
            // The host's version is an upper limit: with Sampler at 3, versions up to 3 pass and 4
            // fails. Unknown panels fail, and so does 2.0, which is not an integer. The kind is
            // tested before the value is read, since reading it as the wrong kind is an error in
            // picojson. An empty object passes.
            const auto known = panelVersions.find(type);
            if (known == panelVersions.end() || !version.is<std::int64_t>() ||
                version.get<std::int64_t>() > known->second)
                return false;
        }
        return true;
    }
    void requestPresetLoad(Reru::ReruExpansion* expansion, const std::string& presetPath) override
    {
        presetLoads.emplace_back(expansion, presetPath);
    }
    void requestScriptEvaluation(std::string& text) override { evaluations.push_back(text); }
};
} // namespace ProjectTests
