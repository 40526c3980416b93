#pragma once

#include <string>
#include <vector>

namespace Vuvazi
{
/** A file type in the layout of the VST 2.4 file-type record: every field ends with a zero byte. */
struct VstFileTypeRecord
{
    char name[128];
    char macType[8];
    char dosType[8];
    char unixType[8];
    char mimeType1[128];
    char mimeType2[128];
};

/** Reads a flat list of strings two at a time (description, extension): n strings give n / 2
    records; the Mac type is the extension as given, every other type field the extension without
    its first character. Texts too long for a field are cut. */
std::vector<VstFileTypeRecord> makeFileTypeRecords(const std::vector<std::string>& strings);
} // namespace Vuvazi
