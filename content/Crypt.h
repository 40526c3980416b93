#pragma once

#include <cstdint>
#include <string>

namespace Reru
{
/** Turns a text into a printable scrambled form and back, keyed by a short key text: a
    keyed, position-dependent byte substitution followed by Base64. It hides texts from
    casual reading; it is not encryption. Read-only once made. */
class Crypt
{
public:
    /** Only the key's first four characters matter. */
    explicit Crypt(const std::string& key);
    virtual ~Crypt() = default;

    std::string encode(const std::string& text) const;
    std::string decode(const std::string& text) const;
    void scramble(std::string& text) const;
    void unscramble(std::string& text) const;
    /** Standard Base64 without '=' padding. */
    static std::string base64Encode(const std::string& bytes);
    /** Skips whitespace, '=' and any other character outside the alphabet. */
    static std::string base64Decode(const std::string& text);

private:
    std::uint8_t table[256];
    std::uint8_t inverse[256];
};

/** The engine's own scrambler, keyed with its fixed key, with a small table of texts. */
class GlobalCrypt : public Crypt
{
public:
    GlobalCrypt();

    static constexpr int itemCount = 6;
    /** The text at index 0 … 5; the empty text for any other index. */
    static const std::string& getItem(int index);

    /** The text under which the module-type registry knows the instrument. */
    static constexpr int instrumentTypeKeyItem = 4;
};
} // namespace Reru
