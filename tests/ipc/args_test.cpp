/*
 * Checks how `Args` decodes JSON values into C++ types and the exact error text it throws when a
 * value is absent or does not fit. The first two tests go through decode_error, which builds a
 * call, reads one key as required or optional and returns the message, so an empty string means
 * the read succeeded. The last test builds its call by hand, because it needs a raw body in place
 * of JSON arguments.
 */
#include <gtest/gtest.h>

#include "ipc/args.h"
#include "ipc/command_table.h"

using namespace vek;
using namespace vek::ipc;

namespace {

// Decodes one key of a call to `workspace_read_text` and answers the error text (or "").
template <class T>
std::string decode_error(const Json& args, const char* key, bool optional = false) {
    Call call;
    call.name = "workspace_read_text";
    call.args = args;
    try {
        Args a(call);
        if (optional) {
            (void)a.opt<T>(key);
        } else {
            (void)a.get<T>(key);
        }
    } catch (const ArgumentError& e) {
        return e.what();
    }
    return "";
}

// Holds for the cases below because they all read `maxBytes` and decode_error always sets the same
// command name.
const std::string kPrefix = "invalid args `maxBytes` for command `workspace_read_text`: ";

}  // namespace

TEST(Args, DecodingTable) {
    using u64 = std::uint64_t;
    EXPECT_EQ(decode_error<u64>(Json::object(), "maxBytes"),
              kPrefix + "command workspace_read_text missing required key maxBytes");
    EXPECT_EQ(decode_error<u64>({{"maxBytes", "10"}}, "maxBytes"), kPrefix + "invalid type: string \"10\", expected u64");
    // An integer of the wrong range is an "invalid value"; a different JSON kind, such as 1.5 or
    // "10", is an "invalid type".
    EXPECT_EQ(decode_error<u64>({{"maxBytes", -1}}, "maxBytes"), kPrefix + "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(decode_error<u64>({{"maxBytes", 1.5}}, "maxBytes"), kPrefix + "invalid type: floating point `1.5`, expected u64");
    // The largest u64, 2^64 - 1, has to survive without passing through a signed or floating type.
    EXPECT_EQ(decode_error<u64>({{"maxBytes", 18446744073709551615ULL}}, "maxBytes"), "");
    EXPECT_EQ(decode_error<std::uint16_t>({{"maxBytes", 65536}}, "maxBytes"),
              kPrefix + "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(decode_error<std::int64_t>({{"maxBytes", -9223372036854775807LL}}, "maxBytes"), "");
    EXPECT_EQ(decode_error<std::string>({{"maxBytes", nullptr}}, "maxBytes"), kPrefix + "invalid type: null, expected a string");
    // The error names the offending element, 256, while the key in the prefix stays that of the
    // whole array.
    EXPECT_EQ(decode_error<Bytes>({{"maxBytes", {1, 256}}}, "maxBytes"), kPrefix + "invalid value: integer `256`, expected u8");
    using StringMap = std::map<std::string, std::string>;
    EXPECT_EQ(decode_error<StringMap>({{"maxBytes", {{"A", 1}}}}, "maxBytes"),
              kPrefix + "invalid type: integer `1`, expected a string");
}

TEST(Args, OptionalNullIsNotGivenButWrongTypeFails) {
    EXPECT_EQ(decode_error<std::uint64_t>({{"maxBytes", nullptr}}, "maxBytes", true), "");
    EXPECT_EQ(decode_error<std::uint64_t>(Json::object(), "maxBytes", true), "");
    EXPECT_EQ(decode_error<std::uint64_t>({{"maxBytes", "x"}}, "maxBytes", true),
              kPrefix + "invalid type: string \"x\", expected u64");
}

TEST(Args, KeyedArgumentOfARawPayload) {
    Call call;
    call.name = "model_fetch_read";
    call.body = Bytes{1, 2};
    try {
        (void)Args(call).str("id");
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(),
                     "invalid args `id` for command `model_fetch_read`: command model_fetch_read expected a value "
                     "for key id but the IPC call used a bytes payload");
    }
}
