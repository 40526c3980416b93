#pragma once

#include "framework/state/ParametersDescription.h"
#include "framework/state/Serializable.h"

#include <picojson.h>

namespace Vuvazi
{
/** A parameter list answered from the entry array of "parameters.json". Entries are JSON
    objects; keys of another JSON kind than the one read count as absent. */
class JsonParametersDescription : public ParametersDescription, public Serializable
{
public:
    JsonParametersDescription();
    ~JsonParametersDescription() override;

    /** 0 when the entry value is not an array. */
    int count() override;
    /** "n" of the entry. */
    std::string name(int index) override;
    /** "cba" of the entry; true when absent. */
    bool isAutomatable(int index) override;
    /** Kinds 0 to 3 test bits 1 to 4 of the entry's "fl". */
    bool hasKind(int index, int kind) override;
    /** Called when the list changed; nothing here. */
    virtual void parametersChanged() {}

    /** A JSON array becomes the entries; an object with "p" gives the entries "p" and keeps its
        "c". Anything else is refused and changes nothing. */
    bool readFromJson(picojson::value& value) override;
    /** The list is never written back. */
    void writeToJson(picojson::value& value) override {}

    /** Writes "cba" into the entry; ignored outside 0..count()-1. */
    virtual void setAutomatable(int index, bool on);

    const picojson::value& getEntries() const { return entries; }
    const picojson::value& getComment() const { return comment; }

protected:
    /** The entry object at index, or null outside the list or when the entry is no object. */
    const picojson::object* entryAt(int index) const;

    picojson::value entries{picojson::array()};
    picojson::value comment;
};
} // namespace Vuvazi
