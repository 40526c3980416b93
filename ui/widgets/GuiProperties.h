#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/GuiTypes.h"
#include "ui/widgets/SkinValues.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vuvazi
{
class PropertiesLoader;

/** A skin record read once from the store and kept until the store is cleared. */
class SkinRecord
{
public:
    virtual ~SkinRecord() = default;
};

/** The skin store, one per process: the keys and values of every skin merged so far, the bitmaps
    and fonts they name, and the records read from them. A key of class C and property P is
    "C.P"; when C.P is missing or unreadable and "C.template" names a class T, T.P is read
    instead. Message thread only. */
class GuiProperties
{
public:
    GuiProperties();
    ~GuiProperties();
    GuiProperties(const GuiProperties&) = delete;
    GuiProperties& operator=(const GuiProperties&) = delete;

    /** The process's store, made on first use and destroyed with the other singletons. */
    static GuiProperties& get();

    /** Sets the editor scale and the skin sub-folder of the bitmaps drawn for it (kept by the
        shell's editor scale, where the store reads them). Points read from the skin are scaled;
        plain integers are not. */
    static void setScaling(const std::string& folder, double scale);
    static double getScaleFactor();
    static std::string getScalingFolder();

    // Filling the store
    /** The folder a skin path stands for: a folder as it is; a ".zip" file unpacked into a private
        folder (entries that would leave it are skipped; the folder goes with the store); empty
        when nothing resolves. */
    std::string resolveSkinPath(const std::string& path);
    /** Registers the ".ttf" files of folder's "fonts" sub-folder under their stems; answers how
        many were registered. */
    int loadFonts(const std::string& folder);
    /** Merges every ".properties" file under folder (recursively, in path order, later files
        winning) whose stem the filter accepts. With fixBitmaps, a value ending in ".png" that
        names a file beside its ".properties" file becomes that file's path in the folder. The
        folder becomes one where bitmaps are looked for. False when folder is not a folder. */
    bool mergeProperties(const std::string& folder, bool fixBitmaps,
                         const std::function<bool(const std::string& stem)>& filter = {});
    /** Merges every key of loader; a key already present takes the new value. */
    void mergeLoader(const PropertiesLoader& loader);
    void setProperty(const std::string& key, const std::string& value);
    /** Registers PNG bytes as the bitmap of name (compared lower-cased); false when they hold no
        image or the name is "none". */
    bool registerBitmap(const std::string& name, const void* data, std::size_t size);
    /** Registers TrueType bytes, from memory, as the font family name. */
    bool registerFont(const std::string& name, const void* data, std::size_t size);
    /** The bitmap of a file name: registered under it, else read from the skin folders (the
        latest first; in each, the scaling folder first), kept for later calls. None for "none",
        a name leaving the folders or a file that is missing or no image. */
    Platform::CBitmap* loadBitmap(const std::string& fileName);
    /** Forgets every key, bitmap, skin folder and record (tests; a new skin from scratch). */
    void clear();

    /** The most keys a skin holds and the most bytes its keys and values take together, and the
        most pixels its pictures take together: beyond them nothing more is taken in. */
    static constexpr std::size_t maxKeys = 100000;
    static constexpr std::size_t maxTotalBytes = std::size_t(32) << 20;
    static constexpr std::uint64_t maxSkinPixels = std::uint64_t(64) << 20;
    /** What was refused since the last call, for a person (a picture too large, keys past the
        bounds); the list starts afresh. */
    std::vector<std::string> takeRefusals();
    std::size_t size() const { return values.size(); }

    // Full-key lookups
    /** The stored text of key, or none. */
    const std::string* find(std::string_view key) const;
    std::string lookupStringOrEmpty(std::string_view key) const;
    std::string lookupString(std::string_view key, const std::string& fallback) const;
    bool lookupBool(std::string_view key, bool fallback) const;
    int lookupInt(std::string_view key, int fallback) const;
    float lookupFloat(std::string_view key, float fallback) const;
    Platform::CPoint lookupPoint(std::string_view key, Platform::CPoint fallback = {}) const;
    Platform::CColor lookupColor(std::string_view key,
                                 Platform::CColor fallback = SkinValues::missingColour) const;
    Platform::CFontDesc lookupFont(std::string_view key) const;
    Platform::CFontDesc lookupFont(std::string_view key, const Platform::CFontDesc& fallback) const;
    Platform::CHoriTxtAlign lookupAlign(std::string_view key, Platform::CHoriTxtAlign fallback) const;
    /** The bitmap the key names; "none" gives none, a name that gives no bitmap the fallback. */
    Platform::CBitmap* lookupBitmap(std::string_view key, Platform::CBitmap* fallback = nullptr);
    /** The rectangle of K.position and K.size; a missing part comes from fallback. */
    Platform::CRect lookupRect(std::string_view key, const Platform::CRect& fallback) const;

    // Class-key lookups, with the template fallback
    std::string lookupString(std::string_view className, std::string_view property,
                             const std::string& fallback) const;
    bool lookupBool(std::string_view className, std::string_view property, bool fallback) const;
    int lookupInt(std::string_view className, std::string_view property, int fallback) const;
    float lookupFloat(std::string_view className, std::string_view property, float fallback) const;
    Platform::CPoint lookupPoint(std::string_view className, std::string_view property,
                                 Platform::CPoint fallback) const;
    Platform::CColor lookupColor(std::string_view className, std::string_view property,
                                 Platform::CColor fallback) const;
    Platform::CFontDesc lookupFont(std::string_view className, std::string_view property,
                                   const Platform::CFontDesc& fallback) const;
    Platform::CHoriTxtAlign lookupAlign(std::string_view className, std::string_view property,
                                        Platform::CHoriTxtAlign fallback) const;
    Platform::CBitmap* lookupBitmap(std::string_view className, std::string_view property,
                                    Platform::CBitmap* fallback);
    Platform::CRect lookupRect(std::string_view className, std::string_view property,
                               const Platform::CRect& fallback) const;

    /** The record stored under key, made by make() on first request. */
    template <typename Record, typename Make> Record& record(const std::string& key, Make&& make)
    {
        auto it = records.find(key);
        if (it == records.end()) it = records.emplace(key, std::unique_ptr<SkinRecord>(make())).first;
        return static_cast<Record&>(*it->second);
    }

private:
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    /** The text of C.P, else of T.P when C.template names T; none when neither exists. */
    template <typename Read>
    bool readClass(std::string_view className, std::string_view property, Read&& read) const;
    std::string unpackZip(const std::string& path);
    Platform::CBitmap* findBitmapFile(const std::string& name);

    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> values;
    std::unordered_map<std::string, Platform::SharedPointer<Platform::CBitmap>, Hash, std::equal_to<>>
        bitmaps;
    std::unordered_set<std::string, Hash, std::equal_to<>> missingBitmaps;
    std::vector<std::string> skinFolders;
    std::vector<std::string> unpackedFolders;
    std::unordered_map<std::string, std::unique_ptr<SkinRecord>> records;
    std::size_t totalBytes = 0;
    std::uint64_t totalPixels = 0;
    bool keysRefused = false;
    std::vector<std::string> refusals;

    /** Whether PNG bytes named name fit the pictures' budgets; a refusal is recorded. */
    bool admitPicture(const std::string& name, const void* data, std::size_t size);
};
} // namespace Vuvazi
