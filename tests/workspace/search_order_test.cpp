// The content search runs its files on several threads: its answers must be those of searching
// the files one after another in walk order, whatever order the threads finish in, including
// where the byte budget or the head limit cuts the walk short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "search_fixture.h"
#include "workspace/search/content_search.h"
#include "workspace/search/line_searcher.h"
#include "workspace/search/ordered_pool.h"
#include "workspace/search/output_writer.h"
#include "workspace/search/pattern.h"
#include "workspace/search/walker.h"

using namespace vek;
using namespace vek::search_test;
namespace ws = vek::workspace::search;

namespace {

// A gate the test opens for one item at a time.
class Gates {
public:
    void open(int item) {
        std::lock_guard lock(mu_);
        opened_.insert(item);
        cv_.notify_all();
    }
    void wait(int item) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return opened_.count(item) > 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<int> opened_;
};

ws::OrderedPool<int, int>::JobFactory gated_square(Gates& gates) {
    return [&gates](std::size_t) -> ws::OrderedPool<int, int>::Job {
        return [&gates](const int& item) {
            gates.wait(item);
            return item * item;
        };
    };
}

}  // namespace

TEST(OrderedPool, HandsOutputsBackInTheOrderGivenWhateverOrderTheyFinish) {
    Gates gates;
    ws::OrderedPool<int, int> pool(4, 8, gated_square(gates));
    for (int i = 0; i < 6; ++i) pool.push(i);
    // The later items finish first: nothing is handed back until the oldest is done.
    for (int i = 5; i >= 1; --i) gates.open(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pool.take(false).has_value());
    gates.open(0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pool.take(true), i * i);
    EXPECT_TRUE(pool.empty());
    EXPECT_FALSE(pool.take(true).has_value());
}

TEST(OrderedPool, HoldsNoMoreThanItsWindow) {
    Gates gates;
    ws::OrderedPool<int, int> pool(2, 3, gated_square(gates));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(pool.full());
        pool.push(i);
    }
    EXPECT_TRUE(pool.full());
    gates.open(0);
    EXPECT_EQ(pool.take(true), 0);
    EXPECT_FALSE(pool.full());
    // Leaving with items still held (one running, one queued) ends the workers cleanly.
    gates.open(1);
    gates.open(2);
}

TEST(OrderedPool, AJobsFailureReachesTheCallerInItsTurn) {
    ws::OrderedPool<int, int> pool(3, 8, [](std::size_t) -> ws::OrderedPool<int, int>::Job {
        return [](const int& item) {
            if (item == 1) throw std::runtime_error("item one failed");
            return item;
        };
    });
    for (int i = 0; i < 3; ++i) pool.push(i);
    EXPECT_EQ(pool.take(true), 0);
    EXPECT_THROW(pool.take(true), std::runtime_error);
    EXPECT_EQ(pool.take(true), 2);
}

TEST(OrderedPool, WorkersThatCannotStartLeaveTheItemsToTheFirst) {
    std::atomic<int> started{0};
    ws::OrderedPool<int, int> pool(4, 64, [&](std::size_t worker) -> ws::OrderedPool<int, int>::Job {
        ++started;
        if (worker > 0) return {};
        return [](const int& item) { return item + 1; };
    });
    for (int i = 0; i < 40; ++i) pool.push(i);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(pool.take(true), i + 1);
    EXPECT_GE(started.load(), 1);
}

namespace {

// The answer of searching the files one after another in walk order, written directly.
ws::GrepResult search_one_by_one(const std::string& root, const std::string& pattern, const std::string& mode,
                                 ws::ContextLines context, std::uint64_t budget, std::optional<std::uint64_t> head_limit) {
    auto matcher = ws::Matcher::build(pattern, {});
    ws::GrepResult r;
    auto within_head_limit = [&] {
        if (!head_limit) return true;
        std::uint64_t total = mode == "content" ? r.match_count : r.file_count;
        if (total < *head_limit) return true;
        r.truncated = true;
        return false;
    };
    ws::walk(root, {}, [&](const ws::WalkEntry& e) {
        if (e.kind != ws::EntryKind::File) return ws::WalkStep::Continue;
        std::string display = ws::display_relative(root, e.path);
        if (mode == "content") {
            ws::GrepOutputSink sink(display, r.output, budget);
            ws::search_file(e.path, *matcher, context, sink, ws::kMaxSearchedFileBytes);
            if (sink.matches() > 0) {
                r.output += '\n';
                ++r.file_count;
                r.match_count += sink.matches();
            }
            if (sink.stopped()) {
                r.truncated = true;
                return ws::WalkStep::Stop;
            }
            return within_head_limit() ? ws::WalkStep::Continue : ws::WalkStep::Stop;
        }
        ws::MatchCounter counter(mode == "files_with_matches");
        ws::search_file(e.path, *matcher, {}, counter, ws::kMaxSearchedFileBytes);
        if (counter.count() == 0) return ws::WalkStep::Continue;
        std::string line = display + (mode == "count" ? ":" + std::to_string(counter.count()) : "") + "\n";
        ++r.file_count;
        r.match_count += counter.count();
        if (line.size() > budget) {
            r.truncated = true;
            return ws::WalkStep::Stop;
        }
        budget -= line.size();
        r.output += line;
        return within_head_limit() ? ws::WalkStep::Continue : ws::WalkStep::Stop;
    });
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
    return r;
}

// Many files in nested folders; every seventh is large (slow to search) with its match at the
// end, so the threads finish out of walk order.
class SearchInWalkOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new TempTree;
        const std::string filler(300'000, 'x');
        for (int i = 0; i < 240; ++i) {
            std::string rel = "d" + std::to_string(i % 5) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
            std::string text;
            if (i % 7 == 0) text = filler + "\n";
            for (int line = 0; line < i % 4; ++line) text += "needle " + std::to_string(i) + " line " + std::to_string(line) + "\nplain\n";
            tree_->file(rel, text);
        }
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static TempTree* tree_;
};

TempTree* SearchInWalkOrder::tree_ = nullptr;

}  // namespace

TEST_F(SearchInWalkOrder, AnswersAsTheFilesOneAfterAnother) {
    struct Case {
        std::string mode;
        ws::ContextLines context;
        std::uint64_t budget;
        std::optional<std::uint64_t> head_limit;
    } cases[] = {
        {"content", {}, 1'000'000, std::nullopt},
        {"content", {1, 1}, 1'000'000, std::nullopt},
        {"count", {}, 1'000'000, std::nullopt},
        {"files_with_matches", {}, 1'000'000, std::nullopt},
        // The budget runs out inside a file part-way through the walk, or on a header.
        {"content", {}, 3'000, std::nullopt},
        {"content", {1, 0}, 4'321, std::nullopt},
        {"content", {}, 0, std::nullopt},
        {"count", {}, 500, std::nullopt},
        // The head limit ends the walk after the file that reaches it.
        {"content", {}, 1'000'000, 37},
        {"files_with_matches", {}, 1'000'000, 11},
        {"content", {}, 1'000'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " budget " + std::to_string(c.budget));
        ws::GrepRequest req;
        req.root = tree_->root();
        req.pattern = "needle";
        req.output_mode = c.mode;
        req.before_context = c.context.before;
        req.after_context = c.context.after;
        req.max_output_bytes = c.budget;
        req.head_limit = c.head_limit;
        auto expected = search_one_by_one(tree_->root(), "needle", c.mode, c.context, c.budget, c.head_limit);
        for (int round = 0; round < 3; ++round) {
            auto got = ws::search_workspace(req);
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->output, expected.output);
            EXPECT_EQ(got->file_count, expected.file_count);
            EXPECT_EQ(got->match_count, expected.match_count);
            EXPECT_EQ(got->truncated, expected.truncated);
        }
    }
}
