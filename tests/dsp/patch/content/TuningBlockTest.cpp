// plume-sanitize: address
// Tuning blocks from AnaMark ".tun" and Scala ".scl" text, checked against offsets computed here
// in double precision.
#include "dsp/patch/content/TuningBlock.h"

#include "dsp/patch/content/Content.h"
#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

// The length travels with the pointer, so the reader gets the text without its terminating zero
// and has to stop at the end by itself.
TuningBlock tun(const std::string& text)
{
    return readTuningTun(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TuningBlock scl(const std::string& text)
{
    return readTuningScl(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

/** Semitones of a ratio above the unison. */
double semitones(double ratio)
{
    return 12.0 * std::log2(ratio);
}

std::string noteLine(int note, double cents)
{
    // std::to_string prints a double with six decimals, so noteLine(2, 200.0) gives "note
    // 2=200.000000".
    return "note " + std::to_string(note) + "=" + std::to_string(cents) + "\n";
}

// An offset is the distance in semitones from equal temperament: cents / 100 minus the note
// number, plus the base in force when the line is read. Notes 0 and 1 come before the basefreq
// line and stay at 0.
TEST(TuningBlockTun, BaseFrequencyMovesTheNotesAfterItOnly)
{
    std::string text = "[Tuning]\nnote 0=0\r\nnote 1=100\nbasefreq=440\n";
    for (int note = 2; note < 128; ++note)
        text += noteLine(note, note * 100.0);
    const TuningBlock block = tun(text);
    // The base is measured from 8.175799 Hz: 440 Hz is about 53.8 times that, or 69 semitones.
    const double base = semitones(440.0 / 8.175799);
    EXPECT_NEAR(base, 69.0, 0.01);
    EXPECT_EQ(block.offsets[0], 0.0f);
    EXPECT_EQ(block.offsets[1], 0.0f);
    // The loop includes note 127, the highest, which must keep the base here instead of taking
    // note 0's zero.
    for (int note = 2; note < 128; ++note)
        ASSERT_NEAR(block.offsets[note], base, 1e-4) << note;
    EXPECT_EQ(block.count, 127);
    EXPECT_EQ(block.reserved, 0);
}

TEST(TuningBlockTun, OnlyAFrequencyANoteCanHaveMovesTheBase)
{
    // Zero, negative, non-finite and empty values are refused, and so are a space before the
    // equals sign and a different key. Any of them taking effect would move note 1 away from 1.1 -
    // 1 = 0.1.
    for (const char* line : {"basefreq=0", "basefreq=-440", "basefreq=nan", "basefreq=inf",
                             "basefreq=", "basefreq = 440", "base=440"})
    {
        SCOPED_TRACE(line);
        const TuningBlock block = tun(std::string(line) + "\nnote 0=0\nnote 1=110\nnote 2=200\n");
        EXPECT_NEAR(block.offsets[1], 0.1, 1e-6);
    }
    // The control case: twice the reference frequency is 12 semitones, so note 1 ends at 12.1.
    EXPECT_NEAR(tun("basefreq=16.351598\nnote 1=110\nnote 2=200\n").offsets[1],
                semitones(16.351598 / 8.175799) + 0.1, 1e-4);
}

TEST(TuningBlockTun, NoteLinesOutsideTheirRangeAreIgnored)
{
    struct Case
    {
        const char* line;
        double offset5; // semitones; NAN: the line is ignored
    };
    // The limit applies to the offset, not to the cents: 10499 gives 104.99 - 5 = 99.99 and is
    // kept, while 10500 gives exactly 100 and is dropped. On the low side -9499 gives -99.99 and
    // is kept, and -10000 gives -105 and is dropped. The remaining ignored lines have a note
    // number outside the block or a spelling the reader does not match.
    const Case cases[] = {
        {"note 5=500", 0.0},        {"note 5=10499", 99.99}, {"note 5=-9499", -99.99}, {"note 5=20000", NAN},
        {"note 5=-10000", NAN},     {"note 5=10500", NAN},   {"note 5=nan", NAN},      {"note 200=0", NAN},
        {"note -1=0", NAN},         {"note 5 = 500", NAN},   {"Note 5=500", NAN},      {"note 5=+550", 0.5},
        {"note99999999999=0", NAN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Note 7 is the highest: notes from it on repeat notes 0 to 6.
        const TuningBlock block = tun(std::string(c.line) + "\nnote 7=700\n");
        // A line for note 200 that slipped through would show up here as a different highest note.
        EXPECT_EQ(block.count, 7);
        EXPECT_NEAR(block.offsets[5], std::isnan(c.offset5) ? 0.0 : c.offset5, 1e-4);
        // Note 12 is 7 + 5, so it must repeat note 5 exactly, whether that line was stored or
        // ignored.
        EXPECT_EQ(block.offsets[12], block.offsets[5]);
    }
}

TEST(TuningBlockTun, NotesUpToTheHighestRepeatWithItsPeriod)
{
    const double detune[12] = {0.3, -0.1, 0.2, -0.35, 0.15, 0.0, 0.05, -0.2, 0.4, -0.45, 0.1, 0.25};
    std::string text;
    // The detune is in semitones: note 1 is written as (1 - 0.1) * 100 = 90 cents and must read
    // back as -0.1.
    for (int note = 0; note < 12; ++note)
        text += noteLine(note, (note + detune[note]) * 100.0);
    // Taken at its word, this line would give 12.5 - 12 = 0.5, but the period makes it detune[0],
    // 0.3.
    text += noteLine(12, 1250.0); // the highest note takes note 0's offset whatever its line says
    const TuningBlock block = tun(text);
    EXPECT_EQ(block.count, 12);
    for (int note = 0; note < 128; ++note)
        ASSERT_NEAR(block.offsets[note], detune[note % 12], 1e-5) << note;
}

TEST(TuningBlockTun, TheFirstLongEnoughCommentNamesTheTuning)
{
    // Two characters are too short for a name. The next comment wins, keeping its leading space
    // and losing its carriage return, and the later one does not replace it.
    EXPECT_STREQ(tun(";ab\n; Werckmeister III\r\n; later\n").name, " Werckmeister III");
    const TuningBlock block = tun(";" + std::string(200, 'x') + "\n");
    // The name is cut to 126 characters here, one fewer than the Scala reader keeps.
    EXPECT_EQ(std::string(block.name), std::string(126, 'x'));
    EXPECT_STREQ(tun("note 0=0\n").name, "");
}

TEST(TuningBlockTun, TheLastLineCountsWithoutALineFeed)
{
    // If the unterminated line were lost, note 1 would be the highest and repeat note 0's zero.
    // With it the period is 2, so note 3 repeats note 1 at 1.5 - 1 = 0.5.
    const TuningBlock block = tun("note 0=0\r\nnote 1=150\r\nnote 2=200");
    EXPECT_EQ(block.count, 2);
    EXPECT_NEAR(block.offsets[1], 0.5, 1e-6);
    EXPECT_NEAR(block.offsets[3], 0.5, 1e-6);
}

TEST(TuningBlockScl, TwelveDegreesEndingInAnOctave)
{
    // Cents and ratios are mixed, with leading blanks and trailing text that must not disturb the
    // number.
    const char* degrees[12] = {"100.0",   " 9/8", "300.0 cents", "5/4 ! third", "500.",   "45/32",
                               "700.000", "3/2",  "800.0",       "5/3",         "1000.0", "2/1"};
    const double pitches[12] = {1.0, semitones(9.0 / 8), 3.0, semitones(5.0 / 4), 5.0,  semitones(45.0 / 32),
                                7.0, semitones(1.5),     8.0, semitones(5.0 / 3), 10.0, 12.0};
    std::string text = "! just.scl\n!\nA just scale\n 12\n!\n";
    for (const char* degree : degrees)
        text += std::string(degree) + "\n";
    // If this line were read as degree 13, note 13 would get about 14.04 - 13 = 1.04 and fail the
    // zero check below.
    text += "9/4\n"; // past the count
    const TuningBlock block = scl(text);
    EXPECT_STREQ(block.name, "A just scale");
    EXPECT_EQ(block.count, 12);
    EXPECT_EQ(block.offsets[0], 0.0f);
    // Degree n lands on note n, and its offset is the pitch minus n: 9/8 is 2.039 semitones, so
    // note 2 gets 0.039.
    for (int degree = 1; degree <= 12; ++degree)
        EXPECT_NEAR(block.offsets[degree], pitches[degree - 1] - degree, 1e-5) << degree;
    EXPECT_EQ(block.offsets[1], 0.0f);
    EXPECT_NEAR(block.offsets[12], 0.0, 1e-6);
    // Unlike the ".tun" reader, this one does not repeat the scale: notes past the count stay at
    // 0.
    for (int note = 13; note < 128; ++note)
        ASSERT_EQ(block.offsets[note], 0.0f) << note;
}

TEST(TuningBlockScl, PitchLinesAreCentsWithAPointAndRatiosWithout)
{
    struct Case
    {
        const char* line;
        double pitch; // semitones; NAN: the degree stores nothing
    };
    // The point alone decides: "1200.0" is an octave in cents, while "1200" is the ratio 1200/1,
    // about 122.7 semitones. Ratios that are zero, negative or divided by zero have no usable
    // logarithm and store nothing.
    const Case cases[] = {
        {"2", 12.0},
        {"1200", semitones(1200.0)},
        {"3/2", semitones(1.5)},
        {"2.", 0.02},
        {"-50.0", -0.5},
        {"1200.0", 12.0},
        {"0/1", NAN},
        {"3/0", NAN},
        {"-3/2", NAN},
        {"0", NAN},
        {"abc", NAN},
        {"", NAN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // The tested line is degree 1, and the octave after it shows whether the line was counted:
        // as degree 2 it gives 12 - 2 = 10.
        const TuningBlock block = scl("desc\n2\n" + std::string(c.line) + "\n2/1\n");
        EXPECT_NEAR(block.offsets[1], std::isnan(c.pitch) ? 0.0 : c.pitch - 1.0, 1e-5);
        EXPECT_NEAR(block.offsets[2], 10.0, 1e-5); // the line took its degree either way
    }
}

TEST(TuningBlockScl, DescriptionCountAndComments)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* name;
        int count;
        double offset1, offset2;
    };
    // Each text holds the same two degrees, 1.5 - 1 = 0.5 and 12 - 2 = 10, so a line taken for the
    // wrong role shifts an offset, the name or the count. In the last case 2/1 lies past the count
    // and note 2 stays at 0.
    const Case cases[] = {
        {"an empty description", "! x.scl\n\n2\n150.0\n2/1\n", "", 2, 0.5, 10.0},
        {"CR LF lines", "!\r\nTwo\r\n2\r\n150.0\r\n2/1\r\n", "Two", 2, 0.5, 10.0},
        {"comments take no degree", "d\n2\n!\n150.0\n! between\n2/1\n", "d", 2, 0.5, 10.0},
        {"a count line that is no number is read again", "d\nnone\n2\n150.0\n2/1\n", "d", 2, 0.5, 10.0},
        {"a last line without a line feed", "d\n2\n150.0\n2/1", "d", 2, 0.5, 10.0},
        {"the count ends the degrees", "d\n1\n150.0\n2/1\n", "d", 1, 0.5, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const TuningBlock block = scl(c.text);
        EXPECT_STREQ(block.name, c.name);
        EXPECT_EQ(block.count, c.count);
        EXPECT_NEAR(block.offsets[1], c.offset1, 1e-5);
        EXPECT_NEAR(block.offsets[2], c.offset2, 1e-5);
    }
    // A description with no count after it still names the block, cut to 127 characters so that
    // the terminating zero fits.
    EXPECT_EQ(std::string(scl(std::string(300, 'n') + "\n").name), std::string(127, 'n'));
}

// The count is reported as written, even when negative or too large, but it must not steer writes
// past the offsets. With -5 the degrees are still read up to note 127.
TEST(TuningBlockScl, ACountBeyondTheBlockStopsAtTheLastNote)
{
    for (const char* count : {"200", "-5", "2147483647"})
    {
        SCOPED_TRACE(count);
        std::string text = "d\n" + std::string(count) + "\n";
        for (int degree = 1; degree < 300; ++degree)
            text += "100.0\n";
        const TuningBlock block = scl(text);
        EXPECT_EQ(block.count, std::stoi(count));
        // Every degree is 100 cents, so the last one stored, degree 127, is 1 - 127 = -126.
        EXPECT_NEAR(block.offsets[127], 1.0 - 127.0, 1e-4);
        EXPECT_EQ(block.offsets[0], 0.0f);
        EXPECT_EQ(block.name[127], 0);
    }
}

TEST(TuningBlockContent, TuningFilesLoadAsBlocksWhateverTheExtensionsCase)
{
    TestSupport::TempFolder folder;
    content manager;
    const std::string tunPath = (folder.path() / "scale.TUN").string();
    const std::string sclPath = (folder.path() / "scale.Scl").string();
    const std::string tunText = "; Tuning\nnote 0=0\nnote 1=150\nnote 2=200\n";
    const std::string sclText = "Scale\n2\n150.0\n2/1\n";
    ContentTests::writeText(tunPath, tunText);
    ContentTests::writeText(sclPath, sclText);
    struct Case
    {
        // A reference to one of the path strings above, which must outlive the cases.
        const std::string& path;
        TuningBlock expected;
    };
    const Case cases[] = {{tunPath, tun(tunText)}, {sclPath, scl(sclText)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        TarnContentItem* item = manager.load(c.path.c_str(), true, false);
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->isSample());
        ASSERT_EQ(item->getSize(), sizeof(TuningBlock));
        // This compares all bytes of the block, so those after the end of the name have to match
        // as well.
        EXPECT_EQ(std::memcmp(item->getData(), &c.expected, sizeof(TuningBlock)), 0);
        item->release();
    }
    // The expected blocks come from the same readers, so two blocks left empty would also compare
    // equal. These checks show that the texts were really parsed.
    EXPECT_STREQ(tun(tunText).name, " Tuning");
    EXPECT_NEAR(scl(sclText).offsets[1], 0.5, 1e-6);
}
} // namespace
