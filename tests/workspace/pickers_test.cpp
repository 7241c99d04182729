// The picker commands without a window: a missing chooser, a chooser that drops its request,
// and the answers a chooser's result becomes. The real dialog is tested with the window host.
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "workspace/pickers/pickers.h"

using namespace vek;
using namespace vek::test;
using workspace::PickerKind;

namespace {

// Answers every request at once with a fixed result, or forgets it.
class ScriptedChooser : public workspace::FileChooser {
public:
    explicit ScriptedChooser(std::optional<workspace::PickedPaths> result) : result_(std::move(result)) {}
    void choose(PickerKind kind, std::function<void(workspace::PickedPaths)> done) override {
        kinds.push_back(kind);
        if (result_) done(*result_);
    }
    std::vector<PickerKind> kinds;

private:
    std::optional<workspace::PickedPaths> result_;
};

class PickerTest : public ::testing::Test {
protected:
    void TearDown() override { workspace::install_file_chooser(nullptr); }
};

}  // namespace

TEST_F(PickerTest, WithoutAChooserThePickersAnswerUnavailable) {
    for (const char* command : {"attachment_pick_files", "workspace_pick_dirs", "workspace_pick_dir"}) {
        EXPECT_EQ(call(command).body().rfind("UNAVAILABLE: ", 0), 0u) << command;
    }
}

TEST_F(PickerTest, AChooserThatDropsTheRequestAnswersDialogCancelled) {
    workspace::install_file_chooser(std::make_shared<ScriptedChooser>(std::nullopt));
    for (const char* command : {"attachment_pick_files", "workspace_pick_dirs", "workspace_pick_dir"}) {
        auto answer = call(command);
        EXPECT_TRUE(answer.is_error()) << command;
        EXPECT_EQ(answer.body(), "dialog cancelled") << command;
    }
}

TEST_F(PickerTest, ChoicesBecomeListsOrOnePathAndCancelBecomesEmpty) {
    struct Case {
        const char* command;
        PickerKind kind;
        workspace::PickedPaths picked;
        std::string answer;
    };
    const Case cases[] = {
        {"attachment_pick_files", PickerKind::Files, std::vector<std::string>{"/tmp/a.txt"}, R"(["/tmp/a.txt"])"},
        {"attachment_pick_files", PickerKind::Files, std::nullopt, "[]"},
        {"workspace_pick_dirs", PickerKind::Folders, std::vector<std::string>{"/w/one", "/w/two"}, R"(["/w/one","/w/two"])"},
        {"workspace_pick_dirs", PickerKind::Folders, std::nullopt, "[]"},
        {"workspace_pick_dir", PickerKind::Folder, std::vector<std::string>{"/w/one"}, R"("/w/one")"},
        {"workspace_pick_dir", PickerKind::Folder, std::nullopt, "null"},
        // A name that is not UTF-8 comes back with U+FFFD in place of the bad byte.
        {"workspace_pick_dir", PickerKind::Folder, std::vector<std::string>{"/w/caf\xe9"}, "\"/w/caf\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        auto chooser = std::make_shared<ScriptedChooser>(c.picked);
        workspace::install_file_chooser(chooser);
        auto answer = call(c.command);
        EXPECT_FALSE(answer.is_error()) << c.command;
        EXPECT_EQ(answer.body(), c.answer) << c.command;
        ASSERT_EQ(chooser->kinds.size(), 1u);
        EXPECT_EQ(chooser->kinds[0], c.kind) << c.command;
    }
}

// A picked file whose name is not UTF-8 is shown lossily and read back by the path it came as.
TEST_F(PickerTest, APickedFileWithANameThatIsNotUtf8CanBeReadBack) {
    TempDir d;
    const std::string raw = d / "caf\xe9.txt";
    put(raw, "attached bytes");
    workspace::install_file_chooser(std::make_shared<ScriptedChooser>(std::vector<std::string>{raw}));
    auto picked = call("attachment_pick_files");
    ASSERT_FALSE(picked.is_error()) << picked.body();
    std::string path = Json::parse(picked.body())[0];
    EXPECT_EQ(path.rfind(d / "caf\xef\xbf\xbd.txt", 0), 0u) << path;
    auto bytes = call("workspace_read_bytes", {{"path", path}});
    ASSERT_FALSE(bytes.is_error()) << bytes.body();
    EXPECT_EQ(bytes.body(), "attached bytes");
    EXPECT_EQ(Json::parse(call("workspace_file_size", {{"path", path}}).body()), 14);
}
