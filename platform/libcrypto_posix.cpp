/*
 * Fills one table of OpenSSL functions on the first call of api, and sets OpenSSL up through that
 * same table before anyone receives it. Later calls only return the finished table.
 */
#include "platform/libcrypto.hpp"

#include "platform/library.hpp"

namespace platform::libcrypto {

const Functions& api() {
    static const Functions loaded = [] {
        library::Library crypto("libcrypto.so.3");
        Functions f{};
        // The slot's type is not checked against the name: a mismatched pair would compile and go
        // wrong only when called.
        crypto.bind(f.rand_bytes, "RAND_bytes");
        crypto.bind(f.digest, "EVP_Digest");
        crypto.bind(f.sha256, "EVP_sha256");
        crypto.bind(f.sha512, "EVP_sha512");
        crypto.bind(f.aes_256_gcm, "EVP_aes_256_gcm");
        crypto.bind(f.cipher_ctx_new, "EVP_CIPHER_CTX_new");
        crypto.bind(f.cipher_ctx_free, "EVP_CIPHER_CTX_free");
        crypto.bind(f.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
        crypto.bind(f.encrypt_init, "EVP_EncryptInit_ex");
        crypto.bind(f.encrypt_update, "EVP_EncryptUpdate");
        crypto.bind(f.encrypt_final, "EVP_EncryptFinal_ex");
        crypto.bind(f.decrypt_init, "EVP_DecryptInit_ex");
        crypto.bind(f.decrypt_update, "EVP_DecryptUpdate");
        crypto.bind(f.decrypt_final, "EVP_DecryptFinal_ex");
        // Called below as well as bound, so it must be looked up before the set-up runs; being
        // inside the static's initialiser, that set-up runs once.
        crypto.bind(f.init_crypto, "OPENSSL_init_crypto");
        crypto.bind(f.md_ctx_new, "EVP_MD_CTX_new");
        crypto.bind(f.md_ctx_free, "EVP_MD_CTX_free");
        crypto.bind(f.digest_init, "EVP_DigestInit_ex");
        crypto.bind(f.digest_update, "EVP_DigestUpdate");
        crypto.bind(f.digest_final, "EVP_DigestFinal_ex");
        // The first set-up decides whether the clean-up is registered with atexit.
        f.init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return f;
    }();
    return loaded;
}

}  // namespace platform::libcrypto
