// Feeds arbitrary bytes to the state reader (plain JSON and zlib streams) and checks that
// whatever it accepts is written as text that reads back, plain and compressed.
#include "framework/state/JsonText.h"
#include "framework/state/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
class State : public Vuvazi::Serializable
{
public:
    picojson::value value;
    void writeToJson(picojson::value& out) override { out = value; }
    bool readFromJson(picojson::value& in) override
    {
        value = in;
        return true;
    }

protected:
    size_t maxInflatedStateSize() const override { return 1 << 20; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    State state;
    if (state.setState(text))
    {
        const std::string once = Vuvazi::toJsonText(state.value);
        picojson::value again;
        std::string error;
        if (!Vuvazi::parseJson(once, again, error)) __builtin_trap();
        const std::string packed = Vuvazi::Serializable::toText(state.value, true);
        State restored;
        if (!restored.setState(packed) || Vuvazi::toJsonText(restored.value) != Vuvazi::toJsonText(again))
            __builtin_trap();
    }
    return 0;
}
