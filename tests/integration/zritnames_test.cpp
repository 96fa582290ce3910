// The client shell's "names": the bindings of a naming context, each with
// whether its object is alive, against one live and one killed host.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <omniORB4/Naming.hh>
#include <zrtestnaming.h>

#include <csignal>
#include <map>

namespace {

using namespace zrtest;

// Sends "names ARGS" and collects the answer: binding lines by bound name
// ("<state> <endpoint>"), the closing line apart.
struct NamesAnswer {
    std::map<std::string, std::string> bindings;
    std::string last;  // "names <count>" or "names error ..."
};

NamesAnswer askNames(ClientShell& shell, const std::string& args)
{
    NamesAnswer out;
    EXPECT_TRUE(shell.process().writeLine("names" + args));
    std::string line;
    while (shell.process().readLine(line, kStartMs)) {
        if (line.rfind("name ", 0) != 0) {
            out.last = line;
            break;
        }
        const std::string rest = line.substr(5);
        const size_t blank = rest.find(' ');
        out.bindings[rest.substr(0, blank)] = blank == std::string::npos ? "" : rest.substr(blank + 1);
    }
    return out;
}

TEST(NamesTest, ListsBindingsAliveDeadOrUnreachableAndSubContexts)
{
    zrtest::NamingServiceProcess names;
    const int livePort = zrtest::freeLoopbackPort(), killedPort = zrtest::freeLoopbackPort();
    auto live = startHost(hostCommand(names.initRef(), livePort, {"-lib", "corvelsample", "-class", "Live"}));
    auto killed = startHost(hostCommand(names.initRef(), killedPort, {"-lib", "corvelsample", "-class", "Killed"}));
    ASSERT_FALSE(HasFailure());
    killed->signal(SIGKILL);  // leaves its binding behind
    ASSERT_TRUE(killed->waitExit(kExitMs));

    // A context "panel" holding the live object once more, bound by hand.
    const std::string root = "corbaloc::127.0.0.1:" + std::to_string(names.port()) + "/NameService";
    CORBA::Object_var rootObj = orb()->string_to_object(root.c_str());
    CosNaming::NamingContext_var rootCtx = CosNaming::NamingContext::_narrow(rootObj);
    CosNaming::Name panel;
    panel.length(1);
    panel[0].id = CORBA::string_dup("panel");
    CosNaming::NamingContext_var panelCtx = rootCtx->bind_new_context(panel);
    CORBA::Object_var liveObj = resolveName(names.port(), "Live");
    CosNaming::Name left;
    left.length(1);
    left[0].id = CORBA::string_dup("left");
    left[0].kind = CORBA::string_dup("svc");
    panelCtx->bind(left, liveObj);
    // And an object whose server accepts connections but never answers.
    SilentListener silent;
    const std::string hungAt = "giop:tcp:127.0.0.1:" + std::to_string(silent.port());
    CORBA::Object_var hungObj =
        orb()->string_to_object(("corbaloc::127.0.0.1:" + std::to_string(silent.port()) + "/Hung").c_str());
    CosNaming::Name hung;
    hung.length(1);
    hung[0].id = CORBA::string_dup("Hung");
    rootCtx->bind(hung, hungObj);

    ClientShell shell(names.initRef());
    const std::string liveAt = "giop:tcp:127.0.0.1:" + std::to_string(livePort);
    const std::string killedAt = "giop:tcp:127.0.0.1:" + std::to_string(killedPort);
    NamesAnswer all = askNames(shell, "");
    EXPECT_EQ("names 4", all.last);
    EXPECT_EQ("unreachable " + hungAt, all.bindings["Hung"]);
    EXPECT_EQ("alive " + liveAt, all.bindings["Live"]);
    EXPECT_EQ("dead " + killedAt, all.bindings["Killed"]);
    EXPECT_EQ(0u, all.bindings["panel"].rfind("alive giop:tcp:127.0.0.1:", 0)) << all.bindings["panel"];

    NamesAnswer inPanel = askNames(shell, " panel");
    EXPECT_EQ("names 1", inPanel.last);
    EXPECT_EQ("alive " + liveAt, inPanel.bindings["left.svc"]);

    struct Row {
        const char* args;
        const char* answer;
    };
    const Row errors[] = {
        {" nowhere", "names error nowhere is not bound"},
        {" Live", "names error Live is no naming context"},
        {" a b", "error usage: names [--prune] [CONTEXT]"},
        {" --prune a b", "error usage: names [--prune] [CONTEXT]"},
    };
    for (const Row& r : errors) {
        NamesAnswer a = askNames(shell, r.args);
        EXPECT_TRUE(a.bindings.empty()) << r.args;
        EXPECT_EQ(r.answer, a.last) << r.args;
    }

    // --prune unbinds the killed host's name only: the live, the hung
    // (unreachable) and the context's bindings stay; a second time finds
    // nothing to prune.
    EXPECT_TRUE(shell.process().writeLine("names --prune"));
    std::string line;
    ASSERT_TRUE(shell.process().readLine(line, kStartMs));
    EXPECT_EQ("pruned Killed " + killedAt, line);
    ASSERT_TRUE(shell.process().readLine(line, kStartMs));
    EXPECT_EQ("names pruned 1", line);
    NamesAnswer after = askNames(shell, "");
    EXPECT_EQ("names 3", after.last);
    EXPECT_EQ(0u, after.bindings.count("Killed"));
    EXPECT_EQ("unreachable " + hungAt, after.bindings["Hung"]);
    EXPECT_EQ("names pruned 0", askNames(shell, " --prune").last);
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    live->signal(SIGTERM);
    ASSERT_TRUE(live->waitExit(kExitMs));
}

}  // namespace
