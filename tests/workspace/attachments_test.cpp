// Attachment uploads through the real command surface, in a private HOME: chunked uploads with
// gaps, overlaps and digests, the size limit at its edge, sequential uploads and the purges.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/base64.h"
#include "core/digest.h"
#include "file_fixture.h"
#include "workspace/attachments/attachments.h"

using namespace vek;
using namespace vek::test;

namespace {

// Each test gets a fresh temporary HOME, so the attachment folder does not exist until a command
// creates it.
class AttachmentTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    std::string dir() const { return home / ".vek-agent/attachments"; }
    TempDir home;
};

// Byte i is (31 * i + seed) mod 256, which repeats only after 256 bytes. With seed 7, byte 0 is 7
// and byte 100 is 35, so a chunk placed 100 bytes off changes the content and its digest.
std::string pattern(std::size_t n, unsigned seed = 7) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return out;
}

// Sends one chunk of the upload that may arrive in any order. The offset counts raw bytes, not
// base64 characters.
ipc::Answer put(const std::string& id, std::uint64_t offset, std::string_view bytes) {
    return call("attachment_put", {{"uploadId", id}, {"offset", offset}, {"dataB64", base64_encode(bytes)}});
}

// Ends such an upload: the total tells which ranges are still missing, and the digest covers the
// assembled bytes.
ipc::Answer commit(const std::string& id, const std::string& name, std::uint64_t total, const std::string& sha) {
    return call("attachment_commit", {{"uploadId", id}, {"filename", name}, {"total", total}, {"sha256", sha}});
}

// The sequential protocol: the file name travels with every chunk, and the final flag takes the
// place of a separate commit.
ipc::Answer chunk(const std::string& id, const std::string& name, std::uint64_t offset, std::string_view bytes,
                  bool final) {
    return call("attachment_write_chunk", {{"uploadId", id},
                                           {"filename", name},
                                           {"offset", offset},
                                           {"dataB64", base64_encode(bytes)},
                                           {"isFinal", final}});
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Moves both access and modification time into the past, so the purge can be tested without
// waiting. A symlink would be aged itself, not its target.
void age_file(const std::string& path, std::time_t seconds) {
    std::time_t when = std::time(nullptr) - seconds;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::size_t count_upload_files(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // rfind with position 0 is a starts-with test. Chunks and the assembled file share this
        // prefix, so both are counted.
        if (e.path().filename().string().rfind(".upload-", 0) == 0) ++n;
    }
    return n;
}

}  // namespace

TEST_F(AttachmentTest, ChunkedUploadWithGapsAnswersMissingRangesThenCommits) {
    std::string data = pattern(400);
    // A stored chunk is answered with its own size in bytes, not with the running total: the
    // second put also answers 100.
    ASSERT_EQ(put("up-1", 0, data.substr(0, 100)).body(), "100");
    ASSERT_EQ(put("up-1", 200, data.substr(200, 100)).body(), "100");
    std::string digest = sha256_hex(data);

    // Chunks [0,100) and [200,300) of 400 bytes leave two gaps, given as start and exclusive end.
    // An incomplete upload is a normal answer with a null path, not an error.
    auto first = commit("up-1", "notes.bin", 400, digest);
    ASSERT_FALSE(first.is_error()) << first.body();
    EXPECT_EQ(first.body(), R"({"path":null,"missing":[[100,200],[300,400]]})");
    EXPECT_EQ(count_upload_files(dir()), 2u) << "an incomplete commit deletes nothing";

    ASSERT_EQ(put("up-1", 300, data.substr(300, 100)).body(), "100");
    ASSERT_EQ(put("up-1", 100, data.substr(100, 100)).body(), "100");
    // The digest is accepted in upper case and with blanks or a newline around it.
    auto done = commit("up-1", "notes.bin", 400, "  " + upper(digest) + "\n");
    ASSERT_FALSE(done.is_error()) << done.body();
    std::string path = dir() + "/notes.bin";
    EXPECT_EQ(done.body(), R"({"path":)" + Json(path).dump() + R"(,"missing":[]})");
    EXPECT_EQ(get(path), data);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(count_upload_files(dir()), 0u) << "chunks and the assembled file are gone";
}

TEST_F(AttachmentTest, MissingRangesTable) {
    struct Case {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;  // offset, size
        std::uint64_t total;
        std::vector<workspace::ByteRange> missing;
    };
    // A chunk inside an earlier one must not pull the covered end back: after {0,10} and {5,2} the
    // next gap starts at 10, not 7. A chunk past the total fills nothing, so {50,10} leaves all of
    // [0,40) missing, and one that runs over the total is cut there.
    const Case cases[] = {
        {{{0, 100}, {200, 100}}, 400, {{100, 200}, {300, 400}}},
        {{}, 10, {{0, 10}}},
        {{}, 0, {}},
        {{{0, 150}, {100, 100}}, 200, {}},
        {{{50, 10}}, 40, {{0, 40}}},
        {{{0, 10}, {5, 2}, {20, 5}}, 30, {{10, 20}, {25, 30}}},
        {{{0, 500}}, 300, {}},
    };
    for (const auto& c : cases) {
        std::vector<workspace::ChunkEntry> chunks;
        for (auto [offset, size] : c.chunks) chunks.push_back({offset, size, ""});
        EXPECT_EQ(workspace::missing_ranges(chunks, c.total), c.missing) << "total " << c.total;
    }
}

TEST_F(AttachmentTest, OverlappingAndOverlongChunksAssembleExactlyTotalBytes) {
    std::string data = pattern(200, 3);
    ASSERT_FALSE(put("ov", 0, data.substr(0, 150)).is_error());
    // Bytes 100 to 149 arrive twice, and this chunk also runs past byte 200. The commit has to
    // write the overlap once and stop at the total, or the digest would not match.
    ASSERT_FALSE(put("ov", 100, data.substr(100, 100) + "tail beyond the total").is_error());
    auto done = commit("ov", "joined.bin", 200, sha256_hex(data));
    ASSERT_FALSE(done.is_error()) << done.body();
    EXPECT_EQ(get(dir() + "/joined.bin"), data);
}

TEST_F(AttachmentTest, EmptyUploadCommitsAnEmptyFile) {
    // No chunk is sent: with a total of 0 there is no missing range, so the commit goes straight
    // on to create the file.
    auto done = commit("empty", "empty.txt", 0, sha256_hex(""));
    ASSERT_FALSE(done.is_error()) << done.body();
    EXPECT_EQ(get(dir() + "/empty.txt"), "");
    EXPECT_TRUE(exists(dir() + "/empty.txt"));
}

TEST_F(AttachmentTest, WrongDigestDeletesEveryFileOfTheUpload) {
    std::string data = pattern(64);
    ASSERT_FALSE(put("bad", 0, data.substr(0, 32)).is_error());
    ASSERT_FALSE(put("bad", 32, data.substr(32)).is_error());
    // A second upload shows that the cleanup is limited to the id whose digest failed.
    ASSERT_FALSE(put("other", 0, "kept").is_error());
    put("x", 0, "old");  // an earlier file of the same final name stays when the digest fails
    ASSERT_FALSE(commit("x", "target.bin", 3, sha256_hex("old")).is_error());
    // The digest has the right length but the wrong value, so the upload is complete and fails
    // only at the comparison. The error names the digest that was computed.
    auto answer = commit("bad", "target.bin", 64, std::string(64, '0'));
    ASSERT_TRUE(answer.is_error());
    EXPECT_EQ(answer.body(), "attachment checksum mismatch (got " + sha256_hex(data) + "); upload it again");
    EXPECT_FALSE(exists(dir() + "/.upload-bad.0.part"));
    EXPECT_FALSE(exists(dir() + "/.upload-bad.32.part"));
    EXPECT_FALSE(exists(dir() + "/.upload-bad.assembled"));
    EXPECT_TRUE(exists(dir() + "/.upload-other.0.part"));
    EXPECT_EQ(get(dir() + "/target.bin"), "old");
    // The caller starts again: everything is reported missing.
    EXPECT_EQ(commit("bad", "target.bin", 64, sha256_hex(data)).body(), R"({"path":null,"missing":[[0,64]]})");
}

TEST_F(AttachmentTest, DigestOfAnotherLengthNeverMatches) {
    ASSERT_FALSE(put("len", 0, "abc").is_error());
    std::string digest = sha256_hex("abc");
    // The first 63 of 64 digits are right, so a comparison that stopped at the shorter length
    // would accept it.
    auto answer = commit("len", "abc.txt", 3, digest.substr(0, 63));
    EXPECT_TRUE(answer.is_error());
    EXPECT_EQ(answer.body().rfind("attachment checksum mismatch", 0), 0u);
}

TEST_F(AttachmentTest, CommitReplacesAFileOfTheSameName) {
    put("a", 0, "first");
    ASSERT_FALSE(commit("a", "same.txt", 5, sha256_hex("first")).is_error());
    // Another upload id with the same final name: the later commit wins and no second name is made
    // up.
    put("b", 0, "second!");
    ASSERT_FALSE(commit("b", "same.txt", 7, sha256_hex("second!")).is_error());
    EXPECT_EQ(get(dir() + "/same.txt"), "second!");
}

TEST_F(AttachmentTest, SizeLimitIsExactAtTheEdge) {
    // 32 * 1024 * 1024 bytes, the 32MB of the error text.
    const std::uint64_t limit = 33'554'432;
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        bool ok;
    };
    // The limit applies to offset plus length. limit - 1 with 1 byte ends exactly on it and
    // passes; limit - 4 with 5 bytes ends one past it. UINT64_MAX plus 1 would wrap to 0, so a
    // plain sum would let that case through.
    for (auto c : {Case{limit - 1, 1, true}, Case{limit - 4, 5, false}, Case{limit, 0, true},
                   Case{limit + 1, 0, false}, Case{UINT64_MAX, 1, false}}) {
        std::string bytes(c.length, 'x');
        for (const char* command : {"put", "chunk"}) {
            auto answer = std::string(command) == "put"
                              ? put("edge", c.offset, bytes)
                              : chunk("edge", "edge.bin", c.offset, bytes, false);
            if (c.ok) {
                // The sequential protocol refuses the offset as out of order, never as too large.
                EXPECT_EQ(answer.body().find("limit"), std::string::npos) << command << " " << c.offset;
            } else {
                EXPECT_EQ(answer.body(), "INVALID_ARGUMENT: attachment exceeds the 32MB limit")
                    << command << " " << c.offset;
            }
        }
    }
    EXPECT_EQ(commit("edge", "edge.bin", limit + 1, "").body(), "INVALID_ARGUMENT: attachment exceeds the 32MB limit");
    // A total equal to the limit is allowed. Just the last byte has been stored by now, so this
    // commit is incomplete, which is no error.
    auto at_limit = commit("edge", "edge.bin", limit, "");
    ASSERT_FALSE(at_limit.is_error()) << at_limit.body();
}

TEST_F(AttachmentTest, AFullSizeUploadIsAccepted) {
    const std::size_t limit = 33'554'432;
    const std::size_t piece = 256 * 1024;
    std::string data = pattern(limit, 11);
    // 32MB in pieces of 256KB makes 128 chunks, each stored by its own call.
    for (std::size_t off = 0; off < limit; off += piece) {
        ASSERT_FALSE(put("big", off, std::string_view(data).substr(off, piece)).is_error());
    }
    auto done = commit("big", "big.bin", limit, sha256_hex(data));
    ASSERT_FALSE(done.is_error()) << done.body();
    // Comparing the size and the digests keeps a failure message short, where comparing the
    // contents would print 32MB.
    EXPECT_EQ(get(dir() + "/big.bin").size(), limit);
    EXPECT_EQ(sha256_hex(get(dir() + "/big.bin")), sha256_hex(data));
}

TEST_F(AttachmentTest, NamesAndUploadIdsAreCheckedBeforeAnythingIsWritten) {
    // 201 bytes is one over the edge tested below. U+0085 is a control character that UTF-8 stores
    // as two bytes above 0x7F, so a check for bytes below 0x20 would miss it.
    for (const std::string& bad : {std::string(""), std::string("  "), std::string(201, 'n'), std::string(".env"),
                                   std::string("a..b"), std::string("../up"), std::string("a/b"), std::string("c:d"),
                                   std::string("p|q"), std::string("tab\there"), std::string("x\u0085y"),
                                   std::string("q\"uote"), std::string("st*r")}) {
        EXPECT_EQ(commit("id", bad, 0, "").body(), "INVALID_ARGUMENT: invalid attachment file name: " + bad);
        EXPECT_EQ(chunk("id", bad, 0, "x", true).body(), "INVALID_ARGUMENT: invalid attachment file name: " + bad);
    }
    // Upload ids become part of file names, so dots and slashes are refused. So are an underscore
    // and a length of 65, while letters of both cases, digits and hyphens pass below.
    for (const std::string& bad : {std::string("a_b"), std::string("a.b"), std::string(65, 'a'), std::string(""),
                                   std::string("../x"), std::string("a/b")}) {
        EXPECT_EQ(put(bad, 0, "x").body(), "INVALID_ARGUMENT: invalid upload id: " + bad);
        EXPECT_EQ(commit(bad, "ok.txt", 0, "").body(), "INVALID_ARGUMENT: invalid upload id: " + bad);
    }
    // The folder itself is still absent, so the checks run before it is created.
    EXPECT_FALSE(exists(home / ".vek-agent/attachments"));
    // 200 bytes of a multi-byte name is the edge; surrounding blanks are trimmed away.
    std::string at_edge;
    while (at_edge.size() < 200) at_edge += "é";
    // The é takes two bytes, so 100 of them reach the edge, which counts bytes and not characters.
    // With its three blanks the name sent is 203 bytes long, so trimming has to come before the
    // length check.
    ASSERT_EQ(at_edge.size(), 200u);
    EXPECT_EQ(commit("Mixed-Case-09", "  " + at_edge + " ", 0, sha256_hex("")).body(),
              R"({"path":)" + Json(dir() + "/" + at_edge).dump() + R"(,"missing":[]})");
}

TEST_F(AttachmentTest, UndecodableChunkIsRefused) {
    // A length that is no multiple of 4, a character outside the alphabet, and YQ, which would
    // decode to the letter a if padding were optional.
    for (const char* bad : {"abc", "ab$=", "YQ"}) {
        auto answer = call("attachment_put", {{"uploadId", "u"}, {"offset", 0}, {"dataB64", bad}});
        EXPECT_EQ(answer.body().rfind("INVALID_ARGUMENT: failed to decode the attachment chunk: ", 0), 0u)
            << bad << " " << answer.body();
    }
}

TEST_F(AttachmentTest, SequentialUploadAppendsInOrderAndMovesOnTheFinalChunk) {
    std::string data = pattern(300);
    // A chunk that is not final answers null; the final one answers the path of the finished file.
    EXPECT_EQ(chunk("seq", "seq.bin", 0, data.substr(0, 100), false).body(), "null");
    EXPECT_EQ(chunk("seq", "seq.bin", 100, data.substr(100, 100), false).body(), "null");
    auto done = chunk("seq", "seq.bin", 200, data.substr(200), true);
    std::string path = dir() + "/seq.bin";
    EXPECT_EQ(done.body(), Json(path).dump());
    EXPECT_EQ(get(path), data);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(exists(dir() + "/.upload-seq.part"));

    // One chunk can be both first and final.
    EXPECT_EQ(chunk("one", "one.txt", 0, "whole", true).body(), Json(dir() + "/one.txt").dump());
    EXPECT_EQ(get(dir() + "/one.txt"), "whole");
}

TEST_F(AttachmentTest, SequentialChunkOutOfOrderDeletesThePart) {
    // With no part on disk the expected offset is 0, so an upload cannot start in the middle.
    EXPECT_EQ(chunk("gap", "gap.bin", 5, "x", false).body(),
              "attachment chunk out of order (expected offset 0, got 5); retry the upload");
    ASSERT_EQ(chunk("gap", "gap.bin", 0, "abc", false).body(), "null");
    // The part holds the 3 bytes of abc, so 3 is expected and 4 would leave a hole. The part is
    // dropped, and a retry starts again from offset 0.
    EXPECT_EQ(chunk("gap", "gap.bin", 4, "x", false).body(),
              "attachment chunk out of order (expected offset 3, got 4); retry the upload");
    EXPECT_FALSE(exists(dir() + "/.upload-gap.part"));
}

TEST_F(AttachmentTest, CommitPurgesOldFilesAndStaleUploads) {
    ASSERT_FALSE(chunk("k", "keep.txt", 0, "k", true).is_error());
    ASSERT_FALSE(chunk("o", "old.txt", 0, "o", true).is_error());
    ASSERT_FALSE(put("stale", 0, "s").is_error());
    ASSERT_FALSE(put("mine", 0, "0123456789").is_error());
    ASSERT_FALSE(put("mine", 10, "abcdefghij").is_error());
    ::mkdir((dir() + "/folder").c_str(), 0700);
    // Ages are set after the uploads, since writing a file renews its time. The folder is far
    // older than any file here and still stays, as the purge takes files and not folders.
    age_file(dir() + "/folder", 90 * 86400);
    // 29 and 31 days lie on either side of the age limit for finished files.
    age_file(dir() + "/keep.txt", 29 * 86400);
    age_file(dir() + "/old.txt", 31 * 86400);
    // Unfinished chunks expire much sooner: a day and a minute is already too old.
    age_file(dir() + "/.upload-stale.0.part", 86400 + 60);
    age_file(dir() + "/.upload-mine.10.part", 86400 + 60);
    auto answer = commit("mine", "mine.txt", 20, sha256_hex("0123456789abcdefghij"));
    // The purge runs before the gaps are worked out and does not spare the upload being committed.
    // Its aged chunk at offset 10 is gone, so [10,20) is reported missing instead of being
    // assembled.
    EXPECT_EQ(answer.body(), R"({"path":null,"missing":[[10,20]]})");
    EXPECT_TRUE(exists(dir() + "/keep.txt"));
    EXPECT_FALSE(exists(dir() + "/old.txt"));
    EXPECT_FALSE(exists(dir() + "/.upload-stale.0.part"));
    EXPECT_TRUE(exists(dir() + "/folder"));
}

TEST_F(AttachmentTest, ChunkNamesOnlyMatchTheirOwnUpload) {
    std::string d = home.path();
    for (const char* name : {".upload-u.12.part", ".upload-u.+7.part", ".upload-u.part", ".upload-u.1.part.tmp",
                             ".upload-u.assembled", ".upload-u.x1.part", ".upload-uv.3.part",
                             ".upload-u.99999999999999999999.part"}) {
        // Each name exists on disk with 3 bytes, so a refusal comes from the name and not from a
        // missing file.
        put(d + "/" + name, "abc");
    }
    struct Case {
        const char* name;
        std::optional<std::uint64_t> offset;
    };
    // What stands between the prefix and .part must be a whole number; a plus sign is accepted, so
    // +7 gives 7. Twenty nines exceed the 64-bit range and are refused rather than wrapped. The
    // dot that ends the prefix keeps upload u apart from uv.
    for (auto c : {Case{".upload-u.12.part", 12}, Case{".upload-u.+7.part", 7}, Case{".upload-u.part", {}},
                   Case{".upload-u.1.part.tmp", {}}, Case{".upload-u.assembled", {}}, Case{".upload-u.x1.part", {}},
                   Case{".upload-uv.3.part", {}}, Case{".upload-u.99999999999999999999.part", {}}}) {
        auto entry = workspace::parse_chunk_entry(".upload-u.", d, c.name);
        // Stops the test on a mismatch, so that c.offset is sure to hold a value where it is read
        // below.
        ASSERT_EQ(entry.has_value(), c.offset.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ(entry->offset, *c.offset);
            EXPECT_EQ(entry->size, 3u);
        }
    }
}

TEST_F(AttachmentTest, AChunkLinkedOutOfTheFolderIsNeverCopiedIn) {
    TempDir outside;
    put(outside / "secret", "0123456789");
    ASSERT_FALSE(put("ln", 0, "x").is_error());  // creates the folder
    ::unlink((dir() + "/.upload-ln.0.part").c_str());
    // The target has the right length and the digest sent is the right one, so following the link
    // would make the commit succeed.
    ASSERT_EQ(::symlink((outside / "secret").c_str(), (dir() + "/.upload-ln.0.part").c_str()), 0);
    auto answer = commit("ln", "ln.txt", 10, sha256_hex("0123456789"));
    // Both an error and a report of missing bytes are accepted; what counts is that the outside
    // content does not turn up under the final name.
    EXPECT_TRUE(answer.is_error() || answer.body().find("\"path\":null") != std::string::npos) << answer.body();
    EXPECT_FALSE(exists(dir() + "/ln.txt"));
}

// A commit that fails while it assembles (here the file size limit of the process) leaves no
// assembled file behind, and the chunks stay for a retry.
TEST_F(AttachmentTest, FailedAssemblyLeavesNoAssembledFile) {
    // Three times the 4096 byte limit set below, so assembly breaks off part way. The chunk is
    // stored before the limit applies.
    const std::string body = pattern(3 * 4096);
    ASSERT_FALSE(put("up1", 0, body).is_error());
    std::string answer = with_file_size_limit(4096, [&] {
        auto r = workspace::attachment_commit_body("up1", "big.bin", body.size(), sha256_hex(body));
        return r ? std::string("ok") : r.error();
    });
    // Error 27 is EFBIG on Linux, which shows that the commit failed on the write and not on an
    // earlier check.
    EXPECT_EQ(answer, "File too large (os error 27)");
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
        EXPECT_EQ(e.path().filename().string().find(".assembled"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(exists(dir() + "/big.bin"));
}
