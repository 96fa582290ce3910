// The adapter implementation: init against the fixture adapter libraries and
// the replacement ORB manager, fini, and the transient operations.
#include "zrtladptestsupport.h"
#include "zrtestoutput.h"
#include "zrtestrows.h"

#include <omniORB4/Naming.hh>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zrtladptest;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::Throw;
using ::testing::Truly;
using zrsfwmockorb::MockOrbManager;

namespace {

using zrtest::operator<<;  // rows print by their names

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
    std::function<void(ZrTlAdpFixtureState&, MockOrbManager&)> script;
    std::vector<std::string> entryCalls;  // fixture entry points, in call order
    std::vector<ExpectedLine> lines;
    int result;
    bool resolves;              // resolveObjectByName is called
    bool referenceHandedOver;   // setCorbaObj finds the resolved reference
    int activations;            // activateTransientObject calls
    bool callbackGetsReference; // setCorbaCallbackObj gets the activation's reference
    const char* printed;        // start of what is printed on standard output
};

void nothing(ZrTlAdpFixtureState&, MockOrbManager&) {}

const std::vector<std::string> kAllEntries = {"getAdapterObject", "setCorbaObj", "getCallBackServant",
                                              "setCorbaCallbackObj"};

const InitCase kInitCases[] = {
    {"AllEntryPoints", "full", nothing, kAllEntries, {kServantFound}, 0x800, true, true, 1, true, ""},
    {"BaseInitMinusOneStopsAfterAdapterObject", "full",
     [](ZrTlAdpFixtureState&, MockOrbManager& orb) { ON_CALL(orb, getObject()).WillByDefault(Return(-1)); },
     {"getAdapterObject"}, {}, 0x800, false, false, 0, false, ""},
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
     [](ZrTlAdpFixtureState&, MockOrbManager& orb) {
         ON_CALL(orb, resolveObjectByName(_, _)).WillByDefault(Return(-1));
     },
     kAllEntries, {kServantFound}, 0x800, true, false, 0, false, ""},
    {"NullServantIsStillActivated", "full", [](ZrTlAdpFixtureState& f, MockOrbManager&) { f.supplyServant = false; },
     {"getAdapterObject", "setCorbaObj", "getCallBackServant"}, {kServantFound}, 0x800, true, true, 1, false, ""},
    {"LibraryTakesTheReferenceOver", "full",
     [](ZrTlAdpFixtureState& f, MockOrbManager&) { f.takeOverReference = true; }, kAllEntries,
     {kServantFound}, 0x800, true, true, 1, true, ""},
    {"SystemExceptionInResolution", "full",
     [](ZrTlAdpFixtureState&, MockOrbManager& orb) {
         ON_CALL(orb, resolveObjectByName(_, _)).WillByDefault(Throw(CORBA::TRANSIENT()));
     },
     {"getAdapterObject"}, {}, kSystemException, true, false, 0, false, "SYSTEM EXCEPTION: TRANSIENT"},
    {"UserExceptionInResolution", "full",
     [](ZrTlAdpFixtureState&, MockOrbManager& orb) {
         ON_CALL(orb, resolveObjectByName(_, _)).WillByDefault(Throw(CosNaming::NamingContext::NotFound()));
     },
     {"getAdapterObject"}, {}, kUserException, true, false, 0, false, "\tException: NotFound"},
    {"SystemExceptionInCallbackActivation", "full",
     [](ZrTlAdpFixtureState&, MockOrbManager& orb) {
         ON_CALL(orb, activateTransientObject(_, _)).WillByDefault(Throw(CORBA::OBJECT_NOT_EXIST()));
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
    c.script(state ? *state : unused, m_orb);
    // The base init takes the ORB manager once; the object name is resolved
    // and the callback servant activated as often as the row says.
    EXPECT_CALL(m_orb, getObject()).Times(1);
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("CorvelObject"), _)).Times(c.resolves ? 1 : 0);
    TAO_ServantBase* activated = nullptr;
    std::size_t referencesBeforeActivation = 0;
    const auto notes = [&](TAO_ServantBase* servant) {
        activated = servant;
        referencesBeforeActivation = references().size();
        return true;
    };
    EXPECT_CALL(m_orb, activateTransientObject(Truly(notes), _)).Times(c.activations);
    // The module trace as it stood when the library's getCallBackServant ran.
    std::vector<std::string> linesAtGetCallBackServant;
    if (state)
        state->onGetCallBackServant = [this, &linesAtGetCallBackServant] {
            linesAtGetCallBackServant = m_trace.texts();
        };
    m_trace.clear();

    ZrTlCorvelSvcAdapterInst1 adapter;
    Args args{"CorvelObject", path};
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    const int result = adapter.init(args.argc(), args.argv());
    const std::string printed = captured.text();

    EXPECT_EQ(result, c.result);
    EXPECT_THAT(m_trace.lines(), ElementsAreArray(expectedLines(c.lines, path)));
    if (*c.printed)
        EXPECT_THAT(printed, StartsWith(c.printed));
    else
        EXPECT_EQ(printed, "");

    // The references handed out, in order: the resolved one, when
    // resolution succeeds, then the callback's, when activation succeeds.
    const std::vector<CORBA::Object_ptr> refs = references();
    const std::size_t resolvedCount = c.activations ? referencesBeforeActivation : refs.size();
    ASSERT_LE(resolvedCount, 1u);
    ASSERT_LE(refs.size() - resolvedCount, 1u);
    const CORBA::Object_ptr resolved = resolvedCount ? refs[0] : nullptr;
    const CORBA::Object_ptr callback = refs.size() > resolvedCount ? refs.back() : nullptr;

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
    EXPECT_EQ(c.activations ? activated : state->servant, state->servant);
    EXPECT_EQ(state->servantVariableWasNull, called("getCallBackServant"));
    EXPECT_EQ(state->callbackObject, c.callbackGetsReference ? callback : nullptr);

    adapter.fini();
    EXPECT_EQ(state->adapterObjectsAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterInitTest, ::testing::ValuesIn(kInitCases),
                         zrtest::RowName());

// Every reference init gets from the ORB manager is given back exactly once:
// the resolved one when init ends, unless the library took it over; the
// callback's when no library entry point takes it. What the library holds
// it gives back itself (the fixture on reset).
struct ReferenceRow {
    const char* name;
    const char* variant;
    bool takeOver;          // the library takes the resolved reference over
    bool nullServant;       // the library supplies a null callback servant...
    bool managerAnswersAll; // ...and the manager still answers it with a reference
    long resolvedHeld;      // counts on the resolved reference after init
    long callbackHeld;      // counts on the callback reference after init
};

const ReferenceRow kReferenceRows[] = {
    {"LibraryTakesTheCallback", "full", false, false, false, 0, 1},
    {"LibraryTakesBoth", "full", true, false, false, 1, 1},
    {"NoLibraryTakesTheCallback", "nosetcallback", false, false, false, 0, 0},
    {"NullServantAnsweredWithAReference", "full", false, true, true, 0, 0},
    {"NoSetCorbaObj", "nosetobj", false, false, false, 0, 1},
};

class AdapterReferenceTest : public AdapterImplTest, public ::testing::WithParamInterface<ReferenceRow> {};

TEST_P(AdapterReferenceTest, EveryReferenceIsGivenBackOnce)
{
    const ReferenceRow& row = GetParam();
    ZrTlAdpFixtureState& state = fixture(row.variant);
    state.takeOverReference = row.takeOver;
    state.supplyServant = !row.nullServant;
    if (row.managerAnswersAll)
        ON_CALL(m_orb, activateTransientObject(_, _))
            .WillByDefault(Invoke([](TAO_ServantBase*, CORBA::Object*& obj) {
                obj = zrsfwmockorb::newReference();
                return 0L;
            }));
    const long overReleases = zrsfwmockorb::overReleases();
    {
        ZrTlCorvelSvcAdapterInst6 adapter;
        Args args{"CorvelObject", fixtureName(row.variant)};
        EXPECT_EQ(adapter.init(args.argc(), args.argv()), 0x800);
        const std::vector<CORBA::Object_ptr> refs = references();
        ASSERT_EQ(refs.size(), 2u) << "the resolved reference and the callback's";
        EXPECT_EQ(zrsfwmockorb::referenceCount(refs[0]), row.resolvedHeld);
        EXPECT_EQ(zrsfwmockorb::referenceCount(refs[1]), row.callbackHeld);
        EXPECT_EQ(zrsfwmockorb::overReleases(), overReleases);
        adapter.fini();
    }
    fixture(row.variant);  // the library gives back what it holds
    for (CORBA::Object_ptr ref : references())
        EXPECT_EQ(zrsfwmockorb::referenceCount(ref), 0);
    EXPECT_EQ(zrsfwmockorb::overReleases(), overReleases) << "a reference was given back once too often";
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterReferenceTest, ::testing::ValuesIn(kReferenceRows), zrtest::RowName());

// With one argument or none neither name is read: the library name is empty,
// and the empty object name is still resolved.
TEST_F(AdapterImplTest, InitWithoutBothArgumentsReadsNeitherName)
{
    ZrTlCorvelSvcAdapterInst2 adapter;
    Args args{"ignored"};
    EXPECT_CALL(m_orb, getObject()).Times(1);
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq(""), _)).Times(1);
    EXPECT_EQ(adapter.init(args.argc(), args.argv()), 0x800);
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
        // The object name is resolved as ever.
        EXPECT_CALL(m_orb, resolveObjectByName(StrEq("CorvelObject"), _)).Times(1);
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
        adapter.fini();
        ::testing::Mock::VerifyAndClearExpectations(&m_orb);
    }
}

// Only CORBA exceptions are caught; anything else leaves init before the
// library sees a reference.
TEST_F(AdapterImplTest, NonCorbaExceptionFromResolutionPassesOut)
{
    ZrTlAdpFixtureState& state = fixture("full");
    EXPECT_CALL(m_orb, resolveObjectByName(_, _)).WillOnce(Throw(std::runtime_error("from the ORB manager")));
    EXPECT_CALL(m_orb, activateTransientObject(_, _)).Times(0);
    ZrTlCorvelSvcAdapterInst2 adapter;
    Args args{"CorvelObject", fixtureName("full")};
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    EXPECT_THROW(adapter.init(args.argc(), args.argv()), std::runtime_error);
    EXPECT_EQ(captured.text(), "") << "nothing printed";
    EXPECT_THAT(state.calls, ElementsAre("getAdapterObject"));
    EXPECT_EQ(adapter.fini(), 0x800);
    EXPECT_EQ(state.adapterObjectsAlive, 0);
}

struct FiniCase {
    const char* name;
    bool baseInitSucceeds;  // else the base init found no ORB manager, and its fini answers -1
    bool withAdapterObject;
    int result;
};

class AdapterFiniTest : public AdapterImplTest, public ::testing::WithParamInterface<FiniCase> {};

TEST_P(AdapterFiniTest, DeletesTheAdapterObjectAndReturnsTheBaseResult)
{
    const FiniCase& c = GetParam();
    ZrTlAdpFixtureState& state = fixture("full");
    state.supplyAdapterObject = c.withAdapterObject;
    if (!c.baseInitSucceeds)
        ON_CALL(m_orb, getObject()).WillByDefault(Return(-1));
    ZrTlCorvelSvcAdapterInst3 adapter;
    Args args{"CorvelObject", fixtureName("full")};
    adapter.init(args.argc(), args.argv());
    ASSERT_EQ(state.adapterObjectsAlive, c.withAdapterObject ? 1 : 0);

    // fini gives the ORB manager back, when the base holds it, and calls
    // nothing else of it.
    ::testing::Mock::VerifyAndClearExpectations(&m_orb);
    EXPECT_CALL(m_orb, releaseObject(false)).Times(c.baseInitSucceeds ? 1 : 0);
    EXPECT_CALL(m_orb, deactivateTransientObject(_)).Times(0);
    EXPECT_CALL(m_orb, deactivatePersistentObject(_)).Times(0);
    EXPECT_CALL(m_orb, unbindObject(_)).Times(0);
    EXPECT_EQ(adapter.fini(), c.result);
    EXPECT_EQ(adapter.adapterObject(), nullptr);
    EXPECT_EQ(state.adapterObjectsAlive, 0);
}

const FiniCase kFiniCases[] = {
    {"BaseZeroWithObject", true, true, 0x800},
    {"BaseZeroWithoutObject", true, false, 0x800},
    {"BaseMinusOne", false, true, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, AdapterFiniTest, ::testing::ValuesIn(kFiniCases),
                         zrtest::RowName());

struct TransientCase {
    const char* name;
    bool orbManager;
    long managerResult;
    long result;
    bool failureLine;
};

class AdapterTransientTest : public AdapterImplTest, public ::testing::WithParamInterface<TransientCase> {};

TEST_P(AdapterTransientTest, ActivationAndDeactivationPassTheManagerResultOn)
{
    const TransientCase& c = GetParam();
    if (!c.orbManager)
        ON_CALL(m_orb, getObject()).WillByDefault(Return(-1));
    ZrTlCorvelSvcAdapterInst4 adapter;
    Args args{"CorvelObject", fixtureName("nocallback")};
    adapter.init(args.argc(), args.argv());
    m_trace.clear();

    struct Servant : PortableServer::ServantBase {};
    Servant* servant = new Servant;
    CORBA::Object_ptr obj = nullptr;
    CORBA::Object_ptr written = nullptr;
    if (c.orbManager) {
        ::testing::InSequence order;
        EXPECT_CALL(m_orb, activateTransientObject(servant, _))
            .WillOnce(Invoke([&](TAO_ServantBase*, CORBA::Object*& o) {
                if (c.managerResult >= 0)
                    written = o = zrsfwmockorb::newReference();
                return c.managerResult;
            }));
        EXPECT_CALL(m_orb, deactivateTransientObject(Truly([&](CORBA::Object* o) { return o == written; })))
            .WillOnce(Return(c.managerResult));
    } else {
        EXPECT_CALL(m_orb, activateTransientObject(_, _)).Times(0);
        EXPECT_CALL(m_orb, deactivateTransientObject(_)).Times(0);
    }
    EXPECT_EQ(adapter.activateTransientObject(servant, obj), c.result);
    EXPECT_EQ(obj, written);
    EXPECT_EQ(adapter.deactivateTransientObject(obj), c.result);

    std::vector<ModuleTrace::Line> lines;
    if (c.failureLine) {
        lines.push_back({"getOrbManager()->activateTransientObject() failed", 0x20020002, ZRTL_SRC_SVCADAPTERIMPL});
        lines.push_back({"getOrbManager()->deactivateTransientObject() failed", 0x20020002, ZRTL_SRC_SVCADAPTERIMPL});
    }
    EXPECT_THAT(m_trace.lines(), ElementsAreArray(lines));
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
                         zrtest::RowName());

}  // namespace
