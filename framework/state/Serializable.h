#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace picojson
{
class value;
}

namespace Vuvazi
{
/** An object that writes itself into a JSON value and reads itself back, with the shared
    conversions to and from text (optionally zlib-compressed) and files. */
class Serializable
{
public:
    using ValueHandler = std::function<void(picojson::value&)>;

    virtual ~Serializable();

    /** Writes the state to a file, as text or compressed; false when the file cannot be written. */
    virtual bool saveToFile(const std::string& path, bool compressed);
    /** Reads a JSON file (never compressed) and applies it; false when unreadable or refused. */
    virtual bool loadFromFile(const std::string& path);
    /** The state as JSON text, or as a zlib stream when compressed is set. */
    virtual std::string getState(bool compressed);
    virtual bool setState(const std::string& text);
    /** Inflates a compressed text once, parses it, lets the handler edit the parsed value,
        then reads it. Refused input returns false and leaves the object as it was. */
    virtual bool setStateWithErrorHandler(const std::string& text, const ValueHandler& handler);
    virtual void writeToJson(picojson::value& value) = 0;
    virtual bool readFromJson(picojson::value& value) = 0;
    /** Whether the last state set was applied whole: false when the object had to leave a part
        of an accepted state out (a kit its content cannot give). Whoever handed the state over
        then keeps its text, so that a save does not lose the part that was left out. */
    virtual bool appliedLastStateWhole() const { return true; }
    /** Receives every refusal of setState; the base records it as the thread's last JSON error. */
    virtual void reportParseError(const std::string& error);

    static std::string toText(const picojson::value& value, bool compressed);
    /** Calls the function on the string held by every member named by one of keys, at any
        depth, in document order. Members of another kind are walked into but not passed. */
    static void updateValueForKeys(picojson::value& value, const std::vector<std::string>& keys,
                                   const std::function<void(std::string&)>& function);

protected:
    /** The largest text a compressed state may inflate to. */
    virtual size_t maxInflatedStateSize() const;
};
} // namespace Vuvazi
