#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "shell/pty/pty_threads.h"
#include "pty_test_support.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::RecordedEvent;
using vek::test::RecordingHost;

namespace {

std::vector<Json> data_events(RecordingHost& host) {
    std::vector<Json> out;
    for (const auto& e : host.events()) {
        if (e.name == "pty-data") out.push_back(e.payload);
    }
    return out;
}

bool wait_events(RecordingHost& host, std::size_t n) {
    return host.wait_for([&](const std::vector<RecordedEvent>& ev) {
        std::size_t count = 0;
        for (const auto& e : ev) count += e.name == "pty-data";
        return count >= n;
    });
}

}  // namespace

TEST(PtyEmitter, BatchesKeepTheByteNumberingAndReportWhatWasSkipped) {
    auto host = std::make_shared<RecordingHost>();
    auto session = vek::test::detached_session("e1");
    auto [tx, rx] = make_chunk_channel();
    std::thread emitter(pty_data_emitter_loop, std::move(rx), host, session);

    tx.send(std::string(9000, 'a'));
    ASSERT_TRUE(wait_events(*host, 1));
    tx.send(std::string(100, 'b'));
    ASSERT_TRUE(wait_events(*host, 2));
    // More than the emitter holds at once: the oldest bytes are skipped but still counted.
    tx.send(std::string(1048576, 'c') + std::string(1048576, 'd'));
    ASSERT_TRUE(wait_events(*host, 3));
    tx.send("tail");
    tx.close();
    emitter.join();

    auto ev = data_events(*host);
    ASSERT_EQ(ev.size(), 4u);
    struct Expect {
        std::uint64_t seq, skipped;
        std::string data;
    } expected[] = {
        {9000, 0, std::string(9000, 'a')},
        {9100, 0, std::string(100, 'b')},
        {9100 + 2097152, 1048576, std::string(1048576, 'd')},
        {9100 + 2097152 + 4, 0, "tail"},
    };
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["runId"], "e1");
        EXPECT_EQ(ev[i]["seq"], expected[i].seq) << i;
        EXPECT_EQ(ev[i]["skipped"], expected[i].skipped) << i;
        EXPECT_EQ(base64_decode(ev[i]["data"].get<std::string>()), expected[i].data) << i;
    }
}
