#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Platform
{
/** The reference-counted base of every object of the view kit. A new object holds one reference
    (its creator's); remember adds one, forget drops one and deletes the object at zero. */
class CBaseObject
{
public:
    CBaseObject();
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    void remember() { ++references; }
    void forget();
    std::int32_t getNbReference() const { return references; }

    /** Whether the object is of the class named, or derives from it ("CView", "CControl", ...). */
    virtual bool isTypeOf(std::string_view className) const { return className == "CBaseObject"; }
    virtual const char* getClassName() const { return "CBaseObject"; }
    /** A copy of the object; none unless a class offers one. */
    virtual CBaseObject* newCopy() const { return nullptr; }

    /** How many view-kit objects exist in the process: lets tests see leaks. */
    static std::size_t liveObjects();

private:
    std::int32_t references = 1;
};

/** Declares a class's name and type test over its base, for classes of the kit and their users. */
#define PLUME_GUI_CLASS(name, base)                                                                          \
    const char* getClassName() const override                                                                \
    {                                                                                                        \
        return #name;                                                                                        \
    }                                                                                                        \
    bool isTypeOf(std::string_view className) const override                                                 \
    {                                                                                                        \
        return className == #name || base::isTypeOf(className);                                              \
    }

/** Holds one reference to a kit object for its lifetime. */
template <typename T> class SharedPointer
{
public:
    SharedPointer() = default;
    /** Remembers the object (when adopt is false) or takes over a reference its caller holds. */
    explicit SharedPointer(T* object, bool adopt = false) : object(object)
    {
        if (object && !adopt) object->remember();
    }
    SharedPointer(const SharedPointer& other) : SharedPointer(other.object) {}
    SharedPointer(SharedPointer&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ~SharedPointer() { reset(); }
    SharedPointer& operator=(SharedPointer other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }

    void reset(T* replacement = nullptr)
    {
        if (replacement) replacement->remember();
        T* old = std::exchange(object, replacement);
        if (old) old->forget();
    }
    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    bool operator==(const T* other) const { return object == other; }

private:
    T* object = nullptr;
};

/** A new object whose one reference the pointer takes over. */
template <typename T, typename... Args> SharedPointer<T> makeOwned(Args&&... args)
{
    return SharedPointer<T>(new T(std::forward<Args>(args)...), true);
}
} // namespace Platform
