// The answer stream read the way WebKit reads a scheme answer: asynchronous reads of 8 KiB, the
// next one started from the previous one's callback, until a read finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/answer_stream.h"

namespace vek::host {
namespace {

constexpr gsize kReadSize = 8192;

struct StreamUnref {
    void operator()(GInputStream* s) const { g_object_unref(s); }
};
using StreamPtr = std::unique_ptr<GInputStream, StreamUnref>;

std::string sample(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

class Reader {
public:
    explicit Reader(GInputStream* stream, GCancellable* cancellable = nullptr)
        : stream_(stream), cancellable_(cancellable) {}

    // Runs the main loop until the stream ends or fails.
    void read_all() {
        next();
        while (!ended_) g_main_context_iteration(nullptr, TRUE);
    }

    std::string got;
    int reads = 0;
    int at_once = 0;          // reads whose callback ran before read_async returned
    int deepest = 0;          // most reads in progress inside one another
    GError* error = nullptr;

    ~Reader() {
        if (error) g_error_free(error);
    }

private:
    void next() {
        // While read_async runs, depth_ counts it: a callback that sees it above 0 ran at once.
        ++depth_;
        deepest = std::max(deepest, depth_);
        g_input_stream_read_async(stream_, buf_, kReadSize, G_PRIORITY_DEFAULT, cancellable_, on_read, this);
        --depth_;
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Reader*>(data);
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
        ++self->reads;
        if (self->depth_ > 0) ++self->at_once;
        if (n <= 0) {
            self->ended_ = true;
            return;
        }
        self->got.append(self->buf_, static_cast<std::size_t>(n));
        self->next();
    }

    GInputStream* stream_;
    GCancellable* cancellable_;
    char buf_[kReadSize];
    int depth_ = 0;
    bool ended_ = false;
};

TEST(AnswerStream, DeliversEveryBodyWholeAndFinishesOnlyItsLastReadsAtOnce) {
    const std::size_t sizes[] = {0, 1, 270, kReadSize - 1, kReadSize, kReadSize + 1, 300000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string body = sample(size);
        StreamPtr stream(answer_stream_new(body));
        Reader reader(stream.get());
        reader.read_all();
        ASSERT_EQ(reader.error, nullptr);
        EXPECT_EQ(reader.got, body);
        // One read per full buffer, one for the rest, one that finds the end.
        int expected_reads = static_cast<int>(size / kReadSize) + (size % kReadSize ? 1 : 0) + 1;
        EXPECT_EQ(reader.reads, expected_reads);
        // The read that takes the rest and the one that finds the end finish at once; the empty
        // body's single read too. Reads before them wait for the main loop.
        int expected_at_once = size == 0 ? 1 : 2;
        EXPECT_EQ(reader.at_once, expected_at_once);
        EXPECT_LE(reader.deepest, 2);
    }
}

TEST(AnswerStream, ReadsSynchronouslyToo) {
    std::string body = sample(20000);
    StreamPtr stream(answer_stream_new(body));
    std::string got(body.size() + 10, '\0');
    gsize n = 0;
    ASSERT_TRUE(g_input_stream_read_all(stream.get(), got.data(), got.size(), &n, nullptr, nullptr));
    got.resize(n);
    EXPECT_EQ(got, body);
}

TEST(AnswerStream, ACancelledReaderHearsOfItInsteadOfData) {
    GCancellable* cancellable = g_cancellable_new();
    g_cancellable_cancel(cancellable);
    StreamPtr stream(answer_stream_new(sample(100)));
    Reader reader(stream.get(), cancellable);
    reader.read_all();
    ASSERT_NE(reader.error, nullptr);
    EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_EQ(reader.got, "");
    g_object_unref(cancellable);
}

}  // namespace
}  // namespace vek::host
