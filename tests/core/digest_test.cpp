/*
 * The SHA-256 code is checked against known digests in two ways: in one call, and through a stream
 * fed in pieces with update and closed with finish_hex. Both must agree for any split, and a
 * finished stream must be ready for a new message.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/digest.h"

using namespace vek;

namespace {

// Published SHA-256 test vectors (FIPS 180-2 examples and the empty message).
struct Vector {
    std::string message;
    std::string hex;
};

std::vector<Vector> vectors() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

}  // namespace

TEST(Sha256, OneShotMatchesPublishedVectors) {
    for (const auto& v : vectors()) EXPECT_EQ(sha256_hex(v.message), v.hex) << v.message.size() << " bytes";
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    for (const auto& v : vectors()) {
        // SHA-256 works on 64-byte blocks, so 63, 64 and 65 fall just below, on and above the
        // block edge. The largest size takes the short messages whole and splits the million bytes
        // into four pieces.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{262'144}}) {
            Sha256Stream stream;
            std::string_view rest = v.message;
            // For the empty message the loop never runs, so finish_hex is called on a stream that
            // had no update.
            while (!rest.empty()) {
                std::size_t n = std::min(piece, rest.size());
                stream.update(rest.substr(0, n));
                rest.remove_prefix(n);
            }
            EXPECT_EQ(stream.finish_hex(), v.hex) << v.message.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, StreamStartsOverAfterFinishing) {
    Sha256Stream stream;
    stream.update("not this");
    // Finishing clears the state; otherwise "not this" would be mixed into the next digest.
    stream.finish_hex();
    stream.update("abc");
    EXPECT_EQ(stream.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With nothing added since the last finish, the result is the digest of the empty message.
    EXPECT_EQ(stream.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
