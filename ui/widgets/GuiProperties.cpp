/*
 * Reads skins from folders and zip files into one table of text, and answers typed lookups from
 * that table. A skin path is first resolved to a folder; merging that folder fills the table and
 * adds the folder to the places searched for pictures. Lookups parse the stored text on each call,
 * and the class lookups go through readClass, which adds the template step. Pictures are read from
 * disk on first request and then kept, while names that failed are remembered until the next
 * merge. Running totals of text bytes and pixels bound what is taken in, and refusals collect as
 * messages.
 */
#include "ui/widgets/GuiProperties.h"

#include "content/PathConfinement.h"
#include "content/ZipArchive.h"
#include "framework/shell/EditorScale.h"
#include "framework/threads/Executionner.h"
#include "ui/widgets/PropertiesLoader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Vuvazi
{
namespace
{
// The products are computed in 32-bit unsigned arithmetic: 512 * 1024 * 1024 is 536,870,912 and
// fits, while 4096 in its place would wrap to 0.
constexpr std::uint64_t maxUnpackedEntry = 64u * 1024u * 1024u;
constexpr std::uint64_t maxUnpackedTotal = 512u * 1024u * 1024u;
constexpr std::uintmax_t maxAssetFile = 64u * 1024u * 1024u;

bool endsWith(std::string_view text, std::string_view end)
{
    // The length test comes first because a text shorter than end would make the subtraction wrap
    // and substr throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool readBytes(const fs::path& path, std::vector<std::uint8_t>& bytes)
{
    std::error_code error;
    // The size is checked before the buffer is made, so an oversized file costs no memory. A file
    // that shrinks before the read makes the read fail, and the answer is false; an empty file
    // counts as read.
    const auto length = fs::file_size(path, error);
    if (error || length > maxAssetFile) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.resize(static_cast<std::size_t>(length));
    return length == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()),
                                                    static_cast<std::streamsize>(length)));
}

/** Whether path, with its links followed, lies inside root (also with its links followed). */
bool staysInside(const fs::path& root, const fs::path& path)
{
    std::error_code error;
    const fs::path base = fs::weakly_canonical(root, error);
    if (error) return false;
    const fs::path target = fs::weakly_canonical(path, error);
    if (error) return false;
    // Compares whole path elements, not characters: "/skins/dark2" begins with the text
    // "/skins/dark" but does not lie in it. Root itself counts as inside.
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t)
    {
        if (b->empty()) continue; // a trailing separator
        if (t == target.end() || *t != *b) return false;
    }
    return true;
}

/** The path of relative below root: as written, else element by element without regard to
    ASCII case (skins are written on systems that ignore it). */
std::optional<fs::path> locate(const fs::path& root, const std::string& relative)
{
    std::error_code error;
    fs::path exact = root / relative;
    // A name written in the right case is found here without listing a folder.
    if (fs::is_regular_file(exact, error)) return exact;
    fs::path at = root;
    std::string_view rest = relative;
    while (!rest.empty())
    {
        // Takes one element per round: "Knobs/Big.PNG" first looks for "knobs" in root, then for
        // "big.png" in the folder that matched. Directory listings leave out "..", so this walk
        // cannot climb; the exact try above can, so the caller checks relative beforehand and the
        // result afterwards.
        const auto slash = rest.find('/');
        const std::string element = SkinValues::lowered(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        bool found = false;
        // The error_code forms do not throw for a folder that cannot be listed; the scan just ends
        // and nothing is found.
        for (fs::directory_iterator it(at, error), end; !error && it != end; it.increment(error))
        {
            if (SkinValues::lowered(it->path().filename().string()) == element)
            {
                at = it->path();
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    // The last match may be a folder bearing the file's name, which is no answer.
    if (!fs::is_regular_file(at, error)) return std::nullopt;
    return at;
}
} // namespace

GuiProperties::GuiProperties() = default;

GuiProperties::~GuiProperties()
{
    // Records go before the bitmaps, so a record that keeps a bitmap pointer does not outlive what
    // it points to.
    records.clear();
    bitmaps.clear();
    for (const auto& folder : unpackedFolders)
    {
        std::error_code error;
        // A folder that cannot be removed is left behind: the failure goes into error, because an
        // exception leaving a destructor would end the process.
        fs::remove_all(folder, error);
    }
}

GuiProperties& GuiProperties::get()
{
    return *Executionner<GuiProperties>::getInstance();
}

void GuiProperties::setScaling(const std::string& folder, double scale)
{
    setEditorScaling(folder, scale);
}

double GuiProperties::getScaleFactor()
{
    const double scale = getEditorScaling().scale;
    // Zero, negative values, 100 and above, and NaN (for which both comparisons are false) all
    // give 1.0, so points are never multiplied by an unusable scale.
    return scale > 0.0 && scale < 100.0 ? scale : 1.0;
}

std::string GuiProperties::getScalingFolder()
{
    return getEditorScaling().folder;
}

// ---------------------------------------------------------------------------------------------
// Filling the store

std::string GuiProperties::resolveSkinPath(const std::string& path)
{
    // A zip is unpacked into a new folder on each call, so callers should keep the answer instead
    // of asking again. The extension is compared without regard to case, so "Dark.ZIP" works too.
    if (path.empty()) return {};
    std::error_code error;
    if (fs::is_directory(path, error)) return path;
    if (fs::is_regular_file(path, error) &&
        SkinValues::lowered(fs::path(path).extension().string()) == ".zip")
        return unpackZip(path);
    return {};
}

std::string GuiProperties::unpackZip(const std::string& path)
{
    Reru::ZipReader reader(path);
    if (!reader.isOpen()) return {};
    // mkdtemp replaces the six X in place, so the text must be writable and holds the real folder
    // name afterwards.
    std::string pattern = (fs::temp_directory_path() / "plume-skin-XXXXXX").string();
    // A folder only this process's user can enter, so nothing else can plant files or links in it.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path root = pattern;
    // Noted before anything is written, so the destructor removes the folder even when unpacking
    // stops halfway.
    unpackedFolders.push_back(root.string());

    std::uint64_t total = 0;
    std::vector<std::uint8_t> data;
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        std::string name = entries[i].name;
        std::error_code error;
        if (entries[i].isFolder)
        {
            // Folder entries end in a slash, which is taken off before the check; a name made of
            // slashes alone becomes empty and is skipped.
            while (!name.empty() && name.back() == '/')
                name.pop_back();
            // A failure here is not acted on, since each file below creates the folders it needs.
            if (!name.empty() && Reru::PathConfinement::isConfinedFilePath(name))
                fs::create_directories(root / name, error);
            continue;
        }
        if (!Reru::PathConfinement::isConfinedFilePath(name)) continue;
        // An entry over a bound is skipped and the loop goes on: with 500 MB unpacked, one of 20
        // MB would reach 520 and is passed over, while a later one of 5 MB is still taken. Testing
        // the single size first keeps the sum from growing out of range.
        if (entries[i].size > maxUnpackedEntry || total + entries[i].size > maxUnpackedTotal) continue;
        if (!reader.extract(i, data, maxUnpackedEntry)) continue;
        // Counts the bytes really extracted, not the size the entry declares.
        total += data.size();
        const fs::path target = root / name;
        // An archive need not list its folders, so the parents are made here. This fails when, for
        // example, an earlier entry put a file where a folder is needed; the entry is then
        // skipped.
        fs::create_directories(target.parent_path(), error);
        if (error) continue;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    // A zip of one folder stands for that folder.
    std::error_code error;
    // A zip holding only "dark/skin.properties" gives the path of "dark"; with a "readme.txt" next
    // to "dark" the count is 2 and the unpacked root is the answer. The destructor still removes
    // the root, whichever path is returned.
    fs::path only;
    int count = 0;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    {
        only = it->path();
        ++count;
    }
    if (count == 1 && fs::is_directory(only, error)) return only.string();
    return root.string();
}

int GuiProperties::loadFonts(const std::string& folder)
{
    int registered = 0;
    std::error_code error;
    const fs::path fonts = fs::path(folder) / "fonts";
    if (!fs::is_directory(fonts, error)) return 0;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(fonts, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".ttf" && it->is_regular_file(error)) files.push_back(it->path());
    // Directory order is unspecified; sorting makes the fonts register in the same order on every
    // run.
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> bytes;
    for (const auto& file : files)
        if (readBytes(file, bytes) && registerFont(file.stem().string(), bytes.data(), bytes.size()))
            ++registered;
    return registered;
}

bool GuiProperties::mergeProperties(const std::string& folder, bool fixBitmaps,
                                    const std::function<bool(const std::string& stem)>& filter)
{
    // The work runs in three steps: collect the files, sort them, then load and merge them one by
    // one. A file that does not load is passed over, and the answer is true even when no file was
    // merged.
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return false;
    const fs::path root = folder;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        if (it->path().extension() == ".properties" && it->is_regular_file(error))
            files.push_back(it->path());
    // The order decides who wins: a key in both "a.properties" and "b.properties" ends with the
    // value from "b.properties".
    std::sort(files.begin(), files.end());

    for (const auto& file : files)
    {
        if (filter && !filter(file.stem().string())) continue;
        PropertiesLoader loader;
        if (!loader.loadFile(file.string())) continue;
        // Each refusal gets the file name in front, since the messages of all files end up in one
        // list.
        for (const std::string& refusal : loader.refusals())
            refusals.push_back(file.filename().string() + ": " + refusal);
        if (fixBitmaps)
        {
            const fs::path beside = file.parent_path();
            for (const auto& [key, value] : loader.entries())
            {
                // Bitmaps are later looked up from the skin folder, not from the folder of the
                // file naming them. In "knobs/knobs.properties" the value "big.png" becomes
                // "knobs/big.png" if that file exists; otherwise the value stays as written and is
                // taken as relative to the skin folder.
                if (!endsWith(value, ".png") || !Reru::PathConfinement::isConfinedFilePath(value)) continue;
                const fs::path candidate = beside / value;
                if (!fs::is_regular_file(candidate, error)) continue;
                const std::string relative = candidate.lexically_relative(root).generic_string();
                // The new path is stored only if it still passes the check for names that stay in
                // the folder.
                if (Reru::PathConfinement::isConfinedFilePath(relative)) loader.set(key, relative);
            }
        }
        mergeLoader(loader);
    }
    // A folder merged again keeps its first place in the search order and is not searched twice.
    if (std::find(skinFolders.begin(), skinFolders.end(), folder) == skinFolders.end())
        skinFolders.push_back(folder);
    // Names that failed earlier may exist in the folder just added, so they get another try.
    // Bitmaps already loaded stay as they are.
    missingBitmaps.clear();
    return true;
}

void GuiProperties::mergeLoader(const PropertiesLoader& loader)
{
    // Goes through setProperty key by key, so the bounds on keys and bytes hold here too.
    for (const auto& [key, value] : loader.entries())
        setProperty(key, value);
}

void GuiProperties::setProperty(const std::string& key, const std::string& value)
{
    const auto found = values.find(key);
    // The old entry's bytes are taken off before the new ones are added: replacing "a.b" = "10" by
    // "200" goes from 5 bytes to 6, so the total grows by 1. They were counted when stored, so the
    // subtraction cannot go below zero.
    const std::size_t before = found != values.end() ? key.size() + found->second.size() : 0;
    const std::size_t after = key.size() + value.size();
    // Replacing a value is still possible with the table full of keys, as long as the bytes fit.
    if ((found == values.end() && values.size() >= maxKeys) || totalBytes - before + after > maxTotalBytes)
    {
        // One message stands for all refused keys; the flag stays set until clear, even after
        // takeRefusals has emptied the list.
        if (!keysRefused)
            refusals.push_back("the skin holds more than " + std::to_string(maxKeys) + " keys or " +
                               std::to_string(maxTotalBytes >> 20) + " MB of text; the rest was not read");
        keysRefused = true;
        return;
    }
    totalBytes = totalBytes - before + after;
    values.insert_or_assign(key, value);
}

std::vector<std::string> GuiProperties::takeRefusals()
{
    std::vector<std::string> taken;
    // The swap hands the messages over without copying and leaves the member empty.
    taken.swap(refusals);
    return taken;
}

bool GuiProperties::admitPicture(const std::string& name, const void* data, std::size_t size)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The size is read from the PNG bytes before any decoding, so an oversized picture is turned
    // away without its pixels being allocated.
    if (!Platform::CBitmap::readPNGSize(data, size, width, height)) return true; // the decoder refuses it
    const std::string dimensions = std::to_string(width) + " x " + std::to_string(height);
    if (!Platform::CBitmap::fitsPictureBudget(width, height))
    {
        refusals.push_back(name + " was not loaded: a picture of " + dimensions +
                           " pixels is larger than a picture may be (4096 x 4096 pixels)");
        return false;
    }
    // Widened before multiplying, so the product is formed in 64 bits. The whole skin may take
    // 67,108,864 pixels: four pictures of 4096 x 4096 use that up exactly, and a fifth is refused.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (totalPixels + pixels > maxSkinPixels)
    {
        refusals.push_back(name + " was not loaded: the skin's pictures would take more than " +
                           std::to_string(maxSkinPixels >> 20) + " M pixels");
        return false;
    }
    totalPixels += pixels;
    return true;
}

bool GuiProperties::registerBitmap(const std::string& name, const void* data, std::size_t size)
{
    // Trimmed and lowered the same way as in loadBitmap, so a bitmap registered as " Knob.PNG" is
    // found as "knob.png".
    const std::string key = SkinValues::lowered(SkinValues::trim(name));
    if (key.empty() || key == "none" || !data) return false;
    if (bitmaps.count(key) == 0 && !admitPicture(name, data, size)) return false;
    auto bitmap = Platform::CBitmap::fromBytes(data, size);
    if (!bitmap) return false;
    bitmaps.insert_or_assign(key, bitmap);
    missingBitmaps.erase(key);
    return true;
}

bool GuiProperties::registerFont(const std::string& name, const void* data, std::size_t size)
{
    return !name.empty() && Platform::CFontDesc::registerFontData(name, data, size);
}

Platform::CBitmap* GuiProperties::loadBitmap(const std::string& fileName)
{
    // The spelling is kept in name for the search on disk, where an exact match is tried first;
    // only the key is lowered.
    const std::string name(SkinValues::trim(fileName));
    const std::string key = SkinValues::lowered(name);
    if (key.empty() || key == "none") return nullptr;
    // The store keeps ownership. A caller that needs the bitmap beyond a clear or a new
    // registration of the name must hold its own reference.
    if (auto it = bitmaps.find(key); it != bitmaps.end()) return it->second.get();
    // Spares the disk search for a name that already failed; the next merge empties this set.
    if (missingBitmaps.count(key)) return nullptr;
    Platform::CBitmap* found = findBitmapFile(name);
    if (!found) missingBitmaps.insert(key);
    return found;
}

Platform::CBitmap* GuiProperties::findBitmapFile(const std::string& name)
{
    // The name comes from skin text, so it is checked before it is joined to a folder.
    if (!Reru::PathConfinement::isConfinedFilePath(name)) return nullptr;
    const std::string scaling = getScalingFolder();
    const bool useScaling = !scaling.empty() && Reru::PathConfinement::isConfinedFilePath(scaling);
    // With folders A and then B merged and a scaling folder "2x", the order is B/2x, B, A/2x, A.
    // Without a usable scaling folder, pass 0 is left out.
    for (auto folder = skinFolders.rbegin(); folder != skinFolders.rend(); ++folder)
    {
        const fs::path root = *folder;
        for (int pass = useScaling ? 0 : 1; pass < 2; ++pass)
        {
            const fs::path base = pass == 0 ? root / scaling : root;
            const auto file = locate(base, name);
            // The name check sees only text; this one follows links, so a link pointing out of the
            // skin folder is not read. It tests against root in both passes, since the scaling
            // folder may itself be a link.
            if (!file || !staysInside(root, *file)) continue;
            std::error_code error;
            std::vector<std::uint8_t> bytes;
            if (!readBytes(*file, bytes)) continue;
            // A picture over budget ends the whole search, unlike a file that cannot be read or
            // decoded, after which the next place is tried.
            if (!admitPicture(name, bytes.data(), bytes.size())) return nullptr;
            auto bitmap = Platform::CBitmap::fromBytes(bytes.data(), bytes.size());
            if (!bitmap) continue;
            // Taken before the move below empties the pointer; the map keeps the bitmap alive.
            auto* raw = bitmap.get();
            bitmaps.insert_or_assign(SkinValues::lowered(name), std::move(bitmap));
            return raw;
        }
    }
    return nullptr;
}

void GuiProperties::clear()
{
    // Records go first, as in the destructor. The unpacked folders are not forgotten, so a path
    // from resolveSkinPath stays usable and is still removed at the end. Registered fonts are not
    // touched here.
    records.clear();
    values.clear();
    totalBytes = 0;
    totalPixels = 0;
    keysRefused = false;
    refusals.clear();
    bitmaps.clear();
    missingBitmaps.clear();
    skinFolders.clear();
}

// ---------------------------------------------------------------------------------------------
// Lookups

const std::string* GuiProperties::find(std::string_view key) const
{
    // The pointer stays good while other keys are added, since the map does not move its elements;
    // overwriting the key changes the text behind it, and clear ends it.
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

template <typename Read>
bool GuiProperties::readClass(std::string_view className, std::string_view property, Read&& read) const
{
    // The buffer keeps its memory between calls, so building the keys seldom allocates.
    thread_local std::string key;
    key.assign(className).append(1, '.').append(property);
    // A value that read rejects counts like a missing one and leads on to the template.
    if (const std::string* value = find(key); value && read(*value)) return true;
    key.assign(className).append(".template");
    const std::string* templateName = find(key);
    if (!templateName || templateName->empty()) return false;
    // With "Knob.template" = "Base", a missing "Knob.colour" is read from "Base.colour". The
    // search stops there: "Base.template" is not followed.
    key.assign(*templateName).append(1, '.').append(property);
    const std::string* value = find(key);
    return value && read(*value);
}

std::string GuiProperties::lookupStringOrEmpty(std::string_view key) const
{
    const std::string* value = find(key);
    return value ? *value : std::string();
}

std::string GuiProperties::lookupString(std::string_view key, const std::string& fallback) const
{
    const std::string* value = find(key);
    return value ? *value : fallback;
}

bool GuiProperties::lookupBool(std::string_view key, bool fallback) const
{
    // The parameter doubles as the result: the parser writes into it, and its success is not
    // looked at. A parser used this way must therefore leave it alone when the text is unreadable.
    // The other full-key lookups follow the same pattern.
    const std::string* value = find(key);
    if (value) SkinValues::parseBool(*value, fallback);
    return fallback;
}

int GuiProperties::lookupInt(std::string_view key, int fallback) const
{
    const std::string* value = find(key);
    if (value) SkinValues::parseInt(*value, fallback);
    return fallback;
}

float GuiProperties::lookupFloat(std::string_view key, float fallback) const
{
    const std::string* value = find(key);
    if (value) SkinValues::parseFloat(*value, fallback);
    return fallback;
}

Platform::CPoint GuiProperties::lookupPoint(std::string_view key, Platform::CPoint fallback) const
{
    const std::string* value = find(key);
    // The scale goes only to the parser; a fallback comes back as given, so callers pass it
    // already scaled.
    if (value) SkinValues::parsePoint(*value, getScaleFactor(), fallback);
    return fallback;
}

Platform::CColor GuiProperties::lookupColor(std::string_view key, Platform::CColor fallback) const
{
    const std::string* value = find(key);
    if (value) SkinValues::parseColour(*value, fallback);
    return fallback;
}

Platform::CFontDesc GuiProperties::lookupFont(std::string_view key) const
{
    return lookupFont(key, SkinValues::defaultFont());
}

Platform::CFontDesc GuiProperties::lookupFont(std::string_view key, const Platform::CFontDesc& fallback) const
{
    // The parser works on a copy, because fallback is the caller's object.
    Platform::CFontDesc font = fallback;
    const std::string* value = find(key);
    if (value) SkinValues::parseFont(*value, font);
    return font;
}

Platform::CHoriTxtAlign GuiProperties::lookupAlign(std::string_view key,
                                                   Platform::CHoriTxtAlign fallback) const
{
    const std::string* value = find(key);
    if (value) SkinValues::parseAlign(*value, fallback);
    return fallback;
}

Platform::CBitmap* GuiProperties::lookupBitmap(std::string_view key, Platform::CBitmap* fallback)
{
    const std::string* value = find(key);
    if (!value) return fallback;
    // Tested before loadBitmap, which answers null both for "none" and for a missing file; only
    // the missing file may lead to the fallback. So a skin can remove a picture that has a
    // default.
    if (SkinValues::lowered(SkinValues::trim(*value)) == "none") return nullptr;
    Platform::CBitmap* bitmap = loadBitmap(*value);
    return bitmap ? bitmap : fallback;
}

Platform::CRect GuiProperties::lookupRect(std::string_view key, const Platform::CRect& fallback) const
{
    const std::string base(key);
    // Position and size fall back separately, and the fallback gives its width and height, not its
    // right and bottom edges. With the fallback (0, 0, 50, 20) and only a position of (10, 10),
    // the result is (10, 10, 60, 30).
    const Platform::CPoint position = lookupPoint(base + ".position", fallback.getTopLeft());
    const Platform::CPoint extent =
        lookupPoint(base + ".size", Platform::CPoint{fallback.getWidth(), fallback.getHeight()});
    return {position.x, position.y, position.x + extent.x, position.y + extent.y};
}

std::string GuiProperties::lookupString(std::string_view className, std::string_view property,
                                        const std::string& fallback) const
{
    // Any stored text is accepted, even an empty one, so the template is asked only when the class
    // has no such key.
    std::string result = fallback;
    readClass(className, property,
              [&](const std::string& value)
              {
                  result = value;
                  return true;
              });
    return result;
}

bool GuiProperties::lookupBool(std::string_view className, std::string_view property, bool fallback) const
{
    // The parser's answer goes back to readClass, so an unreadable class value leads to the
    // template's. If that fails as well, the caller's fallback is left. The number, colour and
    // alignment lookups below work alike.
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseBool(value, fallback); });
    return fallback;
}

int GuiProperties::lookupInt(std::string_view className, std::string_view property, int fallback) const
{
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseInt(value, fallback); });
    return fallback;
}

float GuiProperties::lookupFloat(std::string_view className, std::string_view property, float fallback) const
{
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseFloat(value, fallback); });
    return fallback;
}

Platform::CPoint GuiProperties::lookupPoint(std::string_view className, std::string_view property,
                                            Platform::CPoint fallback) const
{
    // Fetched once, since the reader may run twice, for the class and for its template.
    const double scale = getScaleFactor();
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parsePoint(value, scale, fallback); });
    return fallback;
}

Platform::CColor GuiProperties::lookupColor(std::string_view className, std::string_view property,
                                            Platform::CColor fallback) const
{
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseColour(value, fallback); });
    return fallback;
}

Platform::CFontDesc GuiProperties::lookupFont(std::string_view className, std::string_view property,
                                              const Platform::CFontDesc& fallback) const
{
    // One copy serves both tries, the class value and the template value, and starts out as the
    // fallback.
    Platform::CFontDesc font = fallback;
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseFont(value, font); });
    return font;
}

Platform::CHoriTxtAlign GuiProperties::lookupAlign(std::string_view className, std::string_view property,
                                                   Platform::CHoriTxtAlign fallback) const
{
    readClass(className, property,
              [&](const std::string& value) { return SkinValues::parseAlign(value, fallback); });
    return fallback;
}

Platform::CBitmap* GuiProperties::lookupBitmap(std::string_view className, std::string_view property,
                                               Platform::CBitmap* fallback)
{
    Platform::CBitmap* result = fallback;
    readClass(className, property,
              [&](const std::string& value)
              {
                  // Answers true so that the search ends here: "none" on the class overrides both
                  // the template's bitmap and the fallback.
                  if (SkinValues::lowered(SkinValues::trim(value)) == "none")
                  {
                      result = nullptr;
                      return true;
                  }
                  Platform::CBitmap* bitmap = loadBitmap(value);
                  if (bitmap) result = bitmap;
                  // A name that gives no bitmap counts as unreadable, so the template's picture is
                  // tried before the fallback.
                  return bitmap != nullptr;
              });
    return result;
}

Platform::CRect GuiProperties::lookupRect(std::string_view className, std::string_view property,
                                          const Platform::CRect& fallback) const
{
    const std::string base(property);
    // Each part takes its own way through the template, so the position may come from the class
    // and the size from its template.
    const Platform::CPoint position = lookupPoint(className, base + ".position", fallback.getTopLeft());
    const Platform::CPoint extent =
        lookupPoint(className, base + ".size", Platform::CPoint{fallback.getWidth(), fallback.getHeight()});
    return {position.x, position.y, position.x + extent.x, position.y + extent.y};
}
} // namespace Vuvazi
