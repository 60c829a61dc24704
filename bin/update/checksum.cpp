/*
 * Computes SHA-256 digests through the libcrypto function table and checks their text form.
 * `Sha256` wraps one digest context that is started on construction, fed by `update` and read once
 * by `finish`; `file` drives it over a file piece by piece, so memory use does not grow with the
 * file.
 */
#include "bin/update/checksum.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/file_io.hpp"
#include "platform/libcrypto.hpp"

namespace korvel::update::checksum {

using platform::libcrypto::api;

struct Sha256::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { api().md_ctx_free(context); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->context = api().md_ctx_new();
    // Only a failed allocation stops a digest from starting.
    if (context_->context == nullptr ||
        api().digest_init(context_->context, api().sha256(), nullptr) != 1)
        std::abort();
}

// Defined here because `Context` is incomplete in the header. A moved-from value has no context
// and must not be updated or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (api().digest_update(context_->context, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (api().digest_final(context_->context, digest, &length) != 1) std::abort();
    std::string hex;
    hex.reserve(length * 2);
    // The padding to two digits matters: byte 0x0a must give `0a`, or the text would fall short of
    // 64 digits.
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool valid(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

core::Result<std::string> file(const std::filesystem::path& path) {
    auto failed = [&](const std::error_code& error) {
        return core::fail(fmt::format("cannot read {}: {}", path.string(), error.message()));
    };
    auto opened = platform::file_io::Reader::open(path);
    if (!opened) return failed(opened.error());
    // A successful open that holds no reader is reported as a directory.
    if (!*opened) return failed(std::make_error_code(std::errc::is_a_directory));
    auto& reader = **opened;
    Sha256 digest;
    for (;;) {
        auto bytes = reader.read_up_to(piece);
        if (!bytes) return failed(bytes.error());
        // An empty piece marks the end, so an empty file yields the digest of no bytes.
        if (bytes->empty()) return digest.finish();
        digest.update(*bytes);
    }
}

}  // namespace korvel::update::checksum
