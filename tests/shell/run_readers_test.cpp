// Child output readers on real pipes: chunks never split a character, the kept text is
// capped while the callback still sees every byte, invalid bytes become U+FFFD.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "shell/runner/output_readers.h"

using namespace vek;
using namespace vek::shell;

namespace {

struct Collected {
    std::mutex mu;
    std::vector<std::string> chunks;
    std::string all() {
        std::lock_guard l(mu);
        std::string s;
        for (auto& c : chunks) s += c;
        return s;
    }
};

OutputCallback collect_into(Collected& c) {
    return std::make_shared<const std::function<void(std::string_view, std::string_view)>>(
        [&c](std::string_view stream, std::string_view chunk) {
            EXPECT_EQ(stream, "stdout");
            std::lock_guard l(c.mu);
            c.chunks.emplace_back(chunk);
        });
}

std::pair<UniqueFd, UniqueFd> make_pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void write_fully(int fd, std::string_view bytes) { ASSERT_TRUE(vek::write_all(fd, bytes).ok()); }

}  // namespace

TEST(RunReaders, PassableLength) {
    struct Case {
        std::string bytes;
        std::size_t passable;
    } cases[] = {
        {"abc", 3},
        {"ab\xE2\x82", 2},               // start of a three-byte character: held back
        {"ab\xE2\x82\xAC", 5},           // completed
        {"ab\xFF", 2},                   // a short invalid tail waits for more bytes
        {"ab\xFFxyzw", 7},               // with 4 bytes after it, it is passed on
        {"ab\xF0\x9F\x98", 2},           // three of four bytes
        {std::string("a\xC3", 2) + "xyz1", 6},  // invalid with a long tail: all of it
    };
    for (const auto& c : cases) EXPECT_EQ(passable_utf8_length(c.bytes), c.passable) << c.bytes;
}

TEST(RunReaders, CharacterSplitAcrossWritesArrivesWhole) {
    Collected got;
    auto [r, w] = make_pipe();
    OutputReader reader("stdout", collect_into(got), std::move(r));
    write_fully(w.get(), "price \xE2\x82");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_fully(w.get(), "\xAC 5");
    w.reset();
    auto out = reader.join();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, "price \xE2\x82\xAC 5");
    EXPECT_FALSE(out->truncated);
    EXPECT_EQ(got.all(), "price \xE2\x82\xAC 5");
    for (const auto& c : got.chunks) EXPECT_EQ(c.find("\xEF\xBF\xBD"), std::string::npos) << c;
}

TEST(RunReaders, IncompleteTailAtEndBecomesReplacement) {
    Collected got;
    auto [r, w] = make_pipe();
    OutputReader reader("stdout", collect_into(got), std::move(r));
    write_fully(w.get(), "ok\xE2\x82");
    w.reset();
    auto out = reader.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "ok\xEF\xBF\xBD");
    EXPECT_EQ(got.all(), "ok\xEF\xBF\xBD");
}

TEST(RunReaders, CapKeepsTheHeadButTheCallbackSeesEverything) {
    Collected got;
    auto [r, w] = make_pipe();
    OutputReader reader("stdout", collect_into(got), std::move(r), 1000);
    std::string data(5000, 'x');
    write_fully(w.get(), data);
    w.reset();
    auto out = reader.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text.size(), 1000u);
    EXPECT_TRUE(out->truncated);
    EXPECT_EQ(got.all().size(), 5000u);
}

TEST(RunReaders, NoReaderJoinsEmpty) {
    OutputReader none;
    auto out = join_output_reader(none);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "");
    EXPECT_FALSE(out->truncated);
}

TEST(RunReaders, GivesUpOnAPipeHeldOpenElsewhere) {
    auto [r, w] = make_pipe();
    OutputReader reader("stdout", nullptr, std::move(r));
    write_fully(w.get(), "partial");
    reader.give_up_after(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    auto out = reader.join();  // w still open: only the deadline ends the read
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "partial");
}

// Streams long enough to take the large-stream path of the reader: the kept text and the
// chunks stay exact for valid text, and anything invalid or cut at the cap is still replaced.
TEST(RunReaders, LongStreamsKeepExactOrReplacedText) {
    const std::string ascii(400000, 'a');
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t cap;
        std::string kept;
        std::string passed;
        bool truncated;
    } cases[] = {
        {"valid mix", ascii + "\xE2\x82\xAC" + ascii, kReaderKeepCap, ascii + "\xE2\x82\xAC" + ascii,
         ascii + "\xE2\x82\xAC" + ascii, false},
        {"invalid byte inside", ascii + "\xFF" + ascii, kReaderKeepCap, ascii + "\xEF\xBF\xBD" + ascii,
         ascii + "\xEF\xBF\xBD" + ascii, false},
        {"cap cuts a character", ascii + "\xE2\x82\xAC" + "tail", ascii.size() + 1, ascii + "\xEF\xBF\xBD",
         ascii + "\xE2\x82\xAC" + "tail", true},
    };
    for (const auto& c : cases) {
        Collected got;
        auto [r, w] = make_pipe();
        OutputReader reader("stdout", collect_into(got), std::move(r), c.cap);
        write_fully(w.get(), c.bytes);
        w.reset();
        auto out = reader.join();
        ASSERT_TRUE(out) << c.name;
        EXPECT_TRUE(out->text == c.kept) << c.name;
        EXPECT_EQ(out->truncated, c.truncated) << c.name;
        EXPECT_TRUE(got.all() == c.passed) << c.name;
    }
}
