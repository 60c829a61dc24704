#include "extensions/pdf/src/mupdf/encryption.hpp"

#include <optional>
#include <string>

namespace pdf::mupdf {

namespace {

// Whether a password entry is a string of at least `length` bytes.
bool holds(const Obj& encrypt, const char* key, std::size_t length) {
    auto bytes = encrypt.get(key).string();
    return bytes && bytes->size() >= length;
}

// A crypt filter named by /StmF, /StrF or /EFF: Identity, or an entry of /CF whose method is
// one of `methods`.
std::optional<Encryption> judge_filter(const Obj& encrypt, const char* key, int version) {
    auto name = encrypt.get(key).name();
    if (!name || *name == "Identity") return std::nullopt;
    Obj filter = encrypt.get("CF").get(name->c_str());
    if (!filter.is_dict()) return Encryption::Damaged;
    auto method = filter.get("CFM").name().value_or("None");
    if (method == "None" || method == "V2" || method == "AESV2") {
        return version == 4 ? std::nullopt : std::optional(Encryption::Unsupported);
    }
    if (method == "AESV3") {
        return version == 5 ? std::nullopt : std::optional(Encryption::Unsupported);
    }
    return Encryption::Unsupported;
}

}  // namespace

Encryption judge(const Obj& encrypt) {
    if (!encrypt.is_dict()) return Encryption::Damaged;
    auto filter = encrypt.get("Filter").name();
    if (!filter) return Encryption::Damaged;
    if (*filter != "Standard") return Encryption::Unsupported;

    auto version = encrypt.get("V").integer().value_or(0);
    auto revision = encrypt.get("R").integer();
    if (version != 1 && version != 2 && version != 4 && version != 5) {
        return Encryption::Unsupported;
    }
    if (!revision) return Encryption::Damaged;
    bool known = (version <= 2 && (*revision == 2 || *revision == 3)) ||
                 (version == 4 && *revision == 4) ||
                 (version == 5 && (*revision == 5 || *revision == 6));
    if (!known) return Encryption::Unsupported;

    if (version >= 4) {
        for (const char* key : {"StmF", "StrF", "EFF"}) {
            if (auto judged = judge_filter(encrypt, key, static_cast<int>(version))) {
                return *judged;
            }
        }
    }

    std::size_t length = version == 5 ? 48 : 32;
    if (!holds(encrypt, "O", length) || !holds(encrypt, "U", length)) return Encryption::Damaged;
    if (version == 5 && (!holds(encrypt, "OE", 32) || !holds(encrypt, "UE", 32))) {
        return Encryption::Damaged;
    }
    if (!encrypt.get("P").is_integer()) return Encryption::Damaged;
    return Encryption::Supported;
}

}  // namespace pdf::mupdf
