/*
 * Tests automation::Variant conversions and references, dispatch by name through a MemberTable,
 * error texts, and creating objects by ProgID. Echo is a small MemberTable that the dispatch tests
 * reach through automation::call, get and put. errorOf turns a thrown automation::Error into its
 * text, so each failure is checked as a string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "automation/Variant.h"

using automation::Variant;

namespace {

// Returns "(no error)" when nothing throws, so a missing error shows as a text mismatch;
// exceptions of other types are not caught.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const automation::Error& e) {
        return e.what();
    }
    return "(no error)";
}

struct IntCase {
    const char* name;
    Variant value;
    std::int32_t expected;
};

// Booleans map true to -1; wide integers keep their low 32 bits, so 0x1_0000_0005 gives 5 and
// 0xFFFFFFFF gives -1; doubles round half to even, so 0.5 gives 0 and 2.5 gives 2, and
// 4294967297.0, which is 2^32 + 1, wraps to 1; text is read as integer text.
TEST(VariantToInt32, ConvertsEveryNumericKind) {
    const IntCase cases[] = {
        {"empty", Variant(), 0},
        {"true", Variant(true), -1},
        {"false", Variant(false), 0},
        {"int", Variant(65535), 65535},
        {"negative int", Variant(-1), -1},
        {"int64 low bits", Variant(std::int64_t{0x1'0000'0005}), 5},
        {"int64 sign bit", Variant(std::int64_t{0xFFFFFFFF}), -1},
        {"double half to even 0.5", Variant(0.5), 0},
        {"double half to even 1.5", Variant(1.5), 2},
        {"double half to even 2.5", Variant(2.5), 2},
        {"double half to even -2.5", Variant(-2.5), -2},
        {"double 2.4", Variant(2.4), 2},
        {"double 2.6", Variant(2.6), 3},
        {"double beyond 32 bits", Variant(4294967297.0), 1},
        {"decimal text", Variant("42"), 42},
        {"hex text", Variant("$FF"), 255},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.toInt32(), c.expected) << c.name;
}

struct FailCase {
    const char* name;
    Variant value;
    std::function<void(const Variant&)> convert;
    const char* message;
};

// Each message names the source and target kinds; NaN, infinity and doubles past the Int64 range
// such as 1e19 fail rather than wrap, unlike the double just past 32 bits that wraps in the test
// above.
TEST(VariantConversion, FailsWithKindNames) {
    auto toInt = [](const Variant& v) { v.toInt32(); };
    auto toBool = [](const Variant& v) { v.toBool(); };
    auto toText = [](const Variant& v) { v.toText(); };
    auto toInt64 = [](const Variant& v) { v.toInt64(); };
    const FailCase cases[] = {
        {"null to int", Variant::null(), toInt,
         "Could not convert variant of type (Null) into type (Integer)"},
        {"text to int", Variant("abc"), toInt,
         "Could not convert variant of type (OleStr) into type (Integer)"},
        {"fraction text", Variant("7.5"), toInt,
         "Could not convert variant of type (OleStr) into type (Integer)"},
        {"nan", Variant(std::nan("")), toInt,
         "Could not convert variant of type (Double) into type (Integer)"},
        {"infinity", Variant(std::numeric_limits<double>::infinity()), toInt,
         "Could not convert variant of type (Double) into type (Integer)"},
        {"beyond 64 bits", Variant(1e19), toInt64,
         "Could not convert variant of type (Double) into type (Int64)"},
        {"array to int", Variant(std::vector<Variant>{1}), toInt,
         "Could not convert variant of type (Array) into type (Integer)"},
        {"null to bool", Variant::null(), toBool,
         "Could not convert variant of type (Null) into type (Boolean)"},
        {"text to bool", Variant("yes"), toBool,
         "Could not convert variant of type (OleStr) into type (Boolean)"},
        {"null to text", Variant::null(), toText,
         "Could not convert variant of type (Null) into type (OleStr)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.convert(c.value); }), c.message) << c.name;
}

// Numbers are true when nonzero; the texts "True" and "false" convert, while "yes" above fails.
TEST(VariantToBool, EmptyAndZeroAreFalse) {
    EXPECT_FALSE(Variant().toBool());
    EXPECT_FALSE(Variant(0).toBool());
    EXPECT_FALSE(Variant(0.0).toBool());
    EXPECT_TRUE(Variant(2).toBool());
    EXPECT_TRUE(Variant(-1).toBool());
    EXPECT_TRUE(Variant(true).toBool());
    EXPECT_TRUE(Variant("True").toBool());
    EXPECT_FALSE(Variant("false").toBool());
}

// equalsTrue is stricter than toBool: only true and integer -1 match, so 1 and the text "True" do
// not.
TEST(VariantEqualsTrue, OnlyMinusOneMatches) {
    EXPECT_TRUE(Variant(true).equalsTrue());
    EXPECT_TRUE(Variant(-1).equalsTrue());
    EXPECT_TRUE(Variant(std::int64_t{-1}).equalsTrue());
    EXPECT_FALSE(Variant(false).equalsTrue());
    EXPECT_FALSE(Variant(0).equalsTrue());
    EXPECT_FALSE(Variant(1).equalsTrue());
    EXPECT_FALSE(Variant().equalsTrue());
    EXPECT_FALSE(Variant::null().equalsTrue());
    EXPECT_FALSE(Variant("True").equalsTrue());
}

// An index outside the array gives the out-of-bounds text; indexing a value that holds no array
// gives "Invalid argument".
TEST(VariantArray, ElementAccessErrors) {
    Variant arr(std::vector<Variant>{10, 20});
    EXPECT_EQ(arr.element(1).toInt32(), 20);
    EXPECT_EQ(errorOf([&] { arr.element(2); }), "Variant array index out of bounds");
    EXPECT_EQ(errorOf([] { Variant().element(0); }), "Invalid argument");
    EXPECT_EQ(errorOf([] { Variant(5).elements(); }), "Invalid argument");
}

TEST(VariantReference, CalleeWritesCallersVariable) {
    Variant slave(1);
    Variant result;
    Variant refSlave = Variant::ref(slave);
    Variant refResult = Variant::ref(result);
    // A reference to a reference still writes through to result.
    Variant refOfRef = Variant::ref(refResult);
    refSlave.assign(7);
    refOfRef.assign(Variant(std::vector<Variant>{1, 2, 3}));
    EXPECT_EQ(slave.toInt32(), 7);
    EXPECT_EQ(result.elements().size(), 3u);
    EXPECT_EQ(refOfRef.element(2).toInt32(), 3);
    // Assigning a reference to its own target stores the value, not a cycle.
    refSlave.assign(refSlave);
    EXPECT_EQ(slave.toInt32(), 7);
    // The kind stays Integer, so the value was stored, not a reference to slave.
    EXPECT_EQ(slave.kind(), Variant::Kind::Integer);
}

// Test object whose members show how dispatch passes arguments and turns ComponentError into error
// texts.
class Echo : public automation::MemberTable {
  public:
    Echo() {
        addMember("Twice", [](automation::InvokeKind, std::vector<Variant>& args) -> Variant {
            // Writes back through args[0], which reaches the caller's variable when it was passed
            // as Variant::ref.
            args.at(0).assign(args.at(0).toInt32() * 2);
            return {};
        });
        addProperty(
            "Value", [this] { return value; }, [this](const Variant& v) { value = v.deref(); });
        addMember("Broken", [](automation::InvokeKind, std::vector<Variant>&) -> Variant {
            // The test below expects this text without its trailing period, space and line break.
            throw automation::ComponentError("Illegal data address. \r\n", 0);
        });
        addMember("Silent", [](automation::InvokeKind, std::vector<Variant>&) -> Variant {
            // With a text of only a space and dots and code 110, the expected message is
            // "Connection timed out".
            throw automation::ComponentError(" ..", 110);
        });
        addMember("Unknown", [](automation::InvokeKind, std::vector<Variant>&) -> Variant {
            // An empty text with kCodeClassNotRegistered is expected to give "OLE error 80040154".
            throw automation::ComponentError("", automation::kCodeClassNotRegistered);
        });
    }
    // A member that doubles its argument under a name of the test's choice.
    void addLong(const std::string& name) {
        addMember(name, [](automation::InvokeKind, std::vector<Variant>& args) -> Variant {
            args.at(0).assign(args.at(0).toInt32() * 2);
            return {};
        });
    }
    // Storage behind the Value property.
    Variant value;
};

TEST(Dispatch, NamesResolveRegardlessOfCase) {
    Variant obj(std::make_shared<Echo>());
    // Put as VALUE and read as value: both reach the one property.
    automation::put(obj, "VALUE", "abc");
    EXPECT_EQ(automation::get(obj, "value").toText(), "abc");
    Variant n(21);
    automation::call(obj, "tWiCe", Variant::ref(n));
    EXPECT_EQ(n.toInt32(), 42);
}

TEST(Dispatch, LongNamesResolveRegardlessOfCaseToo) {
    // An 80-character prefix makes the name long; lookup still ignores case.
    const std::string name(80, 'q');
    auto obj = std::make_shared<Echo>();
    obj->addLong(name + "Twice");
    Variant object(obj);
    Variant n(4);
    automation::call(object, name + "TWICE", Variant::ref(n));
    EXPECT_EQ(n.toInt32(), 8);
    // The error quotes the name as the caller wrote it.
    EXPECT_EQ(errorOf([&] { automation::call(object, name + "Thrice"); }),
              "Method '" + name + "Thrice' not supported by automation object");
}

TEST(Dispatch, MisuseAndComponentErrorTexts) {
    Variant obj(std::make_shared<Echo>());
    EXPECT_EQ(errorOf([&] { automation::call(obj, "Nope"); }),
              "Method 'Nope' not supported by automation object");
    // Calling on an empty or an integer Variant, neither holding an object, gives the same text.
    EXPECT_EQ(errorOf([] { automation::call(Variant(), "connect"); }), "Invalid variant operation");
    EXPECT_EQ(errorOf([] { automation::call(Variant(3), "connect"); }), "Invalid variant operation");
    EXPECT_EQ(errorOf([&] { automation::call(obj, "Broken"); }), "Illegal data address");
    EXPECT_EQ(errorOf([&] { automation::call(obj, "Silent"); }), "Connection timed out");
    EXPECT_EQ(errorOf([&] { automation::call(obj, "Unknown"); }), "OLE error 80040154");
}

TEST(ObjectFactory, CreatesByProgIdAndRefusesUnknown) {
    automation::registerClass("Test.Echo.1", [] { return std::make_shared<Echo>(); });
    // ProgIDs match regardless of case, and each createObject gives a distinct object.
    Variant a = automation::createObject("test.echo.1");
    Variant b = automation::createObject("Test.Echo.1");
    EXPECT_NE(a.toDispatch(), b.toDispatch());
    // Unregistered ProgIDs, and this one after unregisterClass below, fail with "Invalid class
    // string".
    EXPECT_EQ(errorOf([] { automation::createObject("No.Such.1"); }), "Invalid class string");
    automation::registerClass("Test.Failing.1", []() -> automation::DispatchPtr {
        throw automation::ComponentError("Server execution failed.", 0);
    });
    // An error thrown by the factory surfaces with its trailing period removed.
    EXPECT_EQ(errorOf([] { automation::createObject("Test.Failing.1"); }), "Server execution failed");
    automation::unregisterClass("Test.Echo.1");
    EXPECT_EQ(errorOf([] { automation::createObject("Test.Echo.1"); }), "Invalid class string");
}

}  // namespace
