// The client against real language servers: clangd for C (configured in the test home's
// lsp.json), and pyright and typescript-language-server installed from tests/fixtures/lsp
// into the test home's lsp-servers folder, as the install command would put them.
#include "lsp_test_support.h"

namespace vek::test {
namespace {

// Runs one scenario per language against a real server: diagnose a broken file, query it, mend it,
// break it again. Each table row carries the source, the 1-based positions to ask about and the
// exact text expected back. The fixture gives each test a fresh workspace with project files for
// Python and TypeScript, and query turns a row's position into a command call. The order matters,
// since the queries need the first source on disk and the final check counts the server starts
// over the whole run. A separate test searches symbols across a workspace holding two languages.
struct Language {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* server;
    const char* file;
    const char* source;
    const char* diagnostics;  // the text for the type error
    Json hover;               // line, character
    const char* hover_contains;
    Json definition;
    const char* definition_text;
    // Points at the declaration, and the expected list holds that declaration as well as the call,
    // hence the count of 2.
    Json references;
    const char* references_text;
    const char* symbols_text;
    const char* fixed_source;  // the error mended
    // Appended straight to the workspace path, so it is either empty or starts with a slash.
    const char* root;          // the project root, relative to the workspace
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Language's namespace;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

const Language kLanguages[] = {
    {"C", "clangd", "src/a.c",
     "struct S { int a; };\nint f(void) { struct S s; return s.b; }\nint g(void) { return f(); }\n",
     "2:36 error: No member named 'b' in 'struct S'", {3, 22}, "int f()", {3, 22}, "src/a.c:2:5", {2, 5},
     "src/a.c:2:5\nsrc/a.c:3:22", "CLASS S (1:1)\nFIELD a (1:12)\nFUNCTION f (2:1)\nFUNCTION g (3:1)",
     "struct S { int a; };\nint f(void) { struct S s; return s.a; }\nint g(void) { return f(); }\n", ""},
    {"Python", "pyright", "pkg/a.py", "def f(x: int) -> int:\n    return x\n\ny: int = \"hello\"\nz = f(1)\n",
     "4:10 error: Type \"Literal['hello']\" is not assignable to declared type \"int\"", {5, 5}, "def f(x: int) -> int",
     {5, 5}, "pkg/a.py:1:5", {1, 5}, "pkg/a.py:1:5\npkg/a.py:5:5", "FUNCTION f (1:1)\nVARIABLE x (1:7)\nVARIABLE y (4:1)\nVARIABLE z (5:1)",
     "def f(x: int) -> int:\n    return x\n\ny: int = 1\nz = f(1)\n", "/pkg"},
    {"TypeScript", "typescript", "web/a.ts",
     "function f(x: number): number {\n  return x;\n}\nconst y: number = \"hello\";\nconst z = f(1);\n",
     "4:7 error: Type 'string' is not assignable to type 'number'.", {5, 11}, "function f(x: number): number", {5, 11},
     "web/a.ts:1:10", {1, 10}, "web/a.ts:1:10\nweb/a.ts:5:11", "FUNCTION f (1:1)\nCONSTANT y (4:7)\nCONSTANT z (5:7)",
     "function f(x: number): number {\n  return x;\n}\nconst y: number = 1;\nconst z = f(1);\n", "/web"},
};

class RealServers : public LspSurface, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        // The skip leaves SetUp and keeps the test body from running, for the C row too, though
        // clangd does not come from npm.
        if (!npm_servers_installed()) GTEST_SKIP() << "run scripts/install-deps to install tests/fixtures/lsp";
        // These two files make web and pkg project roots of their own, below the workspace. C has
        // no such file, so its expected root is the workspace itself.
        ws_.file("web/tsconfig.json", R"({"compilerOptions": {"strict": true}})");
        ws_.file("pkg/pyproject.toml", "");
    }
    Json query(const Language& l, const char* op, const Json& position) {
        Json args = {{"workspace", ws_.path()}, {"filePath", l.file}, {"operation", op}};
        // documentSymbol passes null and is sent without line and character.
        if (position.is_array()) {
            args["line"] = position[0];
            args["character"] = position[1];
        }
        return ok("lsp_query", args);
    }
    TempWorkspace ws_;
};

TEST_P(RealServers, DiagnosticsQueriesAndAnEditFollowedByNewDiagnostics) {
    const Language& l = GetParam();
    std::string file = ws_.file(l.file, l.source);
    Json args = {{"workspace", ws_.path()}, {"filePath", l.file}};

    Json first = ok("lsp_diagnostics", args);
    EXPECT_EQ(first["server"], l.server);
    EXPECT_EQ(first["text"], l.diagnostics) << first.dump();
    EXPECT_EQ(first["count"], 1);
    EXPECT_EQ(first["stale"], false);
    EXPECT_EQ(first["timedOut"], false);

    Json hover = query(l, "hover", l.hover);
    EXPECT_EQ(hover["count"], 1);
    EXPECT_NE(hover["text"].get<std::string>().find(l.hover_contains), std::string::npos) << hover.dump();
    EXPECT_EQ(query(l, "goToDefinition", l.definition)["text"], l.definition_text);
    Json refs = query(l, "findReferences", l.references);
    EXPECT_EQ(refs["text"], l.references_text);
    EXPECT_EQ(refs["count"], 2);
    EXPECT_EQ(query(l, "documentSymbol", nullptr)["text"], l.symbols_text);

    // The edit mends the error: the answer is for the new version, not the old list.
    write_file(file, l.fixed_source);
    // Nothing announces the edit; the file only changed on disk, so this call has to pick up the
    // new text by itself.
    Json after = ok("lsp_diagnostics", args);
    EXPECT_EQ(after["count"], 0) << after.dump();
    EXPECT_EQ(after["text"], "");
    EXPECT_EQ(after["stale"], false);
    EXPECT_EQ(after["timedOut"], false);

    // And breaking it again brings the error back.
    write_file(file, l.source);
    EXPECT_EQ(ok("lsp_diagnostics", args)["text"], l.diagnostics);

    // One "starting" and one "running" show that a single server served every call above. The
    // workspace is new for each test, so events of earlier tests do not match this path.
    auto statuses = recording_host()->statuses_for(ws_.path() + l.root);
    EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "running"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, RealServers, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LspSurface, WorkspaceSymbolsSearchEveryAvailableServer) {
    if (!npm_servers_installed()) GTEST_SKIP();
    TempWorkspace ws;
    ws.file("a.py", "def unique_python_name():\n    pass\n");
    ws.file("b.ts", "export function uniqueTsName() {}\n");
    // Opening each file once lets the servers know them.
    ok("lsp_diagnostics", {{"workspace", ws.path()}, {"filePath", "a.py"}});
    ok("lsp_diagnostics", {{"workspace", ws.path()}, {"filePath", "b.ts"}});
    // The path is the workspace folder, so no file extension points to a server. The query matches
    // only the Python name, which leaves one line from pyright.
    Json py = ok("lsp_query", {{"workspace", ws.path()}, {"filePath", "."}, {"operation", "workspaceSymbol"}, {"query", "unique_python"}});
    EXPECT_EQ(py["text"], "FUNCTION unique_python_name (a.py:1)");
    EXPECT_EQ(py["server"], "pyright");
}

}  // namespace
}  // namespace vek::test
