// Decoding of the browser argument records: fields by name, first failure wins.
#include "browser/browser_args.h"

namespace vek::ipc {

namespace {

// The type of the record's field picks the overload, so a field of a new type needs one here. Each
// answers the failure text, or none on success.
std::optional<std::string> decode_value(const Json& v, std::string& out) { return ArgDecoder<std::string>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, bool& out) { return ArgDecoder<bool>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, std::uint64_t& out) { return ArgDecoder<std::uint64_t>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, std::int64_t& out) { return ArgDecoder<std::int64_t>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, double& out) {
    // Integers pass as well as fractions: 3 decodes to 3.0, while "3" in quotes is an invalid
    // type.
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}

// Reads one record's fields from a JSON object; remembers the first failure.
class RecordFields {
public:
    RecordFields(const Json& value, std::string_view record) : value_(value) {
        // A value that is not an object fails here, and find then hides every field, so the record
        // keeps its defaults.
        if (!value.is_object()) error_ = invalid_type(value, "struct " + std::string(record));
    }

    // Missing and null both leave the field unset. After a failed decode the field still gets a
    // value, so the record may be used only when finish answers none.
    template <class T>
    void optional(const char* key, std::optional<T>& out) {
        const Json* v = find(key);
        if (v == nullptr || v->is_null()) return;
        T decoded{};
        note(decode_value(*v, decoded));
        out = std::move(decoded);
    }

    // Only absence counts as missing; an explicit null is handed to the decoder.
    template <class T>
    void required(const char* key, T& out) {
        const Json* v = find(key);
        if (v == nullptr) {
            if (!missing_) missing_ = "missing field `" + std::string(key) + "`";
            return;
        }
        note(decode_value(*v, out));
    }

    // A text that may be missing (empty) but not null.
    void defaulted(const char* key, std::string& out) {
        const Json* v = find(key);
        if (v != nullptr) note(decode_value(*v, out));
    }

    // A type failure outranks a missing field, whatever their order. For PointArgs, {"y":"a"}
    // lacks x, yet the answer is y's type error. This also hides the false "missing" that required
    // notes once find has stopped looking after an error.
    std::optional<std::string> finish() const { return error_ ? error_ : missing_; }

private:
    const Json* find(const char* key) const {
        if (error_ || !value_.is_object()) return nullptr;
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    void note(std::optional<std::string> failure) {
        if (failure && !error_) error_ = std::move(failure);
    }

    // Borrowed, not copied: the JSON value must outlive this reader, which holds within one decode
    // call.
    const Json& value_;
    std::optional<std::string> error_;
    std::optional<std::string> missing_;
};

}  // namespace

std::optional<std::string> ArgDecoder<browser::SnapshotArgs>::decode(const Json& v, browser::SnapshotArgs& out) {
    RecordFields f(v, "SnapshotArgs");
    f.optional("tab", out.tab);
    f.optional("max_chars", out.max_chars);
    f.optional("diff", out.diff);
    return f.finish();
}

std::optional<std::string> ArgDecoder<browser::TextArgs>::decode(const Json& v, browser::TextArgs& out) {
    RecordFields f(v, "TextArgs");
    f.optional("tab", out.tab);
    f.optional("max_chars", out.max_chars);
    return f.finish();
}

std::optional<std::string> ArgDecoder<browser::EvalArgs>::decode(const Json& v, browser::EvalArgs& out) {
    RecordFields f(v, "EvalArgs");
    f.required("expression", out.expression);
    f.optional("tab", out.tab);
    f.optional("report", out.report);
    return f.finish();
}

// The reference may be left out because run_action accepts a click by x and y alone; other actions
// then fail there on the empty reference.
std::optional<std::string> ArgDecoder<browser::ActArgs>::decode(const Json& v, browser::ActArgs& out) {
    RecordFields f(v, "ActArgs");
    f.required("action", out.action);
    f.defaulted("ref", out.ref);
    f.optional("value", out.value);
    f.optional("tab", out.tab);
    f.optional("x", out.x);
    f.optional("y", out.y);
    return f.finish();
}

std::optional<std::string> ArgDecoder<browser::KeyArgs>::decode(const Json& v, browser::KeyArgs& out) {
    RecordFields f(v, "KeyArgs");
    f.required("key", out.key);
    f.optional("tab", out.tab);
    return f.finish();
}

// The amount is signed and not range-checked here; browser_scroll clamps it and checks the
// direction.
std::optional<std::string> ArgDecoder<browser::ScrollArgs>::decode(const Json& v, browser::ScrollArgs& out) {
    RecordFields f(v, "ScrollArgs");
    f.optional("direction", out.direction);
    f.optional("amount", out.amount);
    f.optional("tab", out.tab);
    return f.finish();
}

std::optional<std::string> ArgDecoder<browser::ShotArgs>::decode(const Json& v, browser::ShotArgs& out) {
    RecordFields f(v, "ShotArgs");
    f.optional("tab", out.tab);
    f.optional("full_page", out.full_page);
    f.optional("labels", out.labels);
    return f.finish();
}

// Unlike in ActArgs, both coordinates are required, so a lone x is refused during decoding.
std::optional<std::string> ArgDecoder<browser::PointArgs>::decode(const Json& v, browser::PointArgs& out) {
    RecordFields f(v, "PointArgs");
    f.required("x", out.x);
    f.required("y", out.y);
    f.optional("tab", out.tab);
    return f.finish();
}

// No field is required, so an empty object is valid, but null in place of the object is not.
std::optional<std::string> ArgDecoder<browser::EventsArgs>::decode(const Json& v, browser::EventsArgs& out) {
    RecordFields f(v, "EventsArgs");
    f.optional("pattern", out.pattern);
    f.optional("limit", out.limit);
    f.optional("clear", out.clear);
    return f.finish();
}

}  // namespace vek::ipc
