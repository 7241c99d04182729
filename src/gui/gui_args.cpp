// Decoding of the desktop argument records, from an object by key or from an array by position.
#include "gui/gui_args.h"

#include <limits>

namespace vek::ipc {

namespace {

// Fills a desktop argument record from one JSON value. Each record decoder wraps the value in a
// RecordFields, names its fields one after another and returns the result of finish(). For a
// field, RecordFields picks the matching JSON value and a decode_value overload, chosen by the
// destination's C++ type, converts it; a failure is returned as text and nullopt means success.
// Array input is matched by a counter that moves on with each field call, so the order of those
// calls is part of the accepted format.
std::optional<std::string> decode_value(const Json& v, std::string& out) { return ArgDecoder<std::string>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, bool& out) { return ArgDecoder<bool>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, std::uint64_t& out) { return ArgDecoder<std::uint64_t>::decode(v, out); }
std::optional<std::string> decode_value(const Json& v, std::uint32_t& out) { return ArgDecoder<std::uint32_t>::decode(v, out); }
// Decodes through 64 bits first, so 3000000000 is reported as out of range instead of being cut
// down to a negative number.
std::optional<std::string> decode_value(const Json& v, std::int32_t& out) {
    std::int64_t wide = 0;
    if (auto err = ArgDecoder<std::int64_t>::decode(v, wide)) return err;
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        return "invalid value: integer `" + std::to_string(wide) + "`, expected i32";
    }
    out = static_cast<std::int32_t>(wide);
    return std::nullopt;
}
std::optional<std::string> decode_value(const Json& v, double& out) {
    // Whole numbers pass this test too, so 5 decodes as 5.0; a number written as a string is
    // refused.
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}
std::optional<std::string> decode_value(const Json& v, std::array<std::int32_t, 4>& out) {
    if (!v.is_array()) return invalid_type(v, "an array of length 4");
    if (v.size() != 4) return "invalid length " + std::to_string(v.size()) + ", expected an array of length 4";
    // Elements before a bad one are already written to out when the error returns, so out may be
    // half filled after a failure.
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto err = decode_value(v[i], out[i])) return err;
    }
    return std::nullopt;
}

// One record's fields, from an object by name or an array by position; the first failure wins.
class RecordFields {
public:
    RecordFields(const Json& value, std::string_view record) : value_(value) {
        // With error_ set here, next() yields nothing, so the later field calls change nothing and
        // finish() reports this failure.
        if (!value.is_object() && !value.is_array()) error_ = invalid_type(value, "struct " + std::string(record));
    }

    template <class T>
    void optional(const char* key, std::optional<T>& out) {
        const Json* v = next(key);
        // An absent key, an array that is too short and an explicit null all leave out untouched.
        if (v == nullptr || v->is_null()) return;
        T decoded{};
        note(decode_value(*v, decoded));
        // The field is set even when decoding failed, so a record may be read only after finish()
        // has returned nullopt.
        out = std::move(decoded);
    }

    template <class T>
    void required(const char* key, T& out) {
        const Json* v = next(key);
        // Only absence counts as missing. Unlike in optional(), a null that is present goes to the
        // decoder of T.
        if (v == nullptr) {
            if (!missing_) missing_ = "missing field `" + std::string(key) + "`";
            return;
        }
        note(decode_value(*v, out));
    }

    // A malformed field outranks a missing one: with "ref" absent and "action" of the wrong type,
    // the answer is the failure of "action".
    std::optional<std::string> finish() const { return error_ ? error_ : missing_; }

private:
    const Json* next(const char* key) {
        // The counter moves before any return, so a skipped or null field still uses up its array
        // position.
        std::size_t index = position_++;
        if (error_) return nullptr;
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    void note(std::optional<std::string> failure) {
        if (failure && !error_) error_ = std::move(failure);
    }

    // Held by reference, and next() returns pointers into it, so the JSON value must outlive this
    // object.
    const Json& value_;
    std::size_t position_ = 0;
    std::optional<std::string> error_;
    std::optional<std::string> missing_;
};

}  // namespace

// In array form a null holds the place of a field that is not given: [null, 42] sets only pid.
std::optional<std::string> ArgDecoder<gui::GuiSnapshotArgs>::decode(const Json& v, gui::GuiSnapshotArgs& out) {
    RecordFields f(v, "SnapshotArgs");
    f.optional("app", out.app);
    f.optional("pid", out.pid);
    f.optional("interactive_only", out.interactive_only);
    f.optional("max_depth", out.max_depth);
    f.optional("max_chars", out.max_chars);
    f.optional("query", out.query);
    f.optional("window", out.window);
    f.optional("ocr", out.ocr);
    f.optional("ref", out.ref);
    f.optional("offset", out.offset);
    return f.finish();
}

// The two required fields come first, so a two-element array is enough.
std::optional<std::string> ArgDecoder<gui::ActArgs>::decode(const Json& v, gui::ActArgs& out) {
    RecordFields f(v, "ActArgs");
    f.required("ref", out.ref);
    f.required("action", out.action);
    f.optional("value", out.value);
    f.optional("verify", out.verify);
    return f.finish();
}

std::optional<std::string> ArgDecoder<gui::WaitForArgs>::decode(const Json& v, gui::WaitForArgs& out) {
    RecordFields f(v, "WaitForArgs");
    f.optional("app", out.app);
    f.optional("pid", out.pid);
    f.optional("text", out.text);
    f.optional("ref", out.ref);
    f.optional("gone", out.gone);
    f.optional("timeout_ms", out.timeout_ms);
    return f.finish();
}

std::optional<std::string> ArgDecoder<gui::ThumbArgs>::decode(const Json& v, gui::ThumbArgs& out) {
    RecordFields f(v, "ThumbArgs");
    f.optional("app", out.app);
    f.optional("pid", out.pid);
    return f.finish();
}

std::optional<std::string> ArgDecoder<gui::ScreenshotArgs>::decode(const Json& v, gui::ScreenshotArgs& out) {
    RecordFields f(v, "ScreenshotArgs");
    f.optional("region", out.region);
    f.optional("frame", out.frame);
    f.optional("region_ref", out.region_ref);
    f.optional("app", out.app);
    f.optional("pid", out.pid);
    f.optional("include_self", out.include_self);
    return f.finish();
}

// Only the action is demanded here. What else an action needs, such as text for "type", is checked
// when it runs.
std::optional<std::string> ArgDecoder<gui::InputArgs>::decode(const Json& v, gui::InputArgs& out) {
    RecordFields f(v, "InputArgs");
    f.required("action", out.action);
    f.optional("x", out.x);
    f.optional("y", out.y);
    f.optional("logical", out.logical);
    f.optional("x2", out.x2);
    f.optional("y2", out.y2);
    f.optional("text", out.text);
    f.optional("scroll_direction", out.scroll_direction);
    f.optional("scroll_amount", out.scroll_amount);
    f.optional("duration_ms", out.duration_ms);
    f.optional("app", out.app);
    f.optional("pid", out.pid);
    f.optional("ref", out.ref);
    f.optional("frame", out.frame);
    f.optional("verify", out.verify);
    return f.finish();
}

std::optional<std::string> ArgDecoder<gui::DescribeArgs>::decode(const Json& v, gui::DescribeArgs& out) {
    RecordFields f(v, "DescribeArgs");
    f.optional("ref", out.ref);
    f.optional("x", out.x);
    f.optional("y", out.y);
    f.optional("frame", out.frame);
    f.optional("live", out.live);
    return f.finish();
}

}  // namespace vek::ipc
