/*
 * Scrambles texts with a byte table shuffled by a keyed number generator, and writes the result as
 * Base64. The constructor seeds the generator from the key, shuffles the table and derives its
 * inverse; after that both are only read. Encoding substitutes bytes and then applies Base64, and
 * decoding takes the same two steps backwards. The generator's exact sequence decides the table,
 * so a change to its arithmetic, its seeds or the number of rounds makes texts encoded earlier
 * unreadable.
 */
#include "content/Crypt.h"

#include "content/FormatObfuscation.h"

#include <utility>

namespace Reru
{
namespace
{
using namespace FormatObfuscation;

/** Sum of a linear congruential, a xorshift and a lag-2 multiply-with-carry generator. */
class CombinedGenerator
{
public:
    // Adds one key byte to each seed and nothing where the key is shorter: the key "A" raises only
    // the first seed, by 65. Bytes are taken as unsigned, so a character above 127 gives the same
    // seed whether or not char is signed.
    explicit CombinedGenerator(const std::string& key)
    {
        std::uint32_t seeds[4];
        for (int k = 0; k < 4; ++k)
            seeds[k] =
                textScramblerSeeds[k] +
                (k < static_cast<int>(key.size()) ? static_cast<std::uint8_t>(key[std::size_t(k)]) : 0u);
        congruential = seeds[0];
        xorshift = seeds[1] != 0 ? seeds[1] : 1u; // a zero xorshift state would stay zero
        lagged = seeds[2];
        current = seeds[3];
    }

    std::uint32_t next()
    {
        congruential = congruential * textScramblerLcgMultiplier + textScramblerLcgIncrement;
        xorshift ^= xorshift << 13;
        xorshift ^= xorshift >> 17;
        xorshift ^= xorshift << 5;
        product = textScramblerMwcMultiplier * lagged + carry;
        carry = static_cast<std::uint32_t>(product >> 32);
        // The old value moves on before current is overwritten. A value thus enters the product
        // two steps after it was made, which is the lag of 2.
        lagged = current;
        current = static_cast<std::uint32_t>(product);
        return congruential + xorshift + current;
    }

private:
    std::uint32_t congruential, xorshift, lagged, current;
    std::uint32_t carry = 0;
    std::uint64_t product = 0;
};

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of alphabet, so the two must change together: 'b' gives 27, and alphabet[27] is 'b'.
// Other characters give -1.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string engineKey()
{
    std::string key;
    for (auto shifted : engineKeyShifted)
        key.push_back(static_cast<char>(shifted ^ engineKeyShift));
    return key;
}
} // namespace

Crypt::Crypt(const std::string& key)
{
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i);
    CombinedGenerator generator(key);
    // Swaps alone keep the table a permutation of 0 to 255, so the inverse below gets a value in
    // every place.
    for (int round = 0; round < 4096; ++round)
    {
        const std::uint32_t first = generator.next();
        const std::uint32_t second = generator.next();
        std::swap(table[first % 256], table[second % 256]);
    }
    for (int i = 0; i < 256; ++i)
        inverse[table[i]] = static_cast<std::uint8_t>(i);
}

// The position is added before the lookup, wrapping at 256, so equal letters come out differently:
// "AA" looks up 65 and then 66.
void Crypt::scramble(std::string& text) const
{
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(table[static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) + i)]);
}

// Undoes scramble in reverse order, first the lookup and then the position: the second 'A' of "AA"
// comes back as 66, less 1 is 65.
void Crypt::unscramble(std::string& text) const
{
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] =
            static_cast<char>(static_cast<std::uint8_t>(inverse[static_cast<std::uint8_t>(text[i])] - i));
}

std::string Crypt::encode(const std::string& text) const
{
    std::string bytes = text;
    scramble(bytes);
    return base64Encode(bytes);
}

std::string Crypt::decode(const std::string& text) const
{
    std::string bytes = base64Decode(text);
    unscramble(bytes);
    return bytes;
}

std::string Crypt::base64Encode(const std::string& bytes)
{
    std::string out;
    // Rounds 4/3 of the size up: 1 byte needs 2 characters, 2 need 3 and 3 need 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes)
    {
        bits = (bits << 8) | static_cast<std::uint8_t>(c);
        count += 8;
        while (count >= 6)
        {
            count -= 6;
            out.push_back(alphabet[(bits >> count) & 0x3F]);
        }
    }
    // Left-over bits are filled up with zeros on the right: the single byte 'A' leaves the bits
    // 01, which become 16, so the text is "QQ".
    if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 0x3F]);
    return out;
}

std::string Crypt::base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text)
    {
        const int value = sextet(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Fewer than 8 bits may remain and are dropped, as they are the encoder's filling: "QQ" holds
    // 12 bits, gives 'A' and leaves four.
    return out;
}

GlobalCrypt::GlobalCrypt() : Crypt(engineKey()) {}

const std::string& GlobalCrypt::getItem(int index)
{
    // Callers address these by position, and instrumentTypeKeyItem relies on index 4. The strings
    // are static, so the returned reference stays good after the call.
    static const std::string items[itemCount] = {"/",  ".json",         "\")",
                                                 "%d", "@VlInstrument", "TemplatePreset"};
    static const std::string none;
    return index >= 0 && index < itemCount ? items[index] : none;
}
} // namespace Reru
