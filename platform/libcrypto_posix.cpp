#include "platform/libcrypto.hpp"

#include "platform/library.hpp"

namespace platform::libcrypto {

const Functions& api() {
    static const Functions loaded = [] {
        library::Library crypto("libcrypto.so.3");
        auto get = [&]<typename F>(F*& slot, const char* name) { slot = crypto.function<F>(name); };
        Functions f{};
        get(f.rand_bytes, "RAND_bytes");
        get(f.digest, "EVP_Digest");
        get(f.sha256, "EVP_sha256");
        get(f.aes_256_gcm, "EVP_aes_256_gcm");
        get(f.cipher_ctx_new, "EVP_CIPHER_CTX_new");
        get(f.cipher_ctx_free, "EVP_CIPHER_CTX_free");
        get(f.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
        get(f.encrypt_init, "EVP_EncryptInit_ex");
        get(f.encrypt_update, "EVP_EncryptUpdate");
        get(f.encrypt_final, "EVP_EncryptFinal_ex");
        get(f.decrypt_init, "EVP_DecryptInit_ex");
        get(f.decrypt_update, "EVP_DecryptUpdate");
        get(f.decrypt_final, "EVP_DecryptFinal_ex");
        return f;
    }();
    return loaded;
}

}  // namespace platform::libcrypto
