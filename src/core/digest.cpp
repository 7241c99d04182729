#include "core/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace vek {

namespace {

EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// A digest context failing to start or update means the library itself is broken (it does not
// allocate per update): there is no caller that could recover from a wrong checksum.
void require(int ok) {
    if (ok != 1) std::abort();
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256Stream stream;
    stream.update(bytes);
    return stream.finish_hex();
}

void Sha256Stream::ContextFree::operator()(void* context) const { EVP_MD_CTX_free(as_context(context)); }

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_) std::abort();
    require(EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr));
}

void Sha256Stream::update(std::string_view bytes) {
    require(EVP_DigestUpdate(as_context(context_.get()), bytes.data(), bytes.size()));
}

std::string Sha256Stream::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(as_context(context_.get()), digest, &length));
    require(EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr));
    return hex_encode(std::span<const std::uint8_t>(digest, length));
}

}  // namespace vek
