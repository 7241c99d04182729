// The client's pieces on their own: message framing over a real pipe, the server table and its
// files, server choice and project roots, the router's handlers, answer shaping and install
// output.
#include <unistd.h>

#include "core/files.h"
#include "lsp/diagnostics.h"
#include "lsp/file_url.h"
#include "lsp/install.h"
#include "lsp/queries.h"
#include "lsp/rpc_channel.h"
#include "lsp/server_choice.h"
#include "lsp/session.h"
#include "lsp/server_table.h"
#include "lsp_test_support.h"

namespace vek::test {
namespace {

using namespace vek::lsp;

// Checks the building blocks of the language client by calling them directly, with no server
// session. The framing tests push bytes through a Pipe and read them back with a FrameReader,
// which sees the end of input only after the write end is closed. Table and choice tests lay out
// files in a temporary workspace and ask what is picked from them. Router tests hand messages to
// the handlers with a fresh SessionShared and then look at the state left in it. The remaining
// tests compare shaped text with exact strings.
struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    // Two separate descriptors, so that a test can reset the write end alone. The reader still
    // gets the bytes already in the pipe and then end of file.
    UniqueFd read, write;
};

TEST(LspFraming, MessagesAreReadWholeWhateverTheWritesLookLike) {
    Pipe p;
    // The second frame has another header first and spells content-length in lower case, so
    // neither the order nor the case of headers may matter. Its length 7 is the byte count of
    // {"b":2}.
    std::string two = frame_message(R"({"a":1})") + "Content-Type: application/vscode-jsonrpc\r\ncontent-length: 7\r\n\r\n" + R"({"b":2})";
    std::thread writer([&] {
        // One byte per write splits headers and bodies at every possible place.
        for (char c : two) ASSERT_EQ(::write(p.write.get(), &c, 1), 1);
        p.write.reset();
    });
    // One reader serves both messages, because bytes it has read past the first frame would be
    // lost to a second reader.
    FrameReader reader(p.read.get());
    EXPECT_EQ(*reader.next(), R"({"a":1})");
    EXPECT_EQ(*reader.next(), R"({"b":2})");
    writer.join();
    // The writer has closed its end by now, so this call meets the end of input at a frame
    // boundary, which is reported as an error and not as an empty message.
    auto end = reader.next();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), "the language server closed its output");
}

TEST(LspFraming, BadOrOversizedFramesAreRefused) {
    // The limit of 67108864 bytes is 64 MiB, and the first case is refused from its header alone,
    // as no body follows. The last case promises 10 bytes and delivers 2, so it ends like a closed
    // output.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"Content-Length: 999999999999\r\n\r\n", "a message from the server is larger than 67108864 bytes"},
        {"Content-Length: 12x\r\n\r\n", "invalid Content-Length header: 12x"},
        {"X-Other: 1\r\n\r\n{}", "a message from the server has no Content-Length header"},
        {std::string(9000, 'a'), "the header of a message from the server is too long"},
        {"Content-Length: 10\r\n\r\n{}", "the language server closed its output"},
    };
    for (auto& c : cases) {
        Pipe p;
        // Everything is written before anyone reads. That works while the input fits into the
        // pipe's buffer, as 9000 bytes do on Linux; a far larger case would block here for good.
        ASSERT_TRUE(write_all(p.write.get(), c.bytes).ok());
        // Without this close, the cases that are cut short would leave next waiting for more
        // bytes.
        p.write.reset();
        FrameReader reader(p.read.get());
        auto r = reader.next();
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(LspServerTable, BuiltInsUserAndWorkspaceFilesCombineAsSpecified) {
    TempWorkspace ws;
    // The second argument is the list of approved fingerprints, empty here.
    auto table = lsp_server_table(ws.path(), {});
    for (const char* name : {"rust-analyzer", "typescript", "pyright", "gopls"}) {
        ASSERT_TRUE(table.contains(name)) << name;
        EXPECT_EQ(table[name].source, ServerSource::Builtin);
    }
    EXPECT_EQ(table["typescript"].config.args, std::vector<std::string>{"--stdio"});
    if (npm_servers_installed()) {
        // The TypeScript library under lsp-servers is handed to the server.
        ASSERT_TRUE(table["typescript"].config.initialization_options.has_value());
        EXPECT_TRUE((*table["typescript"].config.initialization_options)["tsserver"]["path"].get<std::string>().ends_with(
            "/lsp-servers/node_modules/typescript/lib"));
        EXPECT_TRUE(table["pyright"].config.command.ends_with("/lsp-servers/node_modules/.bin/pyright-langserver"));
    }
    // The user's file (from the test home) adds clangd.
    EXPECT_EQ(table["clangd"].source, ServerSource::UserConfig);

    // An approved workspace "typescript" replaces the built-in whole.
    ws.file(".vek-agent/lsp.json", R"({"typescript": {"command": "deno"}})");
    // The view also names what was left out: the workspace entry is listed as unapproved with its
    // fingerprint, while the table keeps the built-in.
    auto view = lsp_server_table_view(ws.path(), {});
    ASSERT_EQ(view.unapproved.size(), 1u);
    EXPECT_EQ(view.table["typescript"].source, ServerSource::Builtin);
    // Handing back the fingerprint from the view is what approves the entry.
    auto approved = lsp_server_table(ws.path(), {view.unapproved[0].fingerprint});
    EXPECT_EQ(approved["typescript"].config.command, "deno");
    // The file gave only a command, so the empty fields show that nothing of the built-in, such as
    // "--stdio", is merged in.
    EXPECT_TRUE(approved["typescript"].config.args.empty());
    EXPECT_TRUE(approved["typescript"].config.extensions.empty());
    EXPECT_FALSE(approved["typescript"].config.initialization_options.has_value());
}

TEST(LspServerTable, AFileWithAnyFaultIsSkippedWhole) {
    // One fault refuses the whole text: in the third case "a" is fine, but "b" lacks a command.
    // Repetition is judged by level, since a server name given twice is accepted and a field given
    // twice within one server is not. `extensions` and `extensionToLanguage` together are refused
    // as well.
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"a": {"command": "x", "args": ["1"], "env": {"K": "V"}, "extensionToLanguage": {".a": "a"}}})", true},
        {R"({"a": {"command": "x"}, "a": {"command": "y"}})", true},  // the later member is kept
        {R"({"a": {"command": "x"}, "b": {"args": []}})", false},
        {R"({"a": {"command": 1}})", false},
        {R"({"a": {"command": "x", "args": [1]}})", false},
        {R"({"a": {"command": "x", "env": {"K": 1}}})", false},
        {R"({"a": {"command": "x", "command": "y"}})", false},
        {R"({"a": {"command": "x", "extensions": {}, "extensionToLanguage": {}}})", false},
        {R"({"a": {"command": "x"}} trailing)", false},
        {R"([{"command": "x"}])", false},
        {"{\"a\": {\"command\": \"\xff\"}}", false},
    };
    for (auto& c : cases) {
        auto parsed = parse_lsp_json(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.text;
    }
    auto kept = parse_lsp_json(R"({"a": {"command": "x"}, "a": {"command": "y"}})");
    EXPECT_EQ((*kept)["a"].command, "y");
    // A null initializationOptions counts as absent, not as a value to be sent.
    auto with_null = parse_lsp_json(R"({"a": {"command": "x", "initializationOptions": null}})");
    EXPECT_FALSE((*with_null)["a"].initialization_options.has_value());
}

TEST(LspServerTable, FingerprintsTellEveryPartOfTheConfigurationApart) {
    // The fields are, in order, command, arguments, environment, extension to language, and
    // initialization options.
    LspServerConfig base{"srv", {"a", "b"}, {{"K", "V"}}, {{".x", "x"}}, std::nullopt};
    std::string fp = server_fingerprint("s", base);
    EXPECT_EQ(fp.size(), 64u);
    // Each variant changes one part of the base. {"a b"} and {"ab"} are there because joining the
    // arguments {"a", "b"} with or without a space would give the same text, so the boundaries
    // between arguments have to count.
    std::vector<std::pair<std::string, LspServerConfig>> variants = {
        {"t", base},
        {"s", LspServerConfig{"srv2", {"a", "b"}, {{"K", "V"}}, {{".x", "x"}}, std::nullopt}},
        {"s", LspServerConfig{"srv", {"a b"}, {{"K", "V"}}, {{".x", "x"}}, std::nullopt}},
        {"s", LspServerConfig{"srv", {"ab"}, {{"K", "V"}}, {{".x", "x"}}, std::nullopt}},
        {"s", LspServerConfig{"srv", {"a", "b"}, {{"K", "W"}}, {{".x", "x"}}, std::nullopt}},
        {"s", LspServerConfig{"srv", {"a", "b"}, {{"K", "V"}}, {{".y", "x"}}, std::nullopt}},
        {"s", LspServerConfig{"srv", {"a", "b"}, {{"K", "V"}}, {{".x", "x"}}, Json{{"o", 1}}}},
    };
    for (auto& [name, config] : variants) EXPECT_NE(server_fingerprint(name, config), fp) << name;
    // An approval is kept as a fingerprint, so equal content must give the same one each time.
    EXPECT_EQ(server_fingerprint("s", base), fp);
}

TEST(LspServerChoice, ExtensionKeysRootsAndMessages) {
    // The key is the last extension with its case kept. A leading dot as in .bashrc does not start
    // one, and neither does a dot in a folder name.
    struct Ext {
        const char* file;
        std::optional<std::string> key;
    } exts[] = {{"main.rs", ".rs"}, {"App.TSX", ".TSX"}, {"Makefile", std::nullopt}, {".bashrc", std::nullopt},
                {"archive.tar.gz", ".gz"}, {"/a.b/c", std::nullopt}};
    for (auto& e : exts) EXPECT_EQ(extension_key(e.file), e.key) << e.file;

    TempWorkspace ws;
    ws.file("pkg/go.mod", "");
    ws.file("pkg/a/package.json", "{}");
    std::string go = ws.file("pkg/a/b.go", "");
    std::string top = ws.file("top.txt", "");
    // The nearest marker file upwards wins, whatever its language: the .go file gets pkg/a because
    // of package.json, although go.mod lies in pkg.
    EXPECT_EQ(project_root_for(ws.path(), go), ws.path() + "/pkg/a");
    EXPECT_EQ(project_root_for(ws.path(), top), ws.path());
    // No file or folder of this path exists; with no marker on the way up, the root falls back to
    // the workspace.
    EXPECT_EQ(project_root_for(ws.path(), ws.path() + "/x/y/z.go"), ws.path());

    LspServerConfig ts{"x", {}, {}, {{".ts", "typescript"}}, std::nullopt};
    EXPECT_EQ(language_id_for(ts, "a.ts"), "typescript");
    // The lookup respects case, so ".TS" does not match ".ts" and falls back to "plaintext", as a
    // name without an extension does.
    EXPECT_EQ(language_id_for(ts, "a.TS"), "plaintext");
    EXPECT_EQ(language_id_for(ts, "Makefile"), "plaintext");

    // A file no server serves (App.TSX differs from ".tsx").
    EXPECT_FALSE(server_for_file(ws.path(), ws.file("App.TSX", ""), {}).has_value());
    std::string msg = no_server_message(ws.path(), {});
    // rfind with position 0 tests for a prefix. The names that follow are left open.
    EXPECT_EQ(msg.rfind("No server handles this file extension. Currently available: ", 0), 0u) << msg;
}

TEST(LspServerChoice, CommandAvailabilityLooksForRegularFiles) {
    TempWorkspace ws;
    // Given as a path, a file counts, while a folder or a missing entry does not. The bare names
    // below have to be found by a search instead.
    EXPECT_FALSE(command_available(ws.path() + "/nothing"));
    EXPECT_TRUE(command_available(ws.file("prog", "")));
    EXPECT_FALSE(command_available(ws.path()));
    EXPECT_TRUE(command_available("sh"));
    EXPECT_FALSE(command_available("no-such-program-here-xyz"));
}

TEST(LspRouter, RequestsOfTheServerGetTheirAnswers) {
    SessionShared shared;
    // In JSON-RPC, -32602 means invalid parameters and -32601 an unknown method. A progress token
    // may be a string or a number. For accepted rows the code and message are placeholders that
    // the loop does not compare.
    struct Case {
        const char* method;
        Json params;
        bool ok;
        int code;
        std::string message_start;
    } cases[] = {
        {"window/workDoneProgress/create", Json{{"token", "t"}}, true, 0, ""},
        {"window/workDoneProgress/create", Json{{"token", 3}}, true, 0, ""},
        {"window/workDoneProgress/create", Json::object(), false, -32602, "Failed to deserialize parameters: "},
        {"workspace/diagnostic/refresh", nullptr, true, 0, ""},
        {"workspace/configuration", Json{{"items", Json::array()}}, false, -32601, "unhandled"},
        {"client/registerCapability", Json::object(), false, -32601, "unhandled"},
    };
    for (auto& c : cases) {
        auto reply = handle_server_request(shared, c.method, c.params);
        EXPECT_EQ(reply.ok, c.ok) << c.method;
        if (!c.ok) {
            EXPECT_EQ(reply.code, c.code) << c.method;
            EXPECT_EQ(reply.message.rfind(c.message_start, 0), 0u) << reply.message;
        }
    }
    // The refresh request among the cases has to leave this flag set; exchange reads and clears it
    // in one step.
    EXPECT_TRUE(shared.refresh_requested.exchange(false));
}

TEST(LspRouter, ProgressTokensAndPublishedVersions) {
    SessionShared shared;
    auto progress = [&](Json token, const char* kind) {
        return handle_server_notification(shared, "$/progress", {{"token", token}, {"value", {{"kind", kind}}}});
    };
    // An end without a begin is tolerated but does not count as progress having started.
    EXPECT_TRUE(progress("never", "end").ok());
    EXPECT_FALSE(shared.progress.ever_started);
    EXPECT_TRUE(progress(1, "begin").ok());
    EXPECT_TRUE(progress_active(shared));
    // The token began as the number 1 and ends as the string "1"; both must name the same
    // progress, or it would stay active forever.
    EXPECT_TRUE(progress("1", "end").ok());
    EXPECT_FALSE(progress_active(shared));
    EXPECT_TRUE(shared.progress.ever_started);
    // Progress has been seen and none is active, so the wait can report success.
    EXPECT_TRUE(wait_until_settled(shared));
    EXPECT_FALSE(progress(1, "sideways").ok());  // ends the main loop

    std::string uri = "file:///w/a%20b.ts";
    // The default address has a plain space while uri has %20. Lookups by uri succeed only because
    // both are brought to one form.
    auto publish = [&](std::optional<int> version, Json list, std::string at = "file:///w/a b.ts") {
        Json params = {{"uri", at}, {"diagnostics", list}};
        // Without a version the member is left out altogether rather than sent as null.
        if (version) params["version"] = *version;
        return handle_server_notification(shared, "textDocument/publishDiagnostics", params);
    };
    Json five = Json::array({{{"message", "five"}}});
    // Set by hand to imitate a sent edit whose diagnostics are still awaited.
    shared.diagnostics.pending_since = Clock::now();
    EXPECT_TRUE(publish(5, five).ok());
    EXPECT_FALSE(shared.diagnostics.pending_since.has_value());
    shared.diagnostics.pending_since = Clock::now();
    EXPECT_TRUE(publish(3, Json::array()).ok());
    EXPECT_EQ(*stored_diagnostics(shared, uri), five);           // an older version does not replace
    EXPECT_FALSE(shared.diagnostics.pending_since.has_value());  // but it still clears the wait
    // A list without a version is taken to be for the last version sent. That is 7 here, which is
    // newer than the stored 5, so the empty list replaces it.
    shared.sent_versions[uri] = 7;
    EXPECT_TRUE(publish(std::nullopt, Json::array(), uri).ok());
    EXPECT_EQ(shared.diagnostics.entries[uri].version, 7);
    EXPECT_EQ(*stored_diagnostics(shared, uri), Json::array());
    // Nothing was ever sent for this address, so the version falls back to 0.
    EXPECT_TRUE(publish(std::nullopt, Json::array(), "file:///never/sent.ts").ok());
    EXPECT_EQ(shared.diagnostics.entries["file:///never/sent.ts"].version, 0);
}

TEST(LspShaping, DiagnosticsSymbolsHoversAndLocations) {
    Json list = Json::array();
    // Positions count from 0 and are printed from 1, so i = 0 becomes "1:3". Severities 1 to 4
    // have their own words, while 0 and 5 become "note". Messages are trimmed and cut to their
    // first line.
    for (int i = 0; i < 12; ++i)
        list.push_back({{"range", {{"start", {{"line", i}, {"character", 2}}}}}, {"severity", i % 6}, {"message", "  m" + std::to_string(i) + "  \nmore"}});
    std::string text = format_diagnostics(list);
    EXPECT_EQ(text.substr(0, text.find('\n')), "1:3 note: m0");
    EXPECT_NE(text.find("\n2:3 error: m1\n3:3 warning: m2\n4:3 info: m3\n5:3 hint: m4\n6:3 note: m5"), std::string::npos);
    // Ten of the twelve entries are printed and the rest only counted. The last one shown has i =
    // 9, and 9 % 6 = 3 gives "info".
    EXPECT_TRUE(text.ends_with("\n10:3 info: m9\n… 2 more not shown"));
    EXPECT_EQ(format_diagnostics(Json::array()), "");

    EXPECT_EQ(symbol_kind_word(12), "FUNCTION");
    EXPECT_EQ(symbol_kind_word(26), "TYPE_PARAMETER");
    // 26 is the last kind with a word; a higher number is printed as it is.
    EXPECT_EQ(symbol_kind_word(27), "SymbolKind(27)");

    EXPECT_EQ(hover_text(Json{{"contents", {{"kind", "markdown"}, {"value", "**x**"}}}}), "**x**");
    // An array may mix plain strings with language and value pairs; the texts are joined by
    // newlines.
    EXPECT_EQ(hover_text(Json{{"contents", Json::array({"a", {{"language", "c"}, {"value", "int x"}}})}}), "a\nint x");

    // A location outside the root keeps its absolute path; the next one lies inside and becomes
    // relative, with %20 decoded.
    EXPECT_EQ(location_line("/w", Json{{"uri", "file:///usr/lib/x.h"}, {"range", {{"start", {{"line", 9}, {"character", 4}}}}}}),
              "/usr/lib/x.h:10:5");
    EXPECT_EQ(location_line("/w", Json{{"uri", "file:///w/src/a%20b.c"}, {"range", {{"start", {{"line", 0}, {"character", 0}}}}}}),
              "src/a b.c:1:1");
    // "/wx" begins with the letters of "/w" but is a different folder, so the root must match
    // whole path parts.
    EXPECT_EQ(location_line("/w", Json{{"uri", "file:///wx/a.c"}, {"range", {{"start", {{"line", 0}, {"character", 0}}}}}}),
              "/wx/a.c:1:1");
}

TEST(LspFileUrls, PathsAndUrlsRoundTrip) {
    // An unescaped # would start a fragment and cut the path short, so it becomes %23.
    EXPECT_EQ(*file_url_from_path("/a b/c#d.ts"), "file:///a%20b/c%23d.ts");
    EXPECT_EQ(*directory_url_from_path("/"), "file:///");
    EXPECT_FALSE(file_url_from_path("rel/a.ts").has_value());
    EXPECT_EQ(*path_from_file_url("file:///a%20b/c%23d.ts"), "/a b/c#d.ts");
    // Escapes that are not needed are undone, so two spellings of one address compare equal.
    EXPECT_EQ(normalize_url_text("file:///a%3Ab"), "file:///a:b");
    EXPECT_FALSE(path_from_file_url("https://x/y").has_value());
}

TEST(LspInstall, RecipesNamesAndOutput) {
    // Recipe names respect case: "Pyright" is unknown, "pyright" below is not.
    EXPECT_FALSE(install_recipe_for("Pyright").has_value());
    auto unknown = lsp_install("Pyright");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "INVALID_ARGUMENT: no built-in install command for Pyright. Available: rust-analyzer, typescript, pyright, gopls");
    // Fills in the folder under HOME, so the test needs that variable to be set.
    auto args = substitute_lsp_home(install_recipe_for("pyright")->args);
    EXPECT_EQ(install_command_line("npm", *args), "npm install --prefix " + std::string(std::getenv("HOME")) + "/.vek-agent/lsp-servers pyright");

    // 4990 + 10 = 5000 characters, of which the last 4000 are kept; hence substr(1000). The digits
    // show that the end survives, not the start.
    std::string big(4990, 'x');
    big += "0123456789";
    std::string cut = install_output_text(big, "");
    EXPECT_EQ(cut, "… (earlier output omitted)\n" + big.substr(1000));
    EXPECT_EQ(install_output_text("out\n", "  \n"), "out");
    EXPECT_EQ(install_output_text("", "boom\n"), "boom");
    // Each "é" takes two bytes in UTF-8. Dropping one of 4001 characters removes two bytes, so the
    // limit counts characters and never cuts one in half.
    std::string wide;
    for (int i = 0; i < 4001; ++i) wide += "é";
    EXPECT_EQ(install_output_text(wide, ""), "… (earlier output omitted)\n" + wide.substr(2));
}

}  // namespace
}  // namespace vek::test
