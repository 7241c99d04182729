// The client against a scripted server (tests/lsp/fixtures/fake_lsp.py) that a workspace's
// lsp.json names: approval, document versions, diagnostics, symbols, start failures, crashes
// and restarts.
#include <signal.h>

#include <fstream>

#include "lsp/session.h"
#include "lsp_test_support.h"

namespace vek::test {
namespace {

// Runs the client's commands against a scripted Python server and reads that server's log to see
// what it was sent. A test calls configure first, which writes the workspace's lsp.json and
// returns the fingerprint that the listing shows for it; approved then adds this to the arguments
// of each command. Results are checked in the answers, in the statuses recorded by the host, in
// the logged messages and in the session registry. The environment is registered before main, so
// it is set up ahead of the first test, and GoogleTest owns and deletes it.
static auto* const kHome = ::testing::AddGlobalTestEnvironment(new LspHomeEnvironment);

// Sessions and statuses are looked up by workspace path, and each test has its own workspace, so
// tests do not see each other's servers.
class FakeServer : public LspSurface {
protected:
    // A workspace whose lsp.json names the fake server in the given mode for ".fk" files.
    std::string configure(const std::string& mode) {
        // The server learns this path through its environment. As long as the file does not exist,
        // no server has run, and several tests rely on that.
        log_ = ws_.path() + "/server.log";
        Json config = {{"fake",
                        {{"command", "/usr/bin/python3"},
                         {"args", {fake_server(), mode}},
                         {"env", {{"FAKE_LSP_LOG", log_}}},
                         {"extensions", {{".fk", "fake"}}}}}};
        ws_.file(".vek-agent/lsp.json", config.dump());
        // The fingerprint is taken from the listing, as a user of the commands would get it, and
        // not computed here.
        Json rows = ok("lsp_servers", {{"workspace", ws_.path()}});
        for (const auto& r : rows)
            if (r["name"] == "fake") return r["fingerprint"].get<std::string>();
        // ASSERT macros return nothing and cannot be used in a function with a result, so the
        // failure is recorded and an empty text returned.
        ADD_FAILURE() << "the fake server is not listed: " << rows.dump();
        return "";
    }
    // Works on a copy, so the same arguments can also be sent without approval.
    Json approved(const Json& args, const std::string& fingerprint) {
        Json a = args;
        a["approvedServers"] = Json::array({fingerprint});
        return a;
    }
    // Returns the logged messages with this method in the order they were logged. The log outlives
    // a single server process, so counts include those from restarts.
    std::vector<Json> received(const std::string& method) {
        std::vector<Json> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            // With exceptions turned off, a line that is not valid JSON gives a discarded value,
            // which is_object then filters out.
            Json m = Json::parse(line, nullptr, false);
            if (m.is_object() && m.value("method", "") == method) out.push_back(m);
        }
        return out;
    }
    lsp::SessionHandle session_of(const std::string& name) {
        auto snapshot = lsp::registry_snapshot();
        auto it = snapshot.sessions.find(lsp::session_key(name, ws_.path()));
        // nullptr means that the registry holds no session for this server and workspace.
        return it == snapshot.sessions.end() ? nullptr : it->second;
    }
    TempWorkspace ws_;
    std::string log_;
};

TEST_F(FakeServer, AWorkspaceServerStartsOnlyAfterItsExactContentWasApproved) {
    std::string fingerprint = configure("normal");
    ws_.file("a.fk", "text\n");
    Json query = {{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}};

    // Not approved: the server is neither chosen nor started, and the listing says why.
    std::string refused = err("lsp_query", query);
    EXPECT_EQ(refused.find("No server handles this file extension"), 0u) << refused;
    // The same missing approval is an error for a query but only a skip for diagnostics.
    Json diag = ok("lsp_diagnostics", {{"workspace", ws_.path()}, {"filePath", "a.fk"}});
    EXPECT_EQ(diag["skipped"], true);
    // No log and no status together show that no start was even tried.
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_TRUE(recording_host()->statuses_for(ws_.path()).empty());
    Json rows = ok("lsp_servers", {{"workspace", ws_.path()}});
    auto fake = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["name"] == "fake"; });
    ASSERT_NE(fake, rows.end());
    EXPECT_EQ((*fake)["approval"], "required");
    EXPECT_EQ((*fake)["source"], "config");

    // An approval of other content does not count.
    Json other = query;
    other["approvedServers"] = Json::array({std::string(64, '0')});
    EXPECT_FALSE(call("lsp_query", other).body().find("No server handles") == std::string::npos);
    EXPECT_FALSE(fs::exists(log_));

    // Approved: it starts and answers.
    Json answer = ok("lsp_query", approved(query, fingerprint));
    EXPECT_EQ(answer["server"], "fake");
    EXPECT_TRUE(fs::exists(log_));

    // Changed content needs a new approval.
    ws_.file(".vek-agent/lsp.json", Json{{"fake", {{"command", "/usr/bin/python3"}, {"args", {fake_server(), "silent"}},
                                                    {"extensions", {{".fk", "fake"}}}}}}.dump());
    // The name and extension are unchanged and only the configuration differs, yet the old
    // fingerprint no longer opens the way, even though a server was started with it just above.
    EXPECT_NE(call("lsp_query", approved(query, fingerprint)).body().find("No server handles"), std::string::npos);
}

TEST_F(FakeServer, AWorkspaceServerNamedLikeABuiltInReplacesItOnlyOnceApproved) {
    ws_.file(".vek-agent/lsp.json", Json{{"pyright", {{"command", "/usr/bin/python3"}, {"args", {fake_server()}},
                                                       {"extensions", {{".py", "python"}}}}}}.dump());
    Json rows = ok("lsp_servers", {{"workspace", ws_.path()}});
    std::vector<Json> pyright;
    for (const auto& r : rows)
        if (r["name"] == "pyright") pyright.push_back(r);
    // Before approval both rows are listed: first the built-in, which stays in force, then the
    // entry that waits for approval.
    ASSERT_EQ(pyright.size(), 2u) << rows.dump();
    EXPECT_EQ(pyright[0]["source"], "builtin");
    EXPECT_EQ(pyright[1]["approval"], "required");
    EXPECT_EQ(pyright[1]["overridesBuiltin"], true);

    // Sending back the fingerprint of the waiting row leaves one row, now from the workspace file,
    // which still says that it overrides a built-in.
    Json after = ok("lsp_servers", {{"workspace", ws_.path()}, {"approvedServers", {pyright[1]["fingerprint"]}}});
    std::vector<Json> now;
    for (const auto& r : after)
        if (r["name"] == "pyright") now.push_back(r);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["source"], "config");
    EXPECT_EQ(now[0]["approval"], "approved");
    EXPECT_EQ(now[0]["overridesBuiltin"], true);
}

TEST_F(FakeServer, EditsAreSentAsNewVersionsAndDiagnosticsFollowTheSentVersion) {
    std::string fp = configure("normal");
    std::string file = ws_.file("src/a.fk", "one\n");
    Json args = approved({{"workspace", ws_.path()}, {"filePath", "src/a.fk"}}, fp);

    // The first call starts the server and opens the document as version 1.
    Json first = ok("lsp_diagnostics", args);
    EXPECT_EQ(first, Json::parse(R"({"skipped":false,"timedOut":false,"stale":false,"server":"fake","count":1,
                                      "text":"1:5 error: version 1 problem","paused":false})"));
    // The file changes on disk only. The next call has to notice this by itself and send the new
    // text as version 2.
    write_file(file, "two\n");
    Json second = ok("lsp_diagnostics", args);
    EXPECT_EQ(second["text"], "1:5 error: version 2 problem");
    EXPECT_EQ(second["stale"], false);

    auto opens = received("textDocument/didOpen");
    auto changes = received("textDocument/didChange");
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(opens[0]["params"]["textDocument"]["version"], 1);
    EXPECT_EQ(opens[0]["params"]["textDocument"]["text"], "one\n");
    EXPECT_EQ(opens[0]["params"]["textDocument"]["languageId"], "fake");
    EXPECT_EQ(changes[0]["params"]["textDocument"]["version"], 2);
    // The change carries the full text without a range, so it replaces the whole document.
    EXPECT_EQ(changes[0]["params"]["contentChanges"], Json::parse(R"([{"text":"two\n"}])"));
    // One save for each of the two texts sent.
    EXPECT_EQ(received("textDocument/didSave").size(), 2u);

    // The initialize request as sent.
    auto init = received("initialize");
    ASSERT_EQ(init.size(), 1u);
    const Json& p = init[0]["params"];
    EXPECT_TRUE(p["processId"].is_null());
    // The root address ends in a slash, as it names a folder.
    EXPECT_EQ(p["rootUri"], "file://" + ws_.path() + "/");
    EXPECT_EQ(p["workspaceFolders"][0]["name"], fs::path(ws_.path()).filename().string());
    // The configuration has no options, so the member is left out instead of being sent as null.
    EXPECT_FALSE(p.contains("initializationOptions"));
    EXPECT_EQ(p["capabilities"]["textDocument"]["hover"]["contentFormat"], Json::array({"plaintext"}));
    EXPECT_TRUE(p["capabilities"]["textDocument"].contains("publishDiagnostics"));
    EXPECT_EQ(p["capabilities"]["window"]["workDoneProgress"], true);
}

TEST_F(FakeServer, ALaterPublicationOfTheSameVersionReplacesAnEarlyEmptyOne) {
    std::string fp = configure("two-step");
    ws_.file("a.fk", "x\n");
    // The server first publishes an empty list and then one with a finding for the same version.
    // Answering at the first list would give a count of 0.
    Json d = ok("lsp_diagnostics", approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}}, fp));
    EXPECT_EQ(d["text"], "3:1 warning: found by the slower check") << d.dump();
    EXPECT_EQ(d["count"], 1);
    EXPECT_EQ(d["stale"], false);
}

TEST_F(FakeServer, AnUnversionedListThatMayPredateTheEditIsGivenAsStale) {
    // In this mode the server publishes without a version, first a quick list and later a slower
    // one.
    std::string fp = configure("slow-pass");
    std::string file = ws_.file("a.fk", "one\n");
    Json args = approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}}, fp);
    Json first = ok("lsp_diagnostics", args);
    ASSERT_EQ(first["text"], "1:1 warning: quick check of version 1") << first.dump();
    EXPECT_EQ(first["stale"], false);

    // The first text's slow pass comes after the edit, with nothing that tells it from a pass
    // over the new text.
    write_file(file, "two\n");
    Json second = ok("lsp_diagnostics", args);
    EXPECT_EQ(second["text"], "1:1 warning: slow check of version 1") << second.dump();
    // The text is still about version 1, so it is handed over but marked stale. timedOut stays
    // false because a list did arrive in time.
    EXPECT_EQ(second["stale"], true);
    EXPECT_EQ(second["timedOut"], false);
    EXPECT_EQ(second["count"], 1);
}

TEST_F(FakeServer, AnUnreadableFrameCountsAsACrashAndTheServerIsStartedAgain) {
    std::string fp = configure("bad-frame");
    ws_.file("a.fk", "x\n");
    Json symbols = approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}}, fp);
    // The first query is answered normally, which shows that the session worked before the bad
    // frame.
    ASSERT_EQ(ok("lsp_query", symbols)["count"], 3);
    Json hover = symbols;
    // The hover request brings on the bad frame. Its own answer is thrown away, since the test
    // looks only at what becomes of the session.
    hover["operation"] = "hover";
    hover["line"] = 1;
    hover["character"] = 1;
    (void)call("lsp_query", hover);

    // The process still runs, but the session is reported crashed, with why.
    EXPECT_TRUE(recording_host()->wait_for_status(ws_.path(), "crashed", 1, std::chrono::seconds(5)));
    Json rows = ok("lsp_servers", approved({{"workspace", ws_.path()}}, fp));
    auto fake = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["name"] == "fake"; });
    ASSERT_NE(fake, rows.end());
    EXPECT_EQ((*fake)["status"], "crashed");
    ASSERT_TRUE((*fake)["lastError"].is_string()) << fake->dump();
    // The framing error, with the header value that could not be read, must reach the listing.
    EXPECT_NE((*fake)["lastError"].get<std::string>().find("invalid Content-Length header: twelve"), std::string::npos)
        << (*fake)["lastError"];

    // The next request starts the server again, as after an exit.
    Json again = ok("lsp_query", symbols);
    EXPECT_EQ(again["count"], 3);
    auto s = session_of("fake");
    ASSERT_NE(s, nullptr);
    // The counter must survive into the new session, or the limit on restarts could never be
    // reached.
    EXPECT_EQ(s->restarts, 1u);
    auto statuses = recording_host()->statuses_for(ws_.path());
    // One "running" for the first start and one for the restart.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "running"), 2);
}

TEST_F(FakeServer, DocumentSymbolsAreWrittenAsAnIndentedTree) {
    std::string fp = configure("normal");
    ws_.file("a.fk", "x\n");
    Json answer = ok("lsp_query", approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}}, fp));
    // Each level is indented by two spaces, and positions are printed from 1.
    EXPECT_EQ(answer["text"], "CLASS Outer (1:1)\n  METHOD inner (2:3)\n    VARIABLE deep (3:5)");
    // Nested symbols count too: one root with two descendants gives 3.
    EXPECT_EQ(answer["count"], 3);
}

TEST_F(FakeServer, QueryArgumentFaultsAreReportedWithTheirKinds) {
    std::string fp = configure("normal");
    ws_.file("a.fk", "x\n");
    // The cases also fix the order of the checks. missing.fk and sub/../a.fk come without a
    // position, yet the path is what gets reported, so paths are checked before line and
    // character. A query of blanks counts as missing.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {{{"filePath", "a.fk"}, {"operation", "hover"}, {"line", 1}}, "INVALID_ARGUMENT: hover requires line and character (both 1-based)"},
        {{{"filePath", "a.fk"}, {"operation", "diagnostics"}},
         "INVALID_ARGUMENT: unsupported operation: diagnostics. Available: hover / goToDefinition / findReferences / documentSymbol / workspaceSymbol"},
        {{{"filePath", "missing.fk"}, {"operation", "hover"}}, "NOT_FOUND: file does not exist: missing.fk"},
        {{{"filePath", "sub/../a.fk"}, {"operation", "hover"}}, "INVALID_ARGUMENT: path must not contain '..'"},
        {{{"filePath", "."}, {"operation", "workspaceSymbol"}, {"query", "   "}},
         "INVALID_ARGUMENT: workspaceSymbol requires query (search symbols by name), not path"},
        {{{"filePath", "nope"}, {"operation", "workspaceSymbol"}, {"query", "x"}},
         "NOT_FOUND: directory does not exist: nope. The path of workspaceSymbol narrows the search to one project; omit it when unsure and the whole workspace is searched."},
    };
    for (auto& c : cases) {
        Json args = c.args;
        args["workspace"] = ws_.path();
        // Approval is included, so an error must come from the arguments and not from a server
        // that may not be used.
        EXPECT_EQ(err("lsp_query", approved(args, fp)), c.error) << args.dump();
    }
}

TEST_F(FakeServer, FilesOutsideTheWorkspaceAreNotSentToAServer) {
    std::string fp = configure("normal");
    TempWorkspace elsewhere;
    std::string outside = elsewhere.file("b.fk", "x\n");
    ::symlink(outside.c_str(), (ws_.path() + "/link.fk").c_str());
    // Covers an absolute path outside the workspace and a relative one that only looks as if it
    // were inside.
    for (const std::string& path : {outside, std::string("link.fk")}) {
        Json q = approved({{"workspace", ws_.path()}, {"filePath", path}, {"operation", "documentSymbol"}}, fp);
        EXPECT_EQ(err("lsp_query", q).rfind("OUTSIDE_WORKSPACE: ", 0), 0u) << path;
        Json d = ok("lsp_diagnostics", approved({{"workspace", ws_.path()}, {"filePath", path}}, fp));
        EXPECT_EQ(d["skipped"], true) << path;
    }
    // Neither path started the server, although it was approved for this extension.
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(FakeServer, AServerThatNeverAnswersInitializeTimesOut) {
    std::string fp = configure("silent");
    ws_.file("a.fk", "x\n");
    // This call waits out the full 15 seconds, so the test is slow by design.
    std::string e = err("lsp_query", approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}}, fp));
    EXPECT_EQ(e, "TIMEOUT: fake did not finish initializing within 15 seconds (the server produced no diagnostic output)");
    // The exact list shows that "running" was never reported.
    EXPECT_EQ(recording_host()->statuses_for(ws_.path()), (std::vector<std::string>{"starting", "failed"}));
    Json rows = ok("lsp_servers", approved({{"workspace", ws_.path()}}, fp));
    for (const auto& r : rows)
        if (r["name"] == "fake") {
            EXPECT_EQ(r["lastError"], e);
            // A failed start leaves the server idle, not crashed, while lastError keeps the
            // reason.
            EXPECT_EQ(r["status"], "idle");
        }
    // No session stays in the registry after a failed start.
    EXPECT_EQ(session_of("fake"), nullptr);
}

TEST_F(FakeServer, AServerThatDiesDuringInitializeShowsItsLastTwentyLines) {
    std::string fp = configure("init-fails");
    ws_.file("a.fk", "x\n");
    std::string e = err("lsp_query", approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}}, fp));
    // Only the beginning and the end of the error are fixed; the reason in between is left open.
    EXPECT_EQ(e.rfind("UNAVAILABLE: fake failed to initialize: ", 0), 0u) << e;
    std::string expected_tail = "\nServer output:\n";
    for (int i = 6; i <= 25; ++i) expected_tail += "stderr line " + std::to_string(i) + (i < 25 ? "\n" : "");
    EXPECT_EQ(e.substr(e.size() - expected_tail.size()), expected_tail);
}

TEST_F(FakeServer, ACrashedServerIsReportedAndRestartedThreeTimesAtMost) {
    std::string fp = configure("normal");
    ws_.file("a.fk", "x\n");
    Json q = approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}, {"operation", "documentSymbol"}}, fp);
    ok("lsp_query", q);
    // The session is looked up anew on each call, because a restart creates another one with
    // another process. An ASSERT in here leaves only the lambda, not the test.
    auto kill_server = [&] {
        auto s = session_of("fake");
        ASSERT_NE(s, nullptr);
        ::kill(s->child->pid(), SIGKILL);
        // Polls for up to 100 times 20 ms, about two seconds, so that the next query does not meet
        // a process that is still dying.
        for (int i = 0; i < 100 && !s->child->has_exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    kill_server();
    // The watch notices the death by itself.
    EXPECT_TRUE(recording_host()->wait_for_status(ws_.path(), "crashed", 1, std::chrono::seconds(5)));
    Json rows = ok("lsp_servers", approved({{"workspace", ws_.path()}}, fp));
    for (const auto& r : rows)
        if (r["name"] == "fake") EXPECT_EQ(r["status"], "crashed");

    // Each query finds a dead server and starts it again. The kill at the end also ends the third
    // restart, so the query after the loop would need a fourth.
    for (std::uint32_t restart = 1; restart <= 3; ++restart) {
        ok("lsp_query", q);
        auto s = session_of("fake");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->restarts, restart);
        // The open document was carried over into the new session.
        EXPECT_EQ(s->doc_versions.size(), 1u);
        kill_server();
    }
    std::string e = err("lsp_query", q);
    EXPECT_EQ(e, "UNAVAILABLE: fake has crashed and been restarted 3 times; not retrying. Switch to another server or check its configuration.");
    auto statuses = recording_host()->statuses_for(ws_.path());
    ASSERT_GE(statuses.size(), 2u);
    // The last crash is still reported as such, and the refusal adds "exhausted" after it.
    EXPECT_EQ(statuses[statuses.size() - 2], "crashed");
    EXPECT_EQ(statuses.back(), "exhausted");
    // One first start plus three restarts.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "running"), 4);
    // Each restart re-opened the document before answering: four didOpen in all, each version 1.
    auto opens = received("textDocument/didOpen");
    EXPECT_GE(opens.size(), 4u);
    for (const auto& o : opens) EXPECT_EQ(o["params"]["textDocument"]["version"], 1);
}

TEST_F(FakeServer, AServerThatPublishesNothingTimesOutAndPausesTheKey) {
    std::string fp = configure("no-publish");
    ws_.file("a.fk", "x\n");
    Json args = approved({{"workspace", ws_.path()}, {"filePath", "a.fk"}}, fp);
    // Waits in vain for a list. The count of 0 means that nothing is known, and timedOut is what
    // tells this from a file without findings.
    Json first = ok("lsp_diagnostics", args);
    EXPECT_EQ(first["timedOut"], true);
    EXPECT_EQ(first["count"], 0);
    Json second = ok("lsp_diagnostics", args);
    // After the timeout the next call does not wait again: timedOut is false, and paused is what
    // explains the empty text.
    EXPECT_EQ(second, Json::parse(R"({"skipped":false,"timedOut":false,"stale":false,"server":"fake","count":0,"text":"","paused":true})"));
}

}  // namespace
}  // namespace vek::test
