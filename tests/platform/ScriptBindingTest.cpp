// plume-sanitize: address
#include "platform/script/Dukglue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
/** A real duktape heap, destroyed with the test. */
class Heap
{
public:
    // The object owns the heap it creates and destroys it once, which is why copying is deleted
    // below.
    Heap() : ctx(duk_create_heap_default()) {}
    ~Heap() { duk_destroy_heap(ctx); }
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    /** The completion value as text, or "error: " and the error's text. Checks the stack. */
    std::string run(const std::string& code)
    {
        // The stack height is taken before evaluation and compared after the pop, so a binding
        // that leaves a value behind or removes one too many fails here, with the script text in
        // the message.
        const duk_idx_t top = duk_get_top(ctx);
        const bool failed = duk_peval_string(ctx, code.c_str()) != 0;
        // The text is copied into a std::string before the pop, because the pointer belongs to the
        // value on the duktape stack. The safe conversion also copes with an error object whose
        // own conversion to text throws.
        std::string text = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        EXPECT_EQ(top, duk_get_top(ctx)) << code;
        return failed ? "error: " + text : text;
    }

    duk_context* const ctx;
};

// Native class whose methods return what they were given, so a wrong conversion shows in the
// result. The non-const methods also raise a counter, which tells a call that reached native code
// from one refused while its arguments were being converted.
struct Probe
{
    int calls = 0;
    // Reading the counter does not change it, so scripts can look at it through the calls property
    // without disturbing the count.
    std::int32_t callCount() const { return calls; }

    // The comma operator raises the counter first and then returns the argument unchanged; the
    // other one-line methods use the same form.
    std::int32_t echoInt(std::int32_t v) { return ++calls, v; }
    std::string echoString(const std::string& v) { return ++calls, v; }
    bool echoBool(bool v) { return ++calls, v; }
    float echoFloat(float v) { return ++calls, v; }
    double echoDouble(double v) { return ++calls, v; }
    std::uint32_t echoUnsigned(std::uint32_t v) { return ++calls, v; }
    std::string join(std::vector<std::string> v)
    {
        ++calls;
        std::string out;
        for (const auto& s : v)
            out += (out.empty() ? "" : ",") + s;
        return out;
    }
    // Being const, it leaves the counter alone, so its table entry expects no counted call
    // although the method does run.
    std::vector<std::string> split(std::string text) const
    {
        std::vector<std::string> out;
        for (char c : text)
            out.emplace_back(1, c);
        return out;
    }
    std::int32_t sum(std::int32_t a, std::int32_t b) { return ++calls, a + b; }
    Probe* same(Probe* p) { return ++calls, p; }
    // A null C string has to arrive in the script as null, not as an empty string.
    const char* nothing() const { return nullptr; }
    // 2 to the power of 40 is 1099511627776, too large for 32 bits but still exact as a script
    // number, which is a double.
    std::int64_t big() const { return 1ll << 40; }
    // The counter goes up before the throw, so a script error from here still counts as a call
    // that reached native code.
    void fail(std::string message)
    {
        ++calls;
        throw std::runtime_error(message);
    }
};

// The virtual functions make the type polymorphic, so the runtime class of an object can be found
// through a Shape pointer.
struct Shape
{
    virtual ~Shape() = default;
    virtual std::string kind() const { return "shape"; }
    std::int32_t corners = 0;
};

struct Square : Shape
{
    std::string kind() const override { return "square"; }
    std::int32_t side() const { return 4; }
};

/** A runtime type with no script class of its own. */
struct RoundedSquare : Square
{
    std::string kind() const override { return "rounded"; }
};

// Third level under Shape and Square, used to check that a class which already has a parent
// refuses another.
struct Cube : Square
{
};

/** Shape is not the first base: its pointer differs from the object's address. */
struct Tagged
{
    std::int64_t tag = 77;
};
struct TaggedShape : Tagged, Shape
{
    std::string kind() const override { return "tagged"; }
};

// A free function can serve as a property getter: the object arrives as its first parameter, whose
// type also names the class that gets the property. The setter below works the same way, with the
// new value as second parameter.
std::int32_t cornersOf(const Shape& s)
{
    return s.corners;
}
void setCorners(Shape* s, std::int32_t n)
{
    s->corners = n;
}
std::int32_t twice(std::int32_t v)
{
    return 2 * v;
}

// Registers Probe and its members on one heap. Some members are passed as template arguments and
// others as ordinary function arguments, so both forms of registration go through the same tests.
void registerProbe(duk_context* ctx)
{
    dukglue::registerClass<Probe>(ctx, "Probe");
    dukglue::registerMethod<&Probe::echoInt>(ctx, "echoInt");
    dukglue::registerMethod<&Probe::echoString>(ctx, "echoString");
    dukglue::registerMethod<&Probe::echoBool>(ctx, "echoBool");
    dukglue::registerMethod<&Probe::echoFloat>(ctx, "echoFloat");
    dukglue::registerMethod(ctx, &Probe::echoDouble, "echoDouble");
    dukglue::registerMethod<&Probe::echoUnsigned>(ctx, "echoUnsigned");
    dukglue::registerMethod(ctx, &Probe::join, "join");
    dukglue::registerMethod<&Probe::split>(ctx, "split");
    dukglue::registerMethod<&Probe::sum>(ctx, "sum");
    dukglue::registerMethod<&Probe::same>(ctx, "same");
    dukglue::registerMethod<&Probe::nothing>(ctx, "nothing");
    dukglue::registerMethod<&Probe::big>(ctx, "big");
    dukglue::registerMethod(ctx, &Probe::fail, "fail");
    // Only a getter is given, so assigning to calls in a script raises an error.
    dukglue::registerProperty<&Probe::callCount>(ctx, "calls");
}
} // namespace

// Values crossing in both directions, and the texts of the argument errors. Every failing case
// also proves that the native method was not called.
TEST(ScriptBindingTest, MarshalsArgumentsAndResults)
{
    struct Case
    {
        const char* code;
        const char* expected;
        // True when the counter must rise by exactly one. It is false for refused calls and also
        // for split, nothing and big, which run without counting.
        bool calls;
    };
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. Numbers out of range stop
    // at the nearest limit: 1e12 becomes 2147483647 as a signed value and 4294967295 as an
    // unsigned one, while -5 becomes 0 unsigned. NaN gives 0. Strings and booleans are not
    // converted to numbers, missing arguments count as undefined, and surplus ones are ignored.
    // Null and undefined are accepted for object pointers but not for strings.
    const Case cases[] = {
        {"p.echoInt(3.9)", "3", true},
        {"p.echoInt(-3.9)", "-3", true},
        {"p.echoInt(1e12)", "2147483647", true},
        {"p.echoInt(-1e12)", "-2147483648", true},
        {"p.echoInt(2147483647.5)", "2147483647", true},
        {"p.echoInt(NaN)", "0", true},
        {"p.echoInt(-Infinity)", "-2147483648", true},
        {"p.echoInt('3')", "error: TypeError: Argument 0: expected int32_t, got string", false},
        {"p.echoInt(true)", "error: TypeError: Argument 0: expected int32_t, got boolean", false},
        {"p.echoInt()", "error: TypeError: Argument 0: expected int32_t, got undefined", false},
        {"p.sum(1, 2, 99)", "3", true},
        {"p.sum(1, '2')", "error: TypeError: Argument 1: expected int32_t, got string", false},
        {"p.echoString('h\\u00e9llo') === 'h\\u00e9llo'", "true", true},
        {"p.echoString('a\\u0000b').length", "3", true},
        {"p.echoString(5)", "error: TypeError: Argument 0: expected string, got number", false},
        {"p.echoString(null)", "error: TypeError: Argument 0: expected string, got null", false},
        {"p.echoBool(false)", "false", true},
        {"p.echoBool(1)", "error: TypeError: Argument 0: expected bool, got number", false},
        {"p.echoFloat(0.5)", "0.5", true},
        {"p.echoFloat('x')", "error: TypeError: Argument 0: expected float, got string", false},
        {"p.echoDouble(0.1)", "0.1", true},
        {"p.echoDouble(undefined)", "error: TypeError: Argument 0: expected double, got undefined", false},
        {"p.echoUnsigned(4000000000.7)", "4000000000", true},
        {"p.echoUnsigned(-5)", "0", true},
        {"p.echoUnsigned(1e12)", "4294967295", true},
        {"p.echoUnsigned('7')", "error: TypeError: Argument 0: expected uint32_t, got string", false},
        {"p.join(['a', 'b', 'c'])", "a,b,c", true},
        {"p.join([])", "", true},
        {"p.join(['a', 1])", "error: TypeError: Argument 0: expected string, got number", false},
        {"p.join('a')", "error: TypeError: Argument 0: expected array, got string", false},
        {"JSON.stringify(p.split('xyz'))", "[\"x\",\"y\",\"z\"]", false},
        {"p.same(p) === p", "true", true},
        {"p.same(null)", "null", true},
        {"p.same(undefined)", "null", true},
        {"p.same({})", "error: TypeError: Argument 0: wrong type of native object", false},
        {"p.same(5)", "error: TypeError: Argument 0: wrong type of native object", false},
        {"p.same(sq)", "error: TypeError: Argument 0: wrong type of native object", false},
        {"p.nothing()", "null", false},
        {"p.big()", "1099511627776", false},
        {"p.fail('disk on fire')", "error: Error: disk on fire", true},
        {"p.calls = 3", "error: TypeError: Property does not have getter or setter.", false},
        {"p.echoInt.call({}, 1)", "error: TypeError: Invalid native object for 'this'", false},
        {"p.echoInt.call(sq, 1)", "error: TypeError: Invalid native object for 'this'", false},
        {"Object.getPrototypeOf(p).echoInt(1)", "error: TypeError: Invalid native object for 'this'", false},
    };

    Heap heap;
    registerProbe(heap.ctx);
    // Registering a second class gives sq a valid native object of the wrong type, so the mismatch
    // cases differ from those that pass a plain script object.
    dukglue::registerClass<Square>(heap.ctx, "Square");
    Probe probe;
    Square square;
    dukglue::registerGlobal(heap.ctx, &probe, "p");
    dukglue::registerGlobal(heap.ctx, &square, "sq");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The counter runs on through the whole table, so each case compares with its value just
        // before the script.
        const int before = probe.calls;
        EXPECT_EQ(c.expected, heap.run(c.code));
        EXPECT_EQ(c.calls, probe.calls == before + 1);
    }
}

TEST(ScriptBindingTest, PropertiesReadAndWriteThroughGettersAndSetters)
{
    Heap heap;
    // No registerClass call comes first; the Shape parameter of the accessors is enough to tie the
    // property to the class.
    dukglue::registerProperty<&cornersOf, &setCorners>(heap.ctx, "corners");
    // A null setter makes the property read-only, and the failed write below must leave the value
    // as it was.
    dukglue::registerProperty(heap.ctx, &Shape::kind, nullptr, "kind");
    Shape shape;
    dukglue::registerGlobal(heap.ctx, &shape, "s");

    EXPECT_EQ("0", heap.run("s.corners"));
    // The assigned 7.9 goes through the same int32 conversion as a method argument, so the setter
    // receives 7 and the getter returns 7.
    EXPECT_EQ("7", heap.run("s.corners = 7.9; s.corners"));
    // Looking at the native member shows that the write reached the object and did not just create
    // a script property that hides the accessor.
    EXPECT_EQ(7, shape.corners);
    EXPECT_EQ("error: TypeError: Argument 0: expected int32_t, got string", heap.run("s.corners = 'x'"));
    EXPECT_EQ("shape", heap.run("s.kind"));
    EXPECT_EQ("error: TypeError: Property does not have getter or setter.", heap.run("s.kind = 'y'"));
    EXPECT_EQ("shape", heap.run("s.kind"));
}

TEST(ScriptBindingTest, FreeFunctionsAndPlainGlobals)
{
    Heap heap;
    dukglue::registerFunction<&twice>(heap.ctx, "twice");
    // Lambdas without captures are accepted like named functions, and their parameter types drive
    // the argument checks.
    dukglue::registerFunction(
        heap.ctx, [](std::string a, std::string b) { return a + b; }, "concat");
    // An exception derived from std::exception becomes a script Error carrying its what() text,
    // also from a function that returns nothing.
    dukglue::registerFunction(
        heap.ctx, [](std::string) { throw std::logic_error("nope"); }, "refuse");
    dukglue::registerGlobal(heap.ctx, 42, "answer");
    dukglue::registerGlobal(heap.ctx, std::string("text"), "word");
    dukglue::registerGlobal(heap.ctx, std::vector<std::string>{"a", "b"}, "letters");
    // The cast gives the null pointer an object type; the script sees plain null rather than an
    // object without a target.
    dukglue::registerGlobal(heap.ctx, static_cast<Probe*>(nullptr), "nobody");

    EXPECT_EQ("8", heap.run("twice(4.5)"));
    EXPECT_EQ("error: TypeError: Argument 0: expected int32_t, got string", heap.run("twice('4')"));
    EXPECT_EQ("ab", heap.run("concat('a', 'b')"));
    EXPECT_EQ("error: Error: nope", heap.run("refuse('x')"));
    // The vector arrives as a real script array, so its join method works and separates the
    // elements with a comma by default.
    EXPECT_EQ("42 text a,b", heap.run("answer + ' ' + word + ' ' + letters.join()"));
    EXPECT_EQ("true", heap.run("nobody === null"));
}

TEST(ScriptBindingTest, OneScriptObjectPerNativeObject)
{
    Heap heap;
    registerProbe(heap.ctx);
    Probe a, b;
    dukglue::registerGlobal(heap.ctx, &a, "a1");
    // The second registration of the same address has to find the existing script object rather
    // than wrap it again.
    dukglue::registerGlobal(heap.ctx, &a, "a2");
    dukglue::registerGlobal(heap.ctx, &b, "b1");
    EXPECT_EQ("true false", heap.run("(a1 === a2) + ' ' + (a1 === b1)"));
    // A script property set through one name is visible through the other, which would fail if two
    // wrappers shared one native pointer.
    EXPECT_EQ("yes", heap.run("a1.mark = 'yes'; a2.mark"));
}

// Objects get the prototype of their runtime class, whichever pointer type pushed them, and
// base-class members work on them with the right pointer, also through a non-first base.
TEST(ScriptBindingTest, DerivedObjectsGetTheirOwnPrototype)
{
    Heap heap;
    auto* ctx = heap.ctx;
    dukglue::registerClass<Shape>(ctx, "Shape");
    dukglue::registerMethod<&Shape::kind>(ctx, "kind");
    dukglue::registerProperty<&cornersOf, &setCorners>(ctx, "corners");
    // The result is true when the parent link is in place afterwards, including a repeated call
    // with the same parent, and false when the class already has a different one.
    EXPECT_TRUE((dukglue::setBaseClass<Shape, Square>(ctx)));
    dukglue::registerMethod<&Square::side>(ctx, "side");
    EXPECT_TRUE((dukglue::setBaseClass<Shape, TaggedShape>(ctx)));
    // The unary plus turns the lambda into a plain function pointer, whose first parameter makes
    // it a method of TaggedShape.
    dukglue::registerMethod(
        ctx, +[](const TaggedShape& t) { return std::int32_t(t.tag); }, "tag");
    EXPECT_TRUE((dukglue::setBaseClass<Shape, Square>(ctx))); // again: no change
    EXPECT_TRUE((dukglue::setBaseClass<Square, Cube>(ctx)));
    // Cube already has Square as its parent, so Shape is refused even though it is a true C++
    // ancestor.
    EXPECT_FALSE((dukglue::setBaseClass<Shape, Cube>(ctx))); // no second parent

    Square square;
    RoundedSquare rounded;
    TaggedShape tagged;
    tagged.corners = 3;
    // The casts hide the derived types at compile time, so the matching prototype can only be
    // found from the runtime type.
    dukglue::registerGlobal(ctx, static_cast<Shape*>(&square), "square");
    // RoundedSquare was never registered, so its object gets the prototype of Square: side() is
    // available and returns 4, while the virtual kind() still answers rounded.
    dukglue::registerGlobal(ctx, static_cast<Shape*>(&rounded), "rounded");
    dukglue::registerGlobal(ctx, static_cast<Shape*>(&tagged), "tagged");

    struct Case
    {
        const char* code;
        const char* expected;
    };
    // A TaggedShape inherits the Shape members but has no side, and borrowing that method from a
    // Square is refused because the object is not one.
    const Case cases[] = {
        {"square.kind() + ' ' + square.side()", "square 4"},
        {"rounded.kind() + ' ' + rounded.side()", "rounded 4"},
        {"tagged.kind() + ' ' + tagged.tag() + ' ' + tagged.corners", "tagged 77 3"},
        {"tagged.corners = 5; tagged.corners", "5"},
        {"typeof tagged.side", "undefined"},
        {"square.side.call(tagged)", "error: TypeError: Invalid native object for 'this'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expected, heap.run(c.code));
    }
    EXPECT_EQ(5, tagged.corners);

    // The same object pushed through its own type is the same script object.
    dukglue::registerGlobal(ctx, &tagged, "again");
    EXPECT_EQ("true", heap.run("again === tagged"));
}

// Calls through an invalidated object fail as script errors and never reach the freed object.
TEST(ScriptBindingTest, InvalidatedObjectsRaiseScriptErrors)
{
    Heap heap;
    registerProbe(heap.ctx);
    auto probe = std::make_unique<Probe>();
    auto other = std::make_unique<Probe>();
    dukglue::registerGlobal(heap.ctx, probe.get(), "p");
    dukglue::registerGlobal(heap.ctx, other.get(), "q");
    ASSERT_EQ("1", heap.run("p.echoInt(1)"));

    // Invalidation comes before the object is destroyed: the scripts keep their variable p, but
    // its link to native memory has to be cut while the address still belongs to this object.
    dukglue::invalidate(heap.ctx, probe.get());
    dukglue::invalidate(heap.ctx, probe.get()); // twice is harmless
    probe.reset();

    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The invalidated object is refused both as the receiver and as an argument, and the last case
    // shows that another object of the same class still works.
    const Case cases[] = {
        {"p.echoInt(1)", "error: TypeError: Invalid native object for 'this'"},
        {"p.calls", "error: TypeError: Invalid native object for 'this'"},
        {"q.same(p)", "error: TypeError: Argument 0: wrong type of native object"},
        {"q.echoInt(2)", "2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expected, heap.run(c.code));
    }

    // A new object at a reused address gets a new script object.
    auto reborn = std::make_unique<Probe>();
    dukglue::registerGlobal(heap.ctx, reborn.get(), "r");
    // The old script object stays alive through p, so r must be a different one whether or not the
    // allocator returned the same address.
    EXPECT_EQ("false 5", heap.run("(r === p) + ' ' + r.echoInt(5)"));
}

// An object freed without invalidation whose address is reused by an object of an unrelated
// class must not hand the old script object (and its class) to the new one.
TEST(ScriptBindingTest, ReusedAddressOfAnotherClassGetsAFreshObject)
{
    Heap heap;
    registerProbe(heap.ctx);
    dukglue::registerMethod<&Square::side>(heap.ctx, "side");
    // The sum of both sizes holds either object and the alignment suits both, so the two placement
    // constructions below are certain to use the same address.
    alignas(std::max_align_t) unsigned char storage[sizeof(Probe) + sizeof(Square)];

    auto* probe = new (storage) Probe;
    dukglue::registerGlobal(heap.ctx, probe, "p");
    // The destructor is called by hand because the object lives in the local buffer; the binding
    // is not told that it has ended.
    probe->~Probe();
    auto* square = new (storage) Square;
    dukglue::registerGlobal(heap.ctx, square, "s");
    EXPECT_EQ("4", heap.run("s.side()"));
    // Registering the Square also has to cut off the old script object, or p would call a Probe
    // method on Square memory.
    EXPECT_EQ("error: TypeError: Invalid native object for 'this'", heap.run("p.echoInt(1)"));
    square->~Square();
}

// Two heaps in one process keep their classes and objects apart.
TEST(ScriptBindingTest, HeapsDoNotShareClassesOrObjects)
{
    Heap first, second;
    registerProbe(first.ctx);
    // The second heap registers only sum, so echoInt must be undefined there although the first
    // heap has it for the same native class.
    dukglue::registerClass<Probe>(second.ctx, "Probe");
    dukglue::registerMethod<&Probe::sum>(second.ctx, "sum");
    Probe probe;
    dukglue::registerGlobal(first.ctx, &probe, "p");
    dukglue::registerGlobal(second.ctx, &probe, "p");

    EXPECT_EQ("function", first.run("typeof p.echoInt"));
    EXPECT_EQ("undefined", second.run("typeof p.echoInt"));

    // The native object is still alive, and only its link in the first heap is cut; the second
    // heap goes on calling it.
    dukglue::invalidate(first.ctx, &probe);
    EXPECT_EQ("error: TypeError: Invalid native object for 'this'", first.run("p.sum(1, 2)"));
    EXPECT_EQ("3", second.run("p.sum(1, 2)"));
}

TEST(ScriptBindingTest, ProtectedMethodCallsReturnTypedResultsOrErrorTexts)
{
    Heap heap;
    registerProbe(heap.ctx);
    Probe probe;
    dukglue::registerGlobal(heap.ctx, &probe, "p");
    // The functions are stored on the script object that belongs to the native probe, which is how
    // callMethod can find them from the native pointer alone.
    ASSERT_EQ("true", heap.run("p.greet = function (who, n) { return 'hi ' + who + n; };"
                               "p.number = function () { return 7.5; };"
                               "p.boom = function () { throw new Error('boom'); };"
                               "p.self = function () { return this; };"
                               "p.nested = function () { return this.echoInt('x'); }; true"));
    // Taken once before all calls and compared at the end, so a successful or failed call that
    // leaves a value on the stack is caught.
    const duk_idx_t top = duk_get_top(heap.ctx);

    auto greeting = dukglue::callMethod<std::string>(heap.ctx, &probe, "greet", "you", 2);
    EXPECT_TRUE(greeting.ok);
    EXPECT_EQ("hi you2", greeting.value);

    // Results are converted by the same rules as arguments, so 7.5 returned by the script becomes
    // 7.
    EXPECT_EQ(7, dukglue::callMethod<std::int32_t>(heap.ctx, &probe, "number").value);
    // The script returns its own receiver, which has to map back to the original native address.
    EXPECT_EQ(&probe, dukglue::callMethod<Probe*>(heap.ctx, &probe, "self").value);

    struct Case
    {
        const char* method;
        const char* error;
    };
    // The four failures arise at different stages: converting the result, finding the method,
    // running the script, and a native call made inside the script. All come back as text in the
    // result, with ok false and no C++ exception.
    const Case failures[] = {
        {"number", "TypeError: Result: expected string, got number"},
        {"missing", "TypeError: 'missing' is not a function"},
        {"boom", "Error: boom"},
        {"nested", "TypeError: Argument 0: expected int32_t, got string"},
    };
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.method);
        auto result = dukglue::callMethod<std::string>(heap.ctx, &probe, c.method);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(c.error, result.error);
    }

    duk_get_global_string(heap.ctx, "p");
    // The receiver is named by its stack index here. The call leaves it in place, which is why the
    // pop below is needed to restore the height. With void as result type the returned string is
    // dropped.
    auto atIndex = dukglue::callMethodAt<void>(heap.ctx, -1, "greet", std::string("x"), 1);
    EXPECT_TRUE(atIndex.ok);
    duk_pop(heap.ctx);

    // A null context is reported as a failed call instead of being used.
    EXPECT_FALSE((dukglue::callMethod<void>(nullptr, &probe, "greet").ok));
    EXPECT_EQ(top, duk_get_top(heap.ctx));
}

TEST(ScriptBindingTest, ProtectedCallOnInvalidatedObjectReachesANewEmptyObject)
{
    Heap heap;
    registerProbe(heap.ctx);
    Probe probe;
    dukglue::registerGlobal(heap.ctx, &probe, "p");
    heap.run("p.tick = function () { return 'tock'; }");
    EXPECT_EQ("tock", dukglue::callMethod<std::string>(heap.ctx, &probe, "tick").value);
    dukglue::invalidate(heap.ctx, &probe);
    // The invalidated script object still holds tick, but the native pointer no longer leads to
    // it, so the error is about a missing function and not about an invalid object.
    EXPECT_EQ("TypeError: 'tick' is not a function",
              dukglue::callMethod<std::string>(heap.ctx, &probe, "tick").error);
}

// Script finalizers still run while a heap goes down, possibly after the registry is gone:
// their calls must fail cleanly or reach live objects, never freed memory.
TEST(ScriptBindingTest, HeapTeardownWithScriptFinalizersIsSafe)
{
    // Declared outside the inner block so that it outlives the heap, since finalizers may still
    // call it during teardown.
    Probe probe;
    {
        Heap heap;
        // Finalizable objects made before and after the registry, so that some of them
        // are finalized after it.
        const char* makeFinalizable = "for (var i = 0; i < 4; i++) {"
                                      "  var o = {}; keep.push(o);"
                                      "  Duktape.fin(o, function () { p.echoInt(1); p.same(p); });"
                                      "}";
        // The array keeps the objects reachable, so their finalizers wait until the heap is
        // destroyed.
        heap.run("var keep = [];");
        heap.run(makeFinalizable);
        registerProbe(heap.ctx);
        dukglue::registerGlobal(heap.ctx, &probe, "p");
        heap.run(makeFinalizable);
        // No finalizer has run yet, so later calls can only come from the teardown.
        EXPECT_EQ("0", heap.run("p.calls"));
    }
    // Two rounds of four objects make eight finalizers with two counted calls each, 16 at most;
    // calls that fail during teardown lower the number.
    EXPECT_LE(probe.calls, 16); // the real check: no use of freed memory under AddressSanitizer
}
