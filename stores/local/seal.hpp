#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace platform::own_folder {
class Folder;
}

// Sealing of stored secrets: AES-256-GCM under a random per-user key. A sealed text is "v1:"
// followed by the Base64 of the nonce, the ciphertext and the tag, so it never starts with "{".
namespace local::seal {

class Sealer {
  public:
    // A key kept in `key_file` (readable by its owner only), created on first use.
    static std::shared_ptr<Sealer> in_file(std::filesystem::path key_file);
    // A key kept in the file `name` of the data folder `folder`.
    static std::shared_ptr<Sealer> in_folder(
        std::shared_ptr<const platform::own_folder::Folder> folder, std::string name);
    // A key that lives as long as the process, for a database that does too.
    static std::shared_ptr<Sealer> ephemeral();

    core::Result<std::string> seal(std::string_view plain) const;
    core::Result<std::string> unseal(std::string_view sealed) const;

  private:
    explicit Sealer(std::optional<std::filesystem::path> key_file);
    core::Result<std::vector<unsigned char>> key() const;

    std::optional<std::filesystem::path> key_file_;
    // The key file's folder, opened on first use unless given.
    mutable std::shared_ptr<const platform::own_folder::Folder> folder_;
    mutable std::mutex mutex_;
    mutable std::vector<unsigned char> key_;  // empty until loaded or created
};

// A stored value that was written before sealing: a JSON object, read as it is.
bool is_plain(std::string_view stored);

}  // namespace local::seal
