#pragma once

#include "framework/IAbstractDataSource.h"
#include "framework/state/Serializable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct duk_hthread duk_context;

namespace picojson
{
class value;
}

namespace Reru
{
class FileSystem;
class ReruProject;

/** One content package (the main container, an expansion, an extra folder or the user's own
    content): its file system, its description and the sorted lists of its presets, multisamples
    and samples. Used on the message thread; the sample loader may call resolvePath and read
    through the file system, never while scanContent runs. */
class ReruExpansion
{
public:
    /** "contentDescription.json" (and "panelVersions.json") of a package. */
    class ContentDescription : public Vuvazi::Serializable
    {
    public:
        using PanelVersionChecker = std::function<bool(const picojson::value& versions)>;

        std::string expansionID;
        std::string name;
        std::string vendor;
        std::string vstid;
        std::uint32_t masterKey = 0;
        bool panelsSupported = true;
        bool hidden = false;

        /** Judges a "panelVersions" object; without one only an empty object is supported. */
        PanelVersionChecker panelVersionChecker;

        /** Always true: members of another kind take their defaults. */
        bool readFromJson(picojson::value& root) override;
        void writeToJson(picojson::value& root) override;
    };

    /** A list view's source bound to one package. */
    class IProjectDataSource : public Vuvazi::IAbstractDataSource
    {
    public:
        explicit IProjectDataSource(ReruExpansion* owner) : expansion(owner) {}
        /** The list's size, made first when it never was. */
        virtual int count() = 0;
        /** The path at index; throws std::out_of_range outside the list. */
        virtual std::string item(int index) = 0;
        std::size_t size() const override;

    protected:
        ReruExpansion* expansion;
    };

    class SamplesDataSource : public IProjectDataSource
    {
    public:
        using IProjectDataSource::IProjectDataSource;
        int count() override;
        std::string item(int index) override;
    };

    class MultiSamplesDataSource : public IProjectDataSource
    {
    public:
        using IProjectDataSource::IProjectDataSource;
        int count() override;
        std::string item(int index) override;
    };

    static constexpr const char* descriptionFileName = "contentDescription.json";

    /** Opens the package at path and reads its description and preset list. Description files
        that are not JSON are reported with an alert. */
    ReruExpansion(ReruProject* project, const std::string& path);
    ~ReruExpansion();
    ReruExpansion(const ReruExpansion&) = delete;
    ReruExpansion& operator=(const ReruExpansion&) = delete;

    /** Makes the file system anew and the asked lists; handles of the old one become invalid. */
    void scanContent(bool presets, bool multisamples, bool samples);
    const std::vector<std::string>& getMultisamples();
    const std::vector<std::string>& getSamples();
    const std::vector<std::string>& getPresets() const { return presets; }

    /** Writes "presets/" + name + ".velmp". A name that is not one plain file name is refused.
        Failures show an alert and answer false. */
    bool writeFile(const std::string& name, const std::string& text, bool askOverwrite);
    /** path when the package holds that file, else "samples/" + path. */
    std::string resolvePath(const std::string& path);

    ContentDescription& getDescription() { return description; }
    const ContentDescription& getDescription() const { return description; }
    const std::string& getPath() const { return path; }
    /** Whether the package holds a non-empty description file. */
    bool isDescribed() const { return described; }
    /** What its alert says of a damaged container ("<path> is damaged: <what>"); empty for a
        whole one. */
    std::string describeDamage() const;
    FileSystem* getFileSystem() const { return fileSystem.get(); }
    ReruProject* getProject() const { return project; }
    SamplesDataSource& getSamplesDataSource() { return *samplesDataSource; }
    MultiSamplesDataSource& getMultiSamplesDataSource() { return *multiSamplesDataSource; }

    /** Registers the script class of content packages in a script context. */
    static void registerScriptClass(duk_context* context);

    // What scripts see of a package.
    const char* scriptName() const { return description.name.c_str(); }
    const char* scriptId() const { return description.expansionID.c_str(); }
    int scriptNumMultisamples() const { return static_cast<int>(multisamples.size()); }
    const char* scriptGetMultisample(int index);
    int scriptNumSamples() { return samplesDataSource->count(); }
    const char* scriptGetSample(int index);
    int scriptNumPresets() const { return static_cast<int>(presets.size()); }
    bool scriptIsPlayable() const { return description.panelsSupported; }
    bool scriptIsHidden() const { return description.hidden; }
    const char* scriptGetPreset(int index);
    void scriptLoadPreset(int index);
    std::string scriptReadFile(std::string filePath);
    void scriptImportFile(std::string filePath);

private:
    void fireCountChanged(IProjectDataSource& source, int count);

    ContentDescription description;
    std::string path;
    ReruProject* project;
    std::unique_ptr<FileSystem> fileSystem;
    std::unique_ptr<SamplesDataSource> samplesDataSource;
    std::unique_ptr<MultiSamplesDataSource> multiSamplesDataSource;
    std::vector<std::string> presets;
    std::vector<std::string> multisamples;
    std::vector<std::string> samples;
    bool multisamplesScanned = false;
    bool samplesScanned = false;
    bool described = false;
    /** Keeps a text handed to a script alive until the binding copied it. */
    std::string scriptText;
};
} // namespace Reru
