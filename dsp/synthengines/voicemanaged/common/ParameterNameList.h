#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
/** The owned texts of a parameter table built at run time: numbered ids and display names that
    the table's descriptors point to. Each text is its own allocation, so a pointer handed out
    stays valid while the list grows, until the list is destroyed. Adding may throw
    std::bad_alloc; the list then holds exactly what it held before the call. */
class ParameterNameList
{
public:
    ParameterNameList() = default;
    ParameterNameList(const ParameterNameList&) = delete;
    ParameterNameList& operator=(const ParameterNameList&) = delete;

    /** Makes room for count texts in all, so that adding up to there never grows the array. */
    void reserve(size_t count) { texts.reserve(count); }

    /** Appends a copy of text (null counts as empty) and returns the copy's characters. */
    const char* add(const char* text);
    /** text followed by the decimal text of n ("Macro " and 1 give "Macro 1"). */
    const char* addNumbered(const char* text, int64_t n);
    /** text, then the decimal texts of a and b ("FM", 2 and 3 give "FM23"). */
    const char* addDoubleNumbered(const char* text, int64_t a, int64_t b);
    /** text, the decimal text of n, then suffix ("LFO", 1 and " Speed" give "LFO1 Speed"). */
    const char* addNumberedWithSuffix(const char* text, int64_t n, const char* suffix);

    size_t size() const { return texts.size(); }
    /** Text i in the order added; null past the end. */
    const char* at(size_t i) const { return i < texts.size() ? texts[i].get() : nullptr; }

private:
    /** Joins up to four fragments into one new text and appends it. */
    const char* addJoined(const char* const* fragments, const size_t* lengths, int count);

    std::vector<std::unique_ptr<char[]>> texts;
};
} // namespace Duzar::Ruzave
