/*
 * Packs pairs of description and extension strings into fixed-size VST 2.4 file-type records,
 * cutting a long text so that its closing zero byte still fits.
 */
#include "ui/editor/FileTypeRecords.h"

#include <cstring>

namespace Vuvazi
{
namespace
{
template <std::size_t N> void copyField(char (&field)[N], const std::string& text)
{
    // One byte is kept for the zero: an 8-byte field takes at most 7 characters.
    const std::size_t count = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), count);
    field[count] = 0;
}
} // namespace

std::vector<VstFileTypeRecord> makeFileTypeRecords(const std::vector<std::string>& strings)
{
    // Integer division drops an unpaired last string, so index 2 * i + 1 stays in range; 5 strings
    // give 2 records.
    std::vector<VstFileTypeRecord> records(strings.size() / 2);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const std::string& description = strings[2 * i];
        const std::string& extension = strings[2 * i + 1];
        // substr(1) throws std::out_of_range on an empty string, hence the test; ".wav" gives
        // "wav".
        const std::string rest = extension.empty() ? std::string() : extension.substr(1);
        VstFileTypeRecord& record = records[i];
        copyField(record.name, description);
        copyField(record.macType, extension);
        copyField(record.dosType, rest);
        copyField(record.unixType, rest);
        copyField(record.mimeType1, rest);
        copyField(record.mimeType2, rest);
    }
    return records;
}
} // namespace Vuvazi
