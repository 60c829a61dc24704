#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Sealing of stored secrets: AES-256-GCM under a random per-user key. A sealed text is "v1:"
// followed by the Base64 of the nonce, the ciphertext and the tag, so it never starts with "{".
namespace local::seal {

class Sealer {
  public:
    // A key kept in `key_file` (readable by its owner only), created on first use.
    static std::shared_ptr<Sealer> in_file(std::filesystem::path key_file);
    // A key that lives as long as the process, for a database that does too.
    static std::shared_ptr<Sealer> ephemeral();

    core::Result<std::string> seal(std::string_view plain) const;
    core::Result<std::string> unseal(std::string_view sealed) const;

  private:
    explicit Sealer(std::optional<std::filesystem::path> key_file);
    core::Result<std::vector<unsigned char>> key() const;

    std::optional<std::filesystem::path> key_file_;
    mutable std::mutex mutex_;
    mutable std::vector<unsigned char> key_;  // empty until loaded or created
};

// A stored value that was written before sealing: a JSON object, read as it is.
bool is_plain(std::string_view stored);

}  // namespace local::seal
