#pragma once

namespace Reru
{
/** Sets a flag for the life of the scope and gives it its previous value back, also when an
    exception leaves the scope. */
class ScopedFlag
{
public:
    explicit ScopedFlag(bool& flag, bool value = true) : flag(flag), previous(flag) { flag = value; }
    ~ScopedFlag() { flag = previous; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag;
    bool previous;
};
} // namespace Reru
