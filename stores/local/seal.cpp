/*
 * Encrypts short secrets into text and opens them again, using AES-256-GCM from libcrypto. seal
 * and unseal both get their key from Sealer::key, which loads or makes it on first use and keeps
 * it in the object under a mutex. The key lives in a file of the user's own folder, or only in
 * memory for an ephemeral Sealer. Sealed text is the prefix followed by the Base64 of nonce,
 * ciphertext and tag, in that order, and both directions rely on this layout.
 */
#include "stores/local/seal.hpp"

#include <fmt/core.h>

#include <system_error>

#include "core/base64.hpp"
#include "core/json/utf8.hpp"
#include "platform/libcrypto.hpp"
#include "platform/own_folder.hpp"

using platform::libcrypto::api;

namespace local::seal {

namespace {

// Paths on disk need not be valid UTF-8, so they are converted lossily before going into a
// message.
std::string shown(const std::filesystem::path& path) {
    return core::json::utf8::lossy(path.native());
}

// These sizes fix the stored layout: a 5-byte secret becomes 12 + 5 + 16 = 33 bytes, 44 characters
// of Base64 and 47 with the prefix. Changing one makes existing texts unreadable.
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::string_view prefix = "v1:";

using Bytes = std::vector<unsigned char>;

// Frees the context on every way out. `ctx` is null when libcrypto cannot allocate one, so callers
// test it before use.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = api().cipher_ctx_new();
    ~CipherContext() { api().cipher_ctx_free(ctx); }
};

core::Result<Bytes> random_bytes(std::size_t count) {
    Bytes bytes(count);
    if (api().rand_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        return core::fail("the system has no random numbers to give");
    }
    return bytes;
}

// Why the key file cannot be used, as its own message says it.
std::string why(const platform::own_folder::Refusal& refusal) {
    // Faults without words of their own give the system's error text if there is one, and the
    // folder's description otherwise.
    switch (refusal.fault) {
        case platform::own_folder::Fault::Link:
            return "it is a symbolic link";
        case platform::own_folder::Fault::NotFile:
            return "it is not a regular file";
        case platform::own_folder::Fault::Foreign:
            return "it belongs to another user or may be changed by others";
        default:
            return refusal.error ? refusal.error.message()
                                 : platform::own_folder::describe(refusal, "XDG_DATA_HOME");
    }
}

// The key as it is stored: a regular file of this user's, opened in its folder without
// following a link and without waiting on a FIFO or device, of which no more than one byte past
// the key is read.
core::Result<std::optional<Bytes>> read_key(const platform::own_folder::Folder& folder,
                                            const std::string& name) {
    auto file = folder.path() / name;
    // The extra byte reveals a file that is too long: one of 40 bytes yields 33 and is refused
    // below, instead of passing as a key cut to 32.
    auto content = folder.read(name, key_size + 1);
    if (!content)
        return core::fail(
            fmt::format("cannot read the seal key `{}`: {}", shown(file), why(content.error())));
    // No file is not an error; the empty result tells key() to create one. A file of the wrong
    // size does fail, since replacing it would lose whatever was sealed with the key it held.
    if (!*content) return std::nullopt;
    if ((*content)->size() != key_size) {
        return core::fail(
            fmt::format("the seal key `{}` is not {} bytes long", shown(file), key_size));
    }
    return Bytes((*content)->begin(), (*content)->end());
}

// Writes a fresh key beside its place and links it there, so that the key file appears whole
// or not at all and a key made meanwhile by another process wins.
core::Result<Bytes> create_key(const platform::own_folder::Folder& folder,
                               const std::string& name) {
    auto key = TRY(random_bytes(key_size));
    std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    auto placed = folder.write(name, bytes, false);
    if (!placed)
        return core::fail(fmt::format("cannot create the seal key `{}`: {}",
                                      shown(folder.path() / name), why(placed.error())));
    // Another process placed its key first. That one must be used, because texts sealed with ours
    // could not be opened after a restart.
    if (!*placed) {
        auto theirs = TRY(read_key(folder, name));
        if (theirs) return std::move(*theirs);
        return core::fail(fmt::format("cannot create the seal key `{}`: it was removed meanwhile",
                                      shown(folder.path() / name)));
    }
    return key;
}

}  // namespace

Sealer::Sealer(std::optional<std::filesystem::path> key_file) : key_file_(std::move(key_file)) {}

std::shared_ptr<Sealer> Sealer::in_file(std::filesystem::path key_file) {
    return std::shared_ptr<Sealer>(new Sealer(std::move(key_file)));
}

std::shared_ptr<Sealer> Sealer::in_folder(
    std::shared_ptr<const platform::own_folder::Folder> folder, std::string name) {
    auto sealer = std::shared_ptr<Sealer>(new Sealer(std::filesystem::path(std::move(name))));
    // With the folder already set, key() skips opening the parent path, which is empty for a bare
    // file name.
    sealer->folder_ = std::move(folder);
    return sealer;
}

// Without a key file the key is random and stays in memory, so only this same object can open what
// it seals.
std::shared_ptr<Sealer> Sealer::ephemeral() {
    return std::shared_ptr<Sealer>(new Sealer(std::nullopt));
}

// The lock covers loading as well as reading, so threads sharing a Sealer load the key once and
// agree on it. Callers get a copy. A failure stores no key, and the next call tries again.
core::Result<Bytes> Sealer::key() const {
    std::lock_guard lock(mutex_);
    if (!key_.empty()) return key_;
    if (!key_file_) {
        key_ = TRY(random_bytes(key_size));
    } else {
        if (!folder_) {
            auto opened = platform::own_folder::Folder::open(key_file_->parent_path());
            if (!opened)
                return core::fail(
                    fmt::format("cannot read the seal key `{}`: {}", shown(*key_file_),
                                platform::own_folder::describe(opened.error(), "XDG_DATA_HOME")));
            folder_ = std::make_shared<const platform::own_folder::Folder>(std::move(*opened));
        }
        auto name = key_file_->filename().string();
        if (auto existing = TRY(read_key(*folder_, name)))
            key_ = std::move(*existing);
        else
            key_ = TRY(create_key(*folder_, name));
    }
    return key_;
}

core::Result<std::string> Sealer::seal(std::string_view plain) const {
    auto secret = TRY(key());
    // The buffer starts as the nonce alone and is then widened for ciphertext and tag. GCM must
    // not see the same nonce twice under one key, so each call draws a new one; sealing the same
    // text again gives a different result.
    auto sealed = TRY(random_bytes(nonce_size));
    sealed.resize(nonce_size + plain.size() + tag_size);
    CipherContext cipher;
    int length = 0;
    // The chain stops at the first failing call. The tag can be fetched only after encrypt_final.
    // GCM ciphertext is as long as its plaintext, which puts the tag at nonce_size + plain.size().
    bool ok = cipher.ctx != nullptr &&
              api().encrypt_init(cipher.ctx, api().aes_256_gcm(), nullptr, secret.data(),
                                 sealed.data()) == 1 &&
              api().encrypt_update(cipher.ctx, sealed.data() + nonce_size, &length,
                                   reinterpret_cast<const unsigned char*>(plain.data()),
                                   static_cast<int>(plain.size())) == 1 &&
              api().encrypt_final(cipher.ctx, sealed.data() + nonce_size + length, &length) == 1 &&
              api().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, tag_size,
                                    sealed.data() + nonce_size + plain.size()) == 1;
    if (!ok) return core::fail("the secret cannot be sealed");
    return std::string(prefix) + core::base64::encode(sealed);
}

core::Result<std::string> Sealer::unseal(std::string_view sealed) const {
    // The form is checked before the key is asked for, so malformed text neither reads nor creates
    // a key file.
    if (!sealed.starts_with(prefix)) return core::fail("the sealed text has an unknown form");
    auto bytes = core::base64::decode(sealed.substr(prefix.size()));
    if (!bytes) return core::fail("the sealed text is not valid Base64");
    // Keeps the subtraction below from wrapping around: 20 bytes less 28 would be a huge unsigned
    // size. Exactly 28 bytes leave an empty ciphertext.
    if (bytes->size() < nonce_size + tag_size) return core::fail("the sealed text is too short");
    auto secret = TRY(key());
    std::size_t size = bytes->size() - nonce_size - tag_size;
    std::string plain(size, '\0');
    auto* data = reinterpret_cast<unsigned char*>(bytes->data());
    CipherContext cipher;
    int length = 0;
    // The tag has to be set before decrypt_final, which is the call that verifies it. Until then
    // `plain` holds unverified bytes, and they are dropped on failure. A wrong key and altered
    // text fail alike here.
    bool ok =
        cipher.ctx != nullptr &&
        api().decrypt_init(cipher.ctx, api().aes_256_gcm(), nullptr, secret.data(), data) == 1 &&
        api().decrypt_update(cipher.ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                             data + nonce_size, static_cast<int>(size)) == 1 &&
        api().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, tag_size,
                              data + nonce_size + size) == 1 &&
        api().decrypt_final(cipher.ctx, reinterpret_cast<unsigned char*>(plain.data()) + length,
                            &length) == 1;
    if (!ok) return core::fail("the sealed text does not open with this user's seal key");
    return plain;
}

// Tells a JSON object saved unsealed from sealed text by its first character after JSON
// whitespace: ` {"a":"b"}` is plain, while text starting with `v1:` is not. Empty or blank text is
// not plain either.
bool is_plain(std::string_view stored) {
    auto start = stored.find_first_not_of(" \t\n\r");
    return start != std::string_view::npos && stored[start] == '{';
}

}  // namespace local::seal
