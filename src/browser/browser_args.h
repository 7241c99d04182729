// The argument records of the browser commands, sent under the IPC key "args" as one JSON
// object with snake_case keys. Unknown keys are skipped; null means "not given".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/args.h"

namespace vek::browser {

// Each optional member keeps "not given" apart from a real false or 0. No default is filled in
// here, so the command that receives the record has to choose one.
struct SnapshotArgs {
    std::optional<std::string> tab;
    std::optional<std::uint64_t> max_chars;
    std::optional<bool> diff;
};
struct TextArgs {
    std::optional<std::string> tab;
    std::optional<std::uint64_t> max_chars;
};
struct EvalArgs {
    // Not optional, so the record itself cannot tell a missing expression from an empty one.
    std::string expression;
    std::optional<std::string> tab;
    std::optional<bool> report;
};
struct ActArgs {
    std::string action;
    std::string ref;
    std::optional<std::string> value;
    std::optional<std::string> tab;
    // Optional because 0 is a valid coordinate and must stay distinct from no coordinate.
    std::optional<double> x;
    std::optional<double> y;
};
struct KeyArgs {
    std::string key;
    std::optional<std::string> tab;
};
struct ScrollArgs {
    std::optional<std::string> direction;
    // Signed, so a negative amount can be held.
    std::optional<std::int64_t> amount;
    std::optional<std::string> tab;
};
struct ShotArgs {
    std::optional<std::string> tab;
    std::optional<bool> full_page;
    std::optional<bool> labels;
};
struct PointArgs {
    // Unlike in ActArgs, the coordinates are plain numbers that start at 0, so the record cannot
    // show that one was left out.
    double x = 0;
    double y = 0;
    std::optional<std::string> tab;
};
struct EventsArgs {
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> limit;
    std::optional<bool> clear;
};

}  // namespace vek::browser

namespace vek::ipc {

// Declares the ArgDecoder specialization for one record. It must be seen before any code uses the
// decoder for that type, or the primary template would be instantiated instead.
#define VEK_BROWSER_RECORD_DECODER(Record)                                              \
    template <>                                                                         \
    struct ArgDecoder<browser::Record> {                                                \
        static std::optional<std::string> decode(const Json& v, browser::Record& out); \
    };
// These lines only declare decode, so a new record needs a line here and one definition of its
// decode.
VEK_BROWSER_RECORD_DECODER(SnapshotArgs)
VEK_BROWSER_RECORD_DECODER(TextArgs)
VEK_BROWSER_RECORD_DECODER(EvalArgs)
VEK_BROWSER_RECORD_DECODER(ActArgs)
VEK_BROWSER_RECORD_DECODER(KeyArgs)
VEK_BROWSER_RECORD_DECODER(ScrollArgs)
VEK_BROWSER_RECORD_DECODER(ShotArgs)
VEK_BROWSER_RECORD_DECODER(PointArgs)
VEK_BROWSER_RECORD_DECODER(EventsArgs)
#undef VEK_BROWSER_RECORD_DECODER

}  // namespace vek::ipc
