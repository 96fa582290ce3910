// The adapter implementation: init against the fixture adapter libraries and
// the framework's double, fini, and the transient operations.
#include "zrtladptestsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zrtladptest;
using zrsfwdouble::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const int kSystemException = static_cast<int>(static_cast<int32_t>(0x80000808u));
const int kUserException = static_cast<int>(static_cast<int32_t>(0x80000809u));

// What QLibrary reports for a failed look-up of `symbol` in `path`: the same
// text the adapter puts into its failure line.
std::string lookupError(const std::string& path, const char* symbol)
{
    QLibrary lib(QString::fromStdString(path));
    lib.resolve(symbol);
    return lib.errorString().toStdString();
}

// A module trace line of the adapter implementation; "%1" in `format` stands
// for the look-up error of `symbol`.
struct ExpectedLine {
    const char* format;
    const char* symbol;  // null: the text is fixed
    unsigned int mask;
};

const ExpectedLine kNoGetAdapterObject{"\"getAdapterObject\" failed with error: %1", "getAdapterObject", 0x00010002};
const ExpectedLine kNoSetCorbaObj{"\"setCorbaObj\" failed with error: %1", "setCorbaObj", 0x00010002};
const ExpectedLine kServantFound{"\"getCallBackServant\" success", nullptr, 0x00010002};
const ExpectedLine kNoSetCallback{"\"setCorbaCallbackObj\" failed with error: %1", "setCorbaCallbackObj", 0x00010002};
const ExpectedLine kNoCallback{"try of \"getCallBackServant\" failed with error: %1 ; if no callback used, its corect.",
                               "getCallBackServant", 0x20010002};

std::vector<ModuleTrace::Line> expectedLines(const std::vector<ExpectedLine>& lines, const std::string& path)
{
    std::vector<ModuleTrace::Line> out;
    for (const ExpectedLine& l : lines) {
        std::string text = l.format;
        if (l.symbol)
            text.replace(text.find("%1"), 2, lookupError(path, l.symbol));
        out.push_back(ModuleTrace::Line{text, l.mask, ZRTL_SRC_SVCADAPTERIMPL});
    }
    return out;
}

class AdapterImplTest : public AdapterSideTest {};

struct InitCase {
    const char* name;
    const char* variant;  // fixture library; "missing" names a file that does not exist
    std::function<void(ZrTlAdpFixtureState&)> script;
    std::vector<std::string> entryCalls;  // fixture entry points, in call order
    std::vector<ExpectedLine> lines;
    int result;
    bool resolves;              // resolveObjectByName is called
    bool referenceHandedOver;   // setCorbaObj finds the resolved reference
    int activations;            // activateTransientObject calls
    bool callbackGetsReference; // setCorbaCallbackObj gets the activation's reference
    const char* printed;        // start of what is printed on standard output
};

void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.name;
}

void nothing(ZrTlAdpFixtureState&) {}

const std::vector<std::string> kAllEntries = {"getAdapterObject", "setCorbaObj", "getCallBackServant",
                                              "setCorbaCallbackObj"};

const InitCase kInitCases[] = {
    {"AllEntryPoints", "full", nothing, kAllEntries, {kServantFound}, 0x800, true, true, 1, true, ""},
    {"BaseInitMinusOneStopsAfterAdapterObject", "full",
     [](ZrTlAdpFixtureState&) { zrsfwdouble::setResult(Call::AdapterInit, -1); }, {"getAdapterObject"}, {}, 0x800,
     false, false, 0, false, ""},
    {"BaseInitMinusTwoCountsAsSuccess", "full",
     [](ZrTlAdpFixtureState&) { zrsfwdouble::setResult(Call::AdapterInit, -2); }, kAllEntries, {kServantFound}, 0x800,
     true, true, 1, true, ""},
    {"MissingLibrary", "missing", nothing, {}, {kNoGetAdapterObject, kNoSetCorbaObj, kNoCallback}, 0x800, true, false,
     0, false, ""},
    {"NoGetAdapterObject", "nogetobject", nothing, {"setCorbaObj", "getCallBackServant", "setCorbaCallbackObj"},
     {kNoGetAdapterObject, kServantFound}, 0x800, true, true, 1, true, ""},
    {"NoSetCorbaObj", "nosetobj", nothing, {"getAdapterObject", "getCallBackServant", "setCorbaCallbackObj"},
     {kNoSetCorbaObj, kServantFound}, 0x800, true, false, 1, true, ""},
    {"NoCallbackServant", "nocallback", nothing, {"getAdapterObject", "setCorbaObj"}, {kNoCallback}, 0x800, true,
     true, 0, false, ""},
    {"NoSetCorbaCallbackObj", "nosetcallback", nothing, {"getAdapterObject", "setCorbaObj", "getCallBackServant"},
     {kServantFound, kNoSetCallback}, 0x800, true, true, 1, false, ""},
    {"ResolutionFails", "full",
     [](ZrTlAdpFixtureState&) { zrsfwdouble::setResult(Call::ResolveObjectByName, -1); }, kAllEntries,
     {kServantFound}, 0x800, true, false, 0, false, ""},
    {"NoOrbManager", "full", [](ZrTlAdpFixtureState&) { zrsfwdouble::setAdapterOrbManager(false); }, kAllEntries,
     {kServantFound}, 0x800, false, false, 0, false, ""},
    {"NullServantIsStillActivated", "full", [](ZrTlAdpFixtureState& f) { f.supplyServant = false; },
     {"getAdapterObject", "setCorbaObj", "getCallBackServant"}, {kServantFound}, 0x800, true, true, 1, false, ""},
    {"LibraryTakesTheReferenceOver", "full", [](ZrTlAdpFixtureState& f) { f.takeOverReference = true; }, kAllEntries,
     {kServantFound}, 0x800, true, true, 1, true, ""},
    {"SystemExceptionInResolution", "full",
     [](ZrTlAdpFixtureState&) {
         zrsfwdouble::setThrow(Call::ResolveObjectByName, zrsfwdouble::Throw::Transient);
     },
     {"getAdapterObject"}, {}, kSystemException, true, false, 0, false, "SYSTEM EXCEPTION: TRANSIENT"},
    {"UserExceptionInResolution", "full",
     [](ZrTlAdpFixtureState&) {
         zrsfwdouble::setThrow(Call::ResolveObjectByName, zrsfwdouble::Throw::NotFound);
     },
     {"getAdapterObject"}, {}, kUserException, true, false, 0, false, "\tException: NotFound"},
    {"SystemExceptionInCallbackActivation", "full",
     [](ZrTlAdpFixtureState&) {
         zrsfwdouble::setThrow(Call::ActivateTransientObject, zrsfwdouble::Throw::ObjectNotExist);
     },
     {"getAdapterObject", "setCorbaObj", "getCallBackServant"}, {kServantFound}, kSystemException, true, true, 1,
     false, "SYSTEM EXCEPTION: OBJECT_NOT_EXIST"},
};

class AdapterInitTest : public AdapterImplTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(AdapterInitTest, FollowsTheLibraryAndTheFramework)
{
    const InitCase& c = GetParam();
    const bool missing = std::string(c.variant) == "missing";
    const std::string path = missing ? fixtureName("missing") : fixtureName(c.variant);
    ZrTlAdpFixtureState* state = missing ? nullptr : &fixture(c.variant);
    ZrTlAdpFixtureState unused;
    c.script(state ? *state : unused);
    // The module trace as it stood when the library's getCallBackServant ran.
    std::vector<std::string> linesAtGetCallBackServant;
    if (state)
        state->onGetCallBackServant = [this, &linesAtGetCallBackServant] {
            linesAtGetCallBackServant = m_trace.texts();
        };
    m_trace.clear();

    ZrTlCorvelSvcAdapterInst1 adapter;
    Args args{"CorvelObject", path};
    ::testing::internal::CaptureStdout();
    const int result = adapter.init(args.argc(), args.argv());
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.result);
    EXPECT_THAT(m_trace.lines(), ElementsAreArray(expectedLines(c.lines, path)));
    if (*c.printed)
        EXPECT_THAT(printed, StartsWith(c.printed));
    else
        EXPECT_EQ(printed, "");

    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_THAT(inits[0].argv, ElementsAre("CorvelObject", path));

    const std::vector<zrsfwdouble::CallRecord> resolves = zrsfwdouble::calls(Call::ResolveObjectByName);
    ASSERT_EQ(resolves.size(), c.resolves ? 1u : 0u);
    EXPECT_EQ(c.resolves ? resolves[0].name : "CorvelObject", "CorvelObject");
    const CORBA::Object_ptr resolved = c.resolves ? resolves[0].object : nullptr;

    const std::vector<zrsfwdouble::CallRecord> activations = zrsfwdouble::calls(Call::ActivateTransientObject);
    ASSERT_EQ(activations.size(), static_cast<std::size_t>(c.activations));
    const CORBA::Object_ptr callback = c.activations ? activations[0].object : nullptr;

    const auto called = [&c](const char* entry) {
        return std::find(c.entryCalls.begin(), c.entryCalls.end(), entry) != c.entryCalls.end();
    };
    if (!state) {
        EXPECT_EQ(adapter.adapterObject(), nullptr);
        adapter.fini();
        return;
    }
    EXPECT_EQ(state->calls, c.entryCalls);
    if (called("getCallBackServant")) {
        ASSERT_FALSE(linesAtGetCallBackServant.empty()) << "success line written before the call";
        EXPECT_EQ(linesAtGetCallBackServant.back(), kServantFound.format);
    }
    const bool supplied = called("getAdapterObject") && state->supplyAdapterObject;
    EXPECT_EQ(adapter.adapterObject() != nullptr, supplied);
    EXPECT_EQ(state->adapterObjectsAlive, supplied ? 1 : 0);
    EXPECT_EQ(state->receivedObject, c.referenceHandedOver ? resolved : nullptr);
    EXPECT_EQ(c.activations ? activations[0].servant : state->servant, state->servant);
    EXPECT_EQ(state->servantVariableWasNull, called("getCallBackServant"));
    EXPECT_EQ(state->callbackObject, c.callbackGetsReference ? callback : nullptr);

    adapter.fini();
    EXPECT_EQ(state->adapterObjectsAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterInitTest, ::testing::ValuesIn(kInitCases),
                         zrtltest::RowName());

// With one argument or none neither name is read: the library name is empty,
// and the empty object name is still resolved.
TEST_F(AdapterImplTest, InitWithoutBothArgumentsReadsNeitherName)
{
    ZrTlCorvelSvcAdapterInst2 adapter;
    Args args{"ignored"};
    EXPECT_EQ(adapter.init(args.argc(), args.argv()), 0x800);

    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].argc, 1);
    const std::vector<zrsfwdouble::CallRecord> resolves = zrsfwdouble::calls(Call::ResolveObjectByName);
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].name, "");
    EXPECT_EQ(adapter.adapterObject(), nullptr);
    const std::vector<std::string> texts = m_trace.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_THAT(texts[0], StartsWith("\"getAdapterObject\" failed with error: "));
    adapter.fini();
}

// A service name that is not a bare file name never reaches the loader, not
// even when it names a library that exists: init says why and goes on as for
// a library that cannot be loaded.
TEST_F(AdapterImplTest, ANameThatIsAPathIsNotLoaded)
{
    ZrTlAdpFixtureState& state = fixture("full");
    for (const std::string& name : {fixturePath("full"), std::string("../") + fixtureName("full"),
                                    std::string("..\\") + fixtureName("full"), std::string(".."), std::string(".")}) {
        SCOPED_TRACE(name);
        m_trace.clear();
        ZrTlCorvelSvcAdapterInst5 adapter;
        Args args{"CorvelObject", name};
        EXPECT_EQ(adapter.init(args.argc(), args.argv()), 0x800);
        const std::string why = "Cannot load library " + name +
                                ": not a library name (it holds '/' or '\\', or is \".\" or \"..\")";
        EXPECT_THAT(m_trace.texts(),
                    ElementsAre("adapter library " + name + " not loaded: not a library name",
                                "\"getAdapterObject\" failed with error: " + why,
                                "\"setCorbaObj\" failed with error: " + why,
                                "try of \"getCallBackServant\" failed with error: " + why +
                                    " ; if no callback used, its corect."));
        EXPECT_TRUE(state.calls.empty());
        EXPECT_EQ(adapter.adapterObject(), nullptr);
        EXPECT_EQ(zrsfwdouble::count(Call::ResolveObjectByName), 1u) << "the object name is resolved as ever";
        adapter.fini();
        zrsfwdouble::clearCalls();
    }
}

// Only CORBA exceptions are caught; anything else leaves init before the
// library sees a reference.
TEST_F(AdapterImplTest, NonCorbaExceptionFromResolutionPassesOut)
{
    ZrTlAdpFixtureState& state = fixture("full");
    zrsfwdouble::setThrow(Call::ResolveObjectByName, zrsfwdouble::Throw::StdRuntimeError);
    ZrTlCorvelSvcAdapterInst2 adapter;
    Args args{"CorvelObject", fixtureName("full")};
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(adapter.init(args.argc(), args.argv()), std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing printed";
    EXPECT_EQ(zrsfwdouble::count(Call::ResolveObjectByName), 1u);
    EXPECT_THAT(state.calls, ElementsAre("getAdapterObject"));
    EXPECT_EQ(zrsfwdouble::count(Call::ActivateTransientObject), 0u);
    EXPECT_EQ(adapter.fini(), 0x800);
    EXPECT_EQ(state.adapterObjectsAlive, 0);
}

struct FiniCase {
    const char* name;
    long baseResult;
    bool withAdapterObject;
    int result;
};

void PrintTo(const FiniCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterFiniTest : public AdapterImplTest, public ::testing::WithParamInterface<FiniCase> {};

TEST_P(AdapterFiniTest, DeletesTheAdapterObjectAndReturnsTheBaseResult)
{
    const FiniCase& c = GetParam();
    ZrTlAdpFixtureState& state = fixture("full");
    state.supplyAdapterObject = c.withAdapterObject;
    ZrTlCorvelSvcAdapterInst3 adapter;
    Args args{"CorvelObject", fixtureName("full")};
    adapter.init(args.argc(), args.argv());
    ASSERT_EQ(state.adapterObjectsAlive, c.withAdapterObject ? 1 : 0);

    zrsfwdouble::setResult(Call::AdapterFini, c.baseResult);
    zrsfwdouble::clearCalls();
    EXPECT_EQ(adapter.fini(), c.result);
    EXPECT_EQ(adapter.adapterObject(), nullptr);
    EXPECT_EQ(state.adapterObjectsAlive, 0);
    EXPECT_THAT(zrsfwdouble::sequence(), ElementsAre(Call::AdapterFini));
}

const FiniCase kFiniCases[] = {
    {"BaseZeroWithObject", 0, true, 0x800},
    {"BaseZeroWithoutObject", 0, false, 0x800},
    {"BaseMinusOne", -1, true, -1},
    {"BaseThree", 3, false, 0x803},
};

INSTANTIATE_TEST_SUITE_P(Cases, AdapterFiniTest, ::testing::ValuesIn(kFiniCases),
                         zrtltest::RowName());

struct TransientCase {
    const char* name;
    bool orbManager;
    long managerResult;
    long result;
    bool failureLine;
};

void PrintTo(const TransientCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterTransientTest : public AdapterImplTest, public ::testing::WithParamInterface<TransientCase> {};

TEST_P(AdapterTransientTest, ActivationAndDeactivationPassTheManagerResultOn)
{
    const TransientCase& c = GetParam();
    ZrTlCorvelSvcAdapterInst4 adapter;
    Args args{"CorvelObject", fixtureName("nocallback")};
    adapter.init(args.argc(), args.argv());
    zrsfwdouble::setAdapterOrbManager(c.orbManager);
    zrsfwdouble::setResult(Call::ActivateTransientObject, c.managerResult);
    zrsfwdouble::setResult(Call::DeactivateTransientObject, c.managerResult);
    zrsfwdouble::clearCalls();
    m_trace.clear();

    struct Servant : PortableServer::ServantBase {};
    Servant* servant = new Servant;
    CORBA::Object_ptr obj = nullptr;
    EXPECT_EQ(adapter.activateTransientObject(servant, obj), c.result);
    EXPECT_EQ(adapter.deactivateTransientObject(obj), c.result);

    std::vector<ModuleTrace::Line> lines;
    if (c.failureLine) {
        lines.push_back({"getOrbManager()->activateTransientObject() failed", 0x20020002, ZRTL_SRC_SVCADAPTERIMPL});
        lines.push_back({"getOrbManager()->deactivateTransientObject() failed", 0x20020002, ZRTL_SRC_SVCADAPTERIMPL});
    }
    EXPECT_THAT(m_trace.lines(), ElementsAreArray(lines));
    if (c.orbManager) {
        const std::vector<zrsfwdouble::CallRecord> records = zrsfwdouble::calls();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].call, Call::ActivateTransientObject);
        EXPECT_EQ(records[0].servant, servant);
        EXPECT_EQ(records[0].object, c.managerResult < 0 ? nullptr : obj);
        EXPECT_EQ(records[1].call, Call::DeactivateTransientObject);
        EXPECT_EQ(records[1].object, obj);
    } else {
        EXPECT_TRUE(zrsfwdouble::calls().empty());
    }
    CORBA::release(obj);
    servant->_remove_ref();
    adapter.fini();
}

const TransientCase kTransientCases[] = {
    {"Success", true, 0, 0, false},
    {"PositiveIsSuccess", true, 5, 5, false},
    {"ManagerFails", true, -1, -1, true},
    {"NoManager", false, 0, -1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AdapterTransientTest, ::testing::ValuesIn(kTransientCases),
                         zrtltest::RowName());

}  // namespace
