// The call record a web view's invoke becomes, and the one answer it gets back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::ipc {

using Bytes = std::vector<std::uint8_t>;

// The JSON text a call's arguments were parsed from. Parsing keeps one value per key (the
// last), so a decoder that must refuse a field given twice reads the text again. `at` holds the
// keys leading from the text's top level to the arguments object; empty when the text is it.
struct ArgsText {
    std::string text;
    std::vector<std::string> at;
};

struct Call {
    std::string name;
    // Label of the calling web view ("main" for the application window).
    std::string label = "main";
    // False when the caller is a web view that is not a window's own web view.
    bool from_window = true;
    // The JSON object of arguments; unused when `body` holds a raw payload.
    Json args = Json::object();
    // Where `args` was parsed from, when it came as text.
    std::optional<ArgsText> args_text;
    // The raw payload (only model_fetch_start is called this way).
    std::optional<Bytes> body;
    // The request headers a command reads ("x-va-fetch"), names in lower case; the window
    // host copies only those.
    std::map<std::string, std::string> headers;
    AppHostPtr host;
    // Scopes handed to a plugin command by the permission check.
    std::vector<Json> scope_allow;
    std::vector<Json> scope_deny;
};

// Parses `text` as the call's arguments and keeps it beside them; throws the parser's
// exception when it is not JSON.
void set_args_from_text(Call& call, std::string text);

// Exactly one of: a JSON value, raw bytes, or one error text.
class Answer {
public:
    enum class Kind { Json, Bytes, Error };

    // Strings that are not UTF-8 are written with U+FFFD for the bad bytes (as events are),
    // so a stray byte from a program never turns a good answer into an error.
    static Answer json(Json value);
    static Answer ordered(const OrderedJson& value);
    // JSON text the body already wrote, valid UTF-8, sent as it is (an answer too large to
    // build as a tree first).
    static Answer json_text(std::string text);
    static Answer bytes(Bytes value);
    static Answer error(std::string text);
    static Answer null() { return json(nullptr); }

    Answer(Result<Json> result);
    Answer(Result<OrderedJson> result);
    Answer(Result<void> result);
    Answer(Result<Bytes> result);
    Answer(NativeError error) : Answer(error_from(std::move(error))) {}
    Answer(ErrorText error) : Answer(error_from(std::move(error.text))) {}

    Kind kind() const { return kind_; }
    bool is_error() const { return kind_ == Kind::Error; }
    // The answer body: JSON text, the raw bytes, or the error text.
    const std::string& body() const { return body_; }
    // The body itself, for the one that sends it on without a copy.
    std::string take_body() && { return std::move(body_); }
    // Parsed JSON of a JSON answer (tests).
    Json as_json() const;

private:
    Answer() = default;
    static Answer error_from(NativeError error);
    static Answer error_from(std::string text);
    Kind kind_ = Kind::Json;
    std::string body_ = "null";
};

using Responder = std::function<void(Answer)>;

}  // namespace vek::ipc
