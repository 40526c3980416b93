// plume-sanitize: address
#include "SkinFixture.h"

#include "content/ZipArchive.h"
#include "platform/gui/CFontDesc.h"
#include "tests/support/ScopedEnv.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>

using namespace WidgetTesting;
using Vuvazi::GuiProperties;
namespace fs = std::filesystem;

namespace
{
// The colour a lookup gives for a missing or unreadable key when the caller names no fallback.
const CColor magenta{255, 0, 255, 255};
// What the word none reads as: white with zero alpha, so it differs from the magenta of a failed
// lookup.
const CColor none{255, 255, 255, 0};

// Gives the bare names directly inside the folder, without descending. A folder that cannot be
// opened gives an empty set rather than an exception.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    // Stepping with increment and an error code keeps the walk from throwing, which the plain ++
    // of a range loop could do.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// A file that cannot be opened gives an empty vector, so callers check for the file first.
std::vector<std::uint8_t> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

using GuiPropertiesValues = SkinFixture;

TEST_F(GuiPropertiesValues, Colours)
{
    // Six digits give an opaque colour and eight carry the alpha last: C0 is 192. Three digits,
    // colour words and a non-hex digit are all unreadable, while blanks around a value are
    // ignored.
    merge(
        "rgb = #10a0Ff\nrgba = #102030C0\nnone = none\nNone = NONE\nshort = #fff\nword = red\nbad = #12345G\n"
        "spaced =  #000000 \n");
    struct Case
    {
        const char* key;
        CColor expected;
    };
    const Case cases[] = {
        {"rgb", {16, 160, 255, 255}}, {"rgba", {16, 32, 48, 192}}, {"none", none},   {"None", none},
        {"short", magenta},           {"word", magenta},           {"bad", magenta}, {"missing", magenta},
        {"spaced", {0, 0, 0, 255}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(skin().lookupColor(c.key), c.expected);
    }
    // The caller's fallback replaces magenta both for a missing key and for one whose value cannot
    // be read.
    EXPECT_EQ(skin().lookupColor("missing", {1, 2, 3, 4}), (CColor{1, 2, 3, 4}));
    EXPECT_EQ(skin().lookupColor("word", {1, 2, 3, 4}), (CColor{1, 2, 3, 4}));
}

TEST_F(GuiPropertiesValues, FontsPointsNumbersBooleansAndAlignments)
{
    // The scaling is set on the class, not on one store, and has to be in place before the point
    // lookups below.
    GuiProperties::setScaling("x2", 1.5);
    merge("font = helvetica-14\nspaced = DejaVu Sans - 9.5\nnosize = courier\ndashes = a-b-c-20\nbadsize = "
          "mono-x\n"
          "point = 10,21\npointf = 2.5, -4\nint = 10\nneg = -7\nreal = 3.9\nhuge = 1e12\nbool1 = 1\nboolT = "
          "TRUE\n"
          "bool0 = 0\nboolYes = yes\nleft = left\ncenter = Center\nright = right\nmiddle = middle\n"
          "pointbad = 10\nfloat = 0.25\nnan = nan\n");

    struct FontCase
    {
        const char* key;
        const char* family;
        double size;
    };
    // The size is what follows the last dash, so a-b-c-20 is family a-b-c at 20. Without a dash,
    // or with an unreadable size as in mono-x, the family is kept and the size becomes 12; a
    // missing key gives arial at 12.
    const FontCase fonts[] = {
        {"font", "helvetica", 14}, {"spaced", "DejaVu Sans", 9.5}, {"nosize", "courier", 12},
        {"dashes", "a-b-c", 20},   {"badsize", "mono", 12},        {"missing", "arial", 12},
    };
    for (const auto& c : fonts)
    {
        SCOPED_TRACE(c.key);
        const CFontDesc font = skin().lookupFont(c.key);
        EXPECT_EQ(font.getName(), c.family);
        EXPECT_DOUBLE_EQ(font.getSize(), c.size);
    }

    // Points are scaled by the GUI scale; plain integers are not.
    EXPECT_EQ(skin().lookupPoint("point"), (CPoint{15, 31.5}));
    // A point may hold fractions and negatives: 2.5 x 1.5 = 3.75 and -4 x 1.5 = -6.
    EXPECT_EQ(skin().lookupPoint("pointf"), (CPoint{3.75, -6}));
    // One number is not a point, so the fallback comes back, and it comes back unscaled: scaling
    // would have made it (1.5, 3).
    EXPECT_EQ(skin().lookupPoint("pointbad", {1, 2}), (CPoint{1, 2}));
    EXPECT_EQ(skin().lookupPoint("missing"), (CPoint{0, 0}));
    EXPECT_EQ(skin().lookupInt("int", 0), 10);
    EXPECT_EQ(skin().lookupInt("neg", 0), -7);
    // A fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(skin().lookupInt("real", 0), 3);
    // 1e12 does not fit a 32-bit integer, so the fallback is returned instead of a wrapped or
    // clamped number.
    EXPECT_EQ(skin().lookupInt("huge", 5), 5);
    EXPECT_EQ(skin().lookupInt("font", 5), 5);
    EXPECT_FLOAT_EQ(skin().lookupFloat("float", 1.0f), 0.25f);
    // The text nan can parse as a floating-point value, yet the lookup treats it as unreadable and
    // keeps the fallback.
    EXPECT_FLOAT_EQ(skin().lookupFloat("nan", 1.0f), 1.0f);

    struct BoolCase
    {
        const char* key;
        bool fallback;
        bool expected;
    };
    // The value yes is neither true nor false here. It is looked up with both fallbacks to show
    // that the fallback alone decides the result.
    const BoolCase bools[] = {{"bool1", false, true},  {"boolT", false, true},    {"bool0", true, false},
                              {"boolYes", true, true}, {"boolYes", false, false}, {"missing", true, true}};
    for (const auto& c : bools)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(skin().lookupBool(c.key, c.fallback), c.expected);
    }
    // Each fallback differs from the alignment expected, so a lookup that ignored the key would
    // fail; only the unknown word middle gives its fallback back.
    EXPECT_EQ(skin().lookupAlign("left", kRightText), kLeftText);
    EXPECT_EQ(skin().lookupAlign("center", kLeftText), kCenterText);
    EXPECT_EQ(skin().lookupAlign("right", kLeftText), kRightText);
    EXPECT_EQ(skin().lookupAlign("middle", kRightText), kRightText);
    EXPECT_EQ(skin().lookupStringOrEmpty("font"), "helvetica-14");
    EXPECT_EQ(skin().lookupStringOrEmpty("missing"), "");
}

TEST_F(GuiPropertiesValues, RectanglesComeFromPositionAndSize)
{
    GuiProperties::setScaling("", 2.0);
    merge("box.position = 5,6\nbox.size = 10,20\nhalf.size = 3,4\n");
    // Both parts are scaled by 2 before they are joined: the corner is (10,12), the size 20 x 40,
    // so the far corner is (30,52).
    EXPECT_EQ(skin().lookupRect("box", {0, 0, 1, 1}), (CRect{10, 12, 30, 52}));
    // Without a position the corner of the fallback is used as it stands, (1,1), and only the size
    // is scaled: 1 + 6 = 7 and 1 + 8 = 9.
    EXPECT_EQ(skin().lookupRect("half", {1, 1, 2, 2}), (CRect{1, 1, 7, 9}));
    EXPECT_EQ(skin().lookupRect("nothing", {0, 0, 1, 1}), (CRect{0, 0, 1, 1}));
}

using GuiPropertiesFiles = SkinFixture;

TEST_F(GuiPropertiesFiles, MergeFiltersStemsLaterFilesWinAndBitmapNamesFollowTheirFile)
{
    // The same key, shared, is set in every properties file and in a text file, so its final value
    // tells which file was merged last.
    const fs::path root = folder.path() / "skin";
    writeFile(root / "a.properties", "shared = a\nonlyA = 1\nknob.backgroundBitmap = knob.png\n");
    writeFile(root / "b.properties", "shared = b\n");
    writeFile(root / "pc.properties", "shared = pc\n");
    writeFile(root / "panels" / "c.properties",
              "shared = c\nlocal.backgroundBitmap = local.png\nrooted.backgroundBitmap = knob.png\n"
              "missing.backgroundBitmap = nowhere.png\nupper.backgroundBitmap = Local.PNG\n");
    writeFile(root / "notes.txt", "shared = txt\n");
    writeFile(root / "knob.png", filmstripBytes(4, 4, {{255, 0, 0, 255}}));
    writeFile(root / "panels" / "local.png", filmstripBytes(6, 2, {{0, 255, 0, 255}}));

    std::vector<std::string> asked;
    // The filter gets the file name without folder or extension. It is asked about pc too, whose
    // refusal keeps that file's value out.
    ASSERT_TRUE(skin().mergeProperties(root.string(), true,
                                       [&](const std::string& stem)
                                       {
                                           asked.push_back(stem);
                                           return stem != "pc";
                                       }));
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c", "pc"})); // path order: panels/ before pc
    // The values a, b and c overwrite each other in turn. Had pc been merged it would have come
    // last and won.
    EXPECT_EQ(skin().lookupStringOrEmpty("shared"), "c");
    EXPECT_EQ(skin().lookupStringOrEmpty("onlyA"), "1");
    // A bitmap name gets the folder of its properties file in front only when that file exists
    // there. The picture knob.png lies in the root and nowhere.png does not exist, so both names
    // stay as written. Local.PNG also stays, because this step compares names with their exact
    // case.
    EXPECT_EQ(skin().lookupStringOrEmpty("local.backgroundBitmap"), "panels/local.png");
    EXPECT_EQ(skin().lookupStringOrEmpty("rooted.backgroundBitmap"), "knob.png");
    EXPECT_EQ(skin().lookupStringOrEmpty("missing.backgroundBitmap"), "nowhere.png");
    EXPECT_EQ(skin().lookupStringOrEmpty("upper.backgroundBitmap"), "Local.PNG");

    CBitmap* local = skin().lookupBitmap("local.backgroundBitmap");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->getWidth(), 6);
    ASSERT_NE(skin().lookupBitmap("knob.backgroundBitmap"), nullptr);
    EXPECT_EQ(skin().lookupBitmap("missing.backgroundBitmap"), nullptr);

    // Naming a file that is not a properties file, or a path that does not exist, makes the merge
    // return false.
    EXPECT_FALSE(skin().mergeProperties((root / "notes.txt").string(), false));
    EXPECT_FALSE(skin().mergeProperties((folder.path() / "absent").string(), false));
}

TEST_F(GuiPropertiesFiles, BitmapsAreFoundByLowerCasedNameScaledFolderFirstAndNeverOutsideTheSkin)
{
    const fs::path root = folder.path() / "skin";
    writeFile(root / "skin.properties", "");
    writeFile(root / "Knob.png", filmstripBytes(10, 10, {{255, 0, 0, 255}}));
    // The copies differ in width, 10 against 20, so the width alone tells which folder a bitmap
    // came from.
    writeFile(root / "x2" / "Knob.png", filmstripBytes(20, 20, {{255, 0, 0, 255}}));
    writeFile(root / "Art" / "Pad.png", filmstripBytes(3, 3, {{0, 0, 255, 255}}));
    writeFile(folder.path() / "outside.png", filmstripBytes(5, 5, {{0, 0, 0, 255}}));
    // The link lies inside the skin but its target does not, so checking the name alone would let
    // it through.
    fs::create_symlink(folder.path() / "outside.png", root / "link.png");
    // A scaled folder without the picture: the lookup has to fall back to the root copy, 10 wide.
    fs::create_directories(root / "x3");
    writeFile(root / "notapng.png", std::string("plain text"));
    ASSERT_TRUE(skin().mergeProperties(root.string(), false));

    struct Case
    {
        const char* scaling;
        const char* name;
        double width; // 0: no bitmap
    };
    // A scaling name that climbs out of the skin, such as ../.., is passed over and the root copy
    // is used. Names that are absolute, climb out or lead out through the link give no bitmap, and
    // neither does a file whose bytes are not a picture.
    const Case cases[] = {
        {"", "Knob.png", 10},      {"", "knob.PNG", 10},  {"x2", "knob.png", 20}, {"x3", "knob.png", 10},
        {"", "art/pad.png", 3},    {"", "none", 0},       {"", "NONE", 0},        {"", "", 0},
        {"", "../outside.png", 0}, {"", "link.png", 0},   {"", "/etc/passwd", 0}, {"", "notapng.png", 0},
        {"../..", "knob.png", 10}, {"", "absent.png", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.scaling) + " " + c.name);
        // Loaded bitmaps are kept by the store, so without this a picture from an earlier row
        // could answer for another scaling. Clearing also drops the merged skin, hence the new
        // merge.
        skin().clear();
        ASSERT_TRUE(skin().mergeProperties(root.string(), false));
        GuiProperties::setScaling(c.scaling, 1.0);
        CBitmap* bitmap = skin().loadBitmap(c.name);
        if (c.width == 0)
            EXPECT_EQ(bitmap, nullptr);
        else
        {
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(bitmap->getWidth(), c.width);
            EXPECT_EQ(skin().loadBitmap(c.name), bitmap); // kept
        }
    }

    // A name registered from bytes wins, lower-cased; "none" cannot be registered.
    const auto bytes = filmstripBytes(7, 7, {{1, 2, 3, 255}});
    // Asking first shows that a failed lookup is not remembered: the same name is found once it
    // has been registered.
    EXPECT_EQ(skin().loadBitmap("late.png"), nullptr);
    EXPECT_TRUE(skin().registerBitmap("Late.PNG", bytes.data(), bytes.size()));
    ASSERT_NE(skin().loadBitmap("late.png"), nullptr);
    EXPECT_EQ(skin().loadBitmap("LATE.png")->getWidth(), 7);
    EXPECT_FALSE(skin().registerBitmap("none", bytes.data(), bytes.size()));
    // Bytes that do not decode are refused at registration, so a later lookup cannot meet a broken
    // bitmap.
    EXPECT_FALSE(skin().registerBitmap("junk.png", "not a png", 9));
}

TEST_F(GuiPropertiesFiles, AZipIsUnpackedIntoAPrivateFolderWithoutEntriesThatLeaveItAndRemovedAtTeardown)
{
    const fs::path zip = folder.path() / "skin.zip";
    {
        // The writer lives in its own block, so it is finished and destroyed before the archive is
        // read.
        Reru::ZipWriter writer(zip.string());
        ASSERT_TRUE(writer.isOpen());
        const std::string text = "title.text = from zip\nknob.backgroundBitmap = knob.png\n";
        const auto png = filmstripBytes(8, 8, {{9, 9, 9, 255}});
        EXPECT_TRUE(writer.addFolder("skin/"));
        EXPECT_TRUE(writer.addFile("skin/main.properties", text.data(), text.size()));
        EXPECT_TRUE(writer.addFile("skin/knob.png", png.data(), png.size()));
        // The writer accepts names that climb out, are absolute or use a backslash. Leaving them
        // out is therefore the work of the unpacking side, which is what this test checks.
        EXPECT_TRUE(writer.addFile("skin/../../escaped.txt", "x", 1));
        EXPECT_TRUE(writer.addFile("/tmp/absolute-plume.txt", "x", 1));
        EXPECT_TRUE(writer.addFile("skin\\back.txt", "x", 1));
        EXPECT_TRUE(writer.finish());
    }
    // A temporary folder of this test's own, so that other programs' files do not count.
    const fs::path temporary = folder.path() / "tmp";
    // The folder must exist before TMPDIR points to it, because the store creates its private
    // folder inside.
    fs::create_directories(temporary);
    TestSupport::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    std::string unpacked;
    {
        // The store gets its own block so that its destructor runs before the last checks; the
        // path is declared outside to outlive it.
        GuiProperties store;
        unpacked = store.resolveSkinPath(zip.string());
        ASSERT_FALSE(unpacked.empty());
        // The zip's one folder stands for the skin.
        EXPECT_EQ(fs::path(unpacked).filename(), "skin");
        // The layout is the temporary folder, then one private folder, then skin, hence two steps
        // up.
        EXPECT_EQ(fs::path(unpacked).parent_path().parent_path(), temporary);
        struct stat info
        {
        };
        // A failed stat leaves the mode unset, so the test stops here rather than compare it.
        ASSERT_EQ(stat(fs::path(unpacked).parent_path().c_str(), &info), 0);
        // The mask drops the file type bits; what remains must give access to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The exact set also shows that the backslash entry was not turned into a file in the skin
        // folder.
        EXPECT_EQ(namesIn(unpacked), (std::set<std::string>{"main.properties", "knob.png"}));
        EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/absolute-plume.txt"));

        ASSERT_TRUE(store.mergeProperties(unpacked, true));
        EXPECT_EQ(store.lookupStringOrEmpty("title.text"), "from zip");
        EXPECT_NE(store.lookupBitmap("knob.backgroundBitmap"), nullptr);

        // A folder needs no unpacking and its path comes back unchanged. An absent archive, a file
        // that is no zip, another kind of file and an empty path all give an empty string.
        EXPECT_EQ(store.resolveSkinPath(folder.path().string()), folder.path().string());
        EXPECT_EQ(store.resolveSkinPath((folder.path() / "absent.zip").string()), "");
        writeFile(folder.path() / "fake.zip", std::string("not a zip"));
        EXPECT_EQ(store.resolveSkinPath((folder.path() / "fake.zip").string()), "");
        writeFile(folder.path() / "skin.txt", std::string("text"));
        EXPECT_EQ(store.resolveSkinPath((folder.path() / "skin.txt").string()), "");
        EXPECT_EQ(store.resolveSkinPath(""), "");
    }
    // The whole private folder has to go, not just the skin folder inside it.
    EXPECT_FALSE(fs::exists(fs::path(unpacked).parent_path()));
    // An entry that climbed two levels up from the skin folder would land directly in this folder,
    // so the check covers that as well.
    EXPECT_TRUE(namesIn(temporary).empty());
}

TEST_F(GuiPropertiesFiles, FontsRegisterFromMemoryWithoutWritingAFile)
{
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The test needs a real font file; without one it is skipped, not failed.
    if (!fs::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const auto bytes = fileBytes(dejavu);
    const fs::path root = folder.path() / "skin";
    writeFile(root / "fonts" / "PlumeTitle.ttf", bytes);
    // This file holds the same bytes as PlumeTitle.ttf, so only the upper-case extension can be
    // the reason it is not loaded.
    writeFile(root / "fonts" / "PlumeUpper.TTF", bytes);
    writeFile(root / "fonts" / "PlumeBroken.ttf", std::string("no font here"));
    writeFile(root / "fonts" / "readme.txt", std::string("fonts"));

    // Pointing TMPDIR at an empty folder makes any temporary font file visible to the check near
    // the end.
    const fs::path temporary = folder.path() / "tmp";
    fs::create_directories(temporary);
    TestSupport::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    // Of the four files only PlumeTitle.ttf counts: the others have an upper-case extension,
    // unreadable bytes or a different file type.
    EXPECT_EQ(skin().loadFonts(root.string()), 1);
    // The family name comes from the file name without its extension, and it is matched without
    // regard to case.
    EXPECT_TRUE(CFontDesc::isFamilyAvailable("plumetitle"));
    EXPECT_FALSE(CFontDesc::isFamilyAvailable("PlumeUpper"));
    EXPECT_FALSE(CFontDesc::isFamilyAvailable("PlumeBroken"));
    EXPECT_TRUE(skin().registerFont("Plume Bytes", bytes.data(), bytes.size()));
    EXPECT_TRUE(CFontDesc::isFamilyAvailable("Plume Bytes"));
    EXPECT_FALSE(skin().registerFont("Plume Junk", "junk", 4));
    EXPECT_TRUE(namesIn(temporary).empty());
    EXPECT_EQ(skin().loadFonts((folder.path() / "none").string()), 0);
}

namespace
{
/** The first bytes of a PNG that declares a picture of width x height: enough for its header to
    be read, nothing to decode. */
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // PNG stores numbers with the high byte first: 4097 is pushed as 0, 0, 16, 1.
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    // Five header fields complete the thirteen bytes declared above; the last four zeros only fill
    // the place of the checksum.
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}
} // namespace

/** Pictures are judged by their header before anything is decoded: over 4096 x 4096 pixels each
    or 64 M pixels in the skin they are refused, and the refusal is said; keys past the skin's
    count are refused once. */
TEST_F(GuiPropertiesFiles, PicturesAndKeysPastTheSkinsBoundsAreRefusedAndSaid)
{
    // Starts from an empty store, since pictures registered earlier would count towards the skin's
    // total.
    skin().clear();
    const auto started = std::chrono::steady_clock::now();
    const auto huge = pngHeader(16384, 16384);
    EXPECT_FALSE(skin().registerBitmap("huge.png", huge.data(), huge.size()));
    // Taking the refusals also empties the list, so each later check sees only what was refused
    // since the last one.
    auto refusals = skin().takeRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("huge.png was not loaded: a picture of 16384 x 16384 pixels"),
              std::string::npos)
        << refusals[0];
    // One row more than the limit of 4096 x 4096, to pin the exact edge.
    const auto tall = pngHeader(4096, 4097);
    EXPECT_FALSE(skin().registerBitmap("tall.png", tall.data(), tall.size()));
    EXPECT_EQ(skin().takeRefusals().size(), 1u);

    // Four of the largest fill the skin's 64 M pixels (their bytes hold no image, so none is
    // kept); a fifth picture, however small, is refused.
    const auto largest = pngHeader(4096, 4096);
    // Each is 16,777,216 pixels, and four make 67,108,864, exactly 64 x 1,048,576. The declared
    // size counts although the decoding fails, and such a failure is not reported as a refusal.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(
            skin().registerBitmap("big" + std::to_string(i) + ".png", largest.data(), largest.size()));
    EXPECT_TRUE(skin().takeRefusals().empty());
    const auto small = filmstripBytes(7, 7, {{1, 2, 3, 255}});
    EXPECT_FALSE(skin().registerBitmap("small.png", small.data(), small.size()));
    refusals = skin().takeRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("more than 64 M pixels"), std::string::npos) << refusals[0];
    // Clearing resets the pixel total, so the very picture refused above is now accepted.
    skin().clear();
    EXPECT_TRUE(skin().registerBitmap("small.png", small.data(), small.size()));
    // Decoding a picture of 16384 x 16384 would cost far more than reading its header; the time
    // limit covers the pictures only, not the keys below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    for (std::size_t i = 0; i < GuiProperties::maxKeys + 10; ++i)
        skin().setProperty("k" + std::to_string(i), "1");
    // The literal pins the value of maxKeys, which the loop alone would follow wherever it went.
    // The ten keys beyond it leave one message in all.
    EXPECT_EQ(skin().size(), std::size_t(100000));
    refusals = skin().takeRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("more than 100000 keys"), std::string::npos) << refusals[0];
    // The key k5 is already stored, so giving it a new value adds no key and works even when the
    // store is full.
    skin().setProperty("k5", "replaced");
    EXPECT_TRUE(skin().takeRefusals().empty());
    skin().clear();
}
