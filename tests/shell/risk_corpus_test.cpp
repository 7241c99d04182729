// The classifier's answers over a fixed corpus of command lines (the lines of the risk tests
// and benchmarks, the fuzz seeds and lines built at random from the words the classifier
// reads), in several sandbox modes and working directories, held against the answers kept in
// tests/shell/fixtures/risk_corpus.golden (one 64-bit FNV-1a hash of the answers per line, so
// the file stays small). Any change of a grade, reason, finding, message or parameter shows up
// here with the line it came from and the answers it now gets.
//   VEK_RISK_ANSWERS_OUT=<folder> writes the answers in full (answers.txt, to compare two
// versions line by line) and their hashes (risk_corpus.golden) into <folder>.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cstdint>
#include <cstdio>

#include "core/json.h"
#include "shell/risk/risk_assessment.h"

using namespace vek;
using namespace vek::shell;

namespace {

constexpr const char* kCorpus = VEK_SOURCE_DIR "/tests/shell/fixtures/risk_corpus.jsonl";
constexpr const char* kGolden = VEK_SOURCE_DIR "/tests/shell/fixtures/risk_corpus.golden";
constexpr std::size_t kMismatchesShown = 20;
// Programs are looked up on system folders only, so a python3 or git that this machine keeps
// elsewhere on its PATH changes no answer.
const std::string kProgramsPath{"/usr/bin:/bin"};

struct Context {
    std::optional<AuthorizedWorkspace> workspace;
    std::optional<std::string> cwd;
    SandboxMode mode;
    bool kernel_sandbox = false;
};

const std::vector<Context>& contexts() {
    static const AuthorizedWorkspace ws{"/ws/p", {"/ws/p", "/data"}};
    static const std::vector<Context> table = {
        {ws, std::nullopt, SandboxMode::Workspace},
        {ws, std::nullopt, SandboxMode::ReadOnly},
        {ws, std::nullopt, SandboxMode::Full},
        {std::nullopt, std::nullopt, SandboxMode::Workspace},
        {ws, "/elsewhere", SandboxMode::Workspace},
        {ws, "sub/dir", SandboxMode::ReadOnly},
        {ws, std::nullopt, SandboxMode::Workspace, true},
        {ws, std::nullopt, SandboxMode::ReadOnly, true},
    };
    return table;
}

// Sets variables the classifier reads for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

Json answer_json(const RiskAssessment& a) {
    Json hits = Json::array();
    for (const auto& h : a.hits) {
        Json hit = {h.code, h.message};
        if (!h.params.empty()) hit.push_back(h.params);
        hits.push_back(std::move(hit));
    }
    Json out = {std::string(risk_level_word(a.risk)), a.reason_code, a.reason};
    if (!hits.empty()) out.push_back(std::move(hits));
    return out;
}

std::string fnv1a_hex(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::vector<std::string> read_lines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One line of answers per corpus line, one answer per context.
std::vector<std::string> answers_for(const std::vector<std::string>& corpus) {
    std::vector<std::string> out;
    for (const auto& row : corpus) {
        std::string command = Json::parse(row).get<std::string>();
        Json answers = Json::array();
        for (const auto& c : contexts()) {
            RiskInputs in;
            in.workspace = c.workspace;
            in.cwd = c.cwd;
            in.mode = c.mode;
            in.kernel_sandbox = c.kernel_sandbox;
            in.programs_path = kProgramsPath;
            answers.push_back(answer_json(assess(command, in)));
        }
        out.push_back(answers.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return out;
}

}  // namespace

TEST(RiskCorpus, AnswersMatchTheKeptAnswers) {
    ScopedEnv home("HOME", "/home/corpus");
    ScopedEnv tmp("TMPDIR", nullptr);
    std::vector<std::string> corpus = read_lines(kCorpus);
    ASSERT_FALSE(corpus.empty()) << kCorpus;
    std::vector<std::string> got = answers_for(corpus);
    if (const char* dir = std::getenv("VEK_RISK_ANSWERS_OUT")) {
        std::ofstream full(std::string(dir) + "/answers.txt", std::ios::binary);
        std::ofstream hashes(std::string(dir) + "/risk_corpus.golden", std::ios::binary);
        for (const auto& line : got) {
            full << line << '\n';
            hashes << fnv1a_hex(line) << '\n';
        }
    }
    std::vector<std::string> kept = read_lines(kGolden);
    ASSERT_EQ(kept.size(), corpus.size()) << kGolden;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < corpus.size() && shown < kMismatchesShown; ++i) {
        if (fnv1a_hex(got[i]) == kept[i]) continue;
        ++shown;
        ADD_FAILURE() << "corpus line " << i + 1 << ": " << corpus[i] << "\n  now: " << got[i];
    }
}
