#pragma once

#include "platform/gui/CBaseObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform
{
/** What a drag carries: entries of file paths, text or raw bytes. */
class IDataPackage : public CBaseObject
{
public:
    enum Type
    {
        kFilePath = 0,
        kText = 1,
        kBinary = 2,
        kError = -1,
    };

    PLUME_GUI_CLASS(IDataPackage, CBaseObject)

    virtual std::uint32_t getCount() const = 0;
    virtual std::uint32_t getDataSize(std::uint32_t index) const = 0;
    virtual Type getDataType(std::uint32_t index) const = 0;
    /** Points buffer at the entry's bytes (UTF-8 without terminator for paths and text), sets type,
        answers the size; 0 and kError for an index out of range. */
    virtual std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const = 0;
};

/** A package the kit fills from a platform drop, or a test from its own entries. */
class DataPackage : public IDataPackage
{
public:
    PLUME_GUI_CLASS(DataPackage, IDataPackage)

    void addFilePath(const std::string& path) { add(kFilePath, path.data(), path.size()); }
    void addText(const std::string& text) { add(kText, text.data(), text.size()); }
    void addBinary(const void* data, std::size_t size) { add(kBinary, data, size); }

    std::uint32_t getCount() const override { return static_cast<std::uint32_t>(entries.size()); }
    std::uint32_t getDataSize(std::uint32_t index) const override
    {
        return index < entries.size() ? static_cast<std::uint32_t>(entries[index].bytes.size()) : 0;
    }
    Type getDataType(std::uint32_t index) const override
    {
        return index < entries.size() ? entries[index].type : kError;
    }
    std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const override
    {
        if (index >= entries.size())
        {
            buffer = nullptr;
            type = kError;
            return 0;
        }
        buffer = entries[index].bytes.data();
        type = entries[index].type;
        return static_cast<std::uint32_t>(entries[index].bytes.size());
    }

    /** The entry as text (paths and text); empty for other entries. */
    std::string getString(std::uint32_t index) const
    {
        if (index >= entries.size() || entries[index].type == kBinary) return {};
        return {entries[index].bytes.begin(), entries[index].bytes.end()};
    }

private:
    struct Entry
    {
        Type type;
        std::vector<char> bytes;
    };

    void add(Type type, const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const char*>(data);
        entries.push_back({type, std::vector<char>(begin, begin + size)});
    }

    std::vector<Entry> entries;
};
} // namespace Platform
