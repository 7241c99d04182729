/*
 * Fills a Call's arguments from text and builds the Answer that goes back. The factories set a
 * kind and a body string, and the converting constructors pick a factory by whether a Result holds
 * a value, so a command body can simply return its Result.
 */
#include "ipc/call.h"

namespace vek::ipc {

void set_args_from_text(Call& call, std::string text) {
    // Parsing comes first: if it throws, the call keeps its old arguments and text. The empty path
    // says the text itself is the arguments object.
    call.args = Json::parse(text);
    call.args_text = ArgsText{std::move(text), {}};
}

Answer Answer::json(Json value) {
    Answer a;
    a.kind_ = Kind::Json;
    try {
        a.body_ = json_dump(value);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    return a;
}

Answer Answer::ordered(const OrderedJson& value) {
    Answer a;
    a.kind_ = Kind::Json;
    try {
        a.body_ = json_dump(value);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    return a;
}

Answer Answer::json_text(std::string text) {
    Answer a;
    a.kind_ = Kind::Json;
    a.body_ = std::move(text);
    return a;
}

Answer Answer::bytes(Bytes value) {
    Answer a;
    a.kind_ = Kind::Bytes;
    // The length is passed, so zero bytes inside the payload survive.
    a.body_.assign(reinterpret_cast<const char*>(value.data()), value.size());
    return a;
}

Answer Answer::error(std::string text) {
    Answer a;
    a.kind_ = Kind::Error;
    a.body_ = std::move(text);
    return a;
}

Answer Answer::error_from(NativeError error) { return Answer::error(native_error_to_string(std::move(error))); }
Answer Answer::error_from(std::string text) { return Answer::error(std::move(text)); }

Answer::Answer(Result<Json> result)
    : Answer(result ? Answer::json(std::move(result).value()) : Answer::error(result.error())) {}
Answer::Answer(Result<OrderedJson> result)
    : Answer(result ? Answer::ordered(result.value()) : Answer::error(result.error())) {}
Answer::Answer(Result<void> result) : Answer(result ? Answer::null() : Answer::error(result.error())) {}
Answer::Answer(Result<Bytes> result)
    : Answer(result ? Answer::bytes(std::move(result).value()) : Answer::error(result.error())) {}

// Bytes and error answers give null too, so kind() is needed to tell them from a JSON null.
Json Answer::as_json() const {
    if (kind_ != Kind::Json) return nullptr;
    return Json::parse(body_);
}

}  // namespace vek::ipc
