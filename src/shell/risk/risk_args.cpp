#include "shell/risk/risk_args.h"

namespace vek::ipc {
namespace {

std::string unknown_level(const std::string& word) {
    return "unknown variant `" + word + "`, expected one of `read`, `write`, `escalated`, `critical`";
}

std::optional<std::string> decode_opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return invalid_type(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> decode_list(const Json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return ArgDecoder<std::vector<std::string>>::decode(*it, out);
}

}  // namespace

std::optional<std::string> ArgDecoder<shell::RiskLevel>::decode(const Json& v, shell::RiskLevel& out) {
    if (v.is_string()) {
        auto level = shell::risk_level_from_word(v.get<std::string>());
        if (!level) return unknown_level(v.get<std::string>());
        out = *level;
        return std::nullopt;
    }
    if (v.is_object()) {
        if (v.size() != 1) return "invalid value: map, expected map with a single key";
        auto entry = v.begin();
        const std::string& key = entry.key();
        const Json& value = entry.value();
        auto level = shell::risk_level_from_word(key);
        if (!level) return unknown_level(key);
        if (!value.is_null()) return invalid_type(value, "unit variant");
        out = *level;
        return std::nullopt;
    }
    return invalid_type(v, "string or map");
}

std::optional<std::string> ArgDecoder<shell::SandboxOptions>::decode(const Json& v, shell::SandboxOptions& out) {
    if (!v.is_object()) return invalid_type(v, "struct SandboxOptions");
    out = shell::SandboxOptions{};
    if (auto e = decode_opt_text(v, "mode", out.mode)) return e;
    if (auto e = decode_opt_text(v, "readScope", out.read_scope)) return e;
    if (auto e = decode_list(v, "extraWritable", out.extra_writable)) return e;
    if (auto e = decode_list(v, "extraDeny", out.extra_deny)) return e;
    return std::nullopt;
}

}  // namespace vek::ipc
