#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// The OpenSSL functions the program uses (random bytes, SHA-256 whole or piece by piece,
// SHA-512, AES-256-GCM), loaded on first
// use (see platform/library.hpp). Loading sets OpenSSL up without its clean-up at exit: a thread
// still alive while the process ends (an abandoned side job inside a request) would otherwise
// use freed state. It must come before anything else sets OpenSSL up, libcurl included.
namespace platform::libcrypto {

struct Functions {
    decltype(&RAND_bytes) rand_bytes;
    decltype(&EVP_Digest) digest;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_sha512) sha512;
    decltype(&EVP_aes_256_gcm) aes_256_gcm;
    decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
    decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
    decltype(&EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
    decltype(&EVP_EncryptInit_ex) encrypt_init;
    decltype(&EVP_EncryptUpdate) encrypt_update;
    decltype(&EVP_EncryptFinal_ex) encrypt_final;
    decltype(&EVP_DecryptInit_ex) decrypt_init;
    decltype(&EVP_DecryptUpdate) decrypt_update;
    decltype(&EVP_DecryptFinal_ex) decrypt_final;
    decltype(&OPENSSL_init_crypto) init_crypto;
    decltype(&EVP_MD_CTX_new) md_ctx_new;
    decltype(&EVP_MD_CTX_free) md_ctx_free;
    decltype(&EVP_DigestInit_ex) digest_init;
    decltype(&EVP_DigestUpdate) digest_update;
    decltype(&EVP_DigestFinal_ex) digest_final;
};

// Loads libcrypto the first time (from any thread, once).
const Functions& api();

}  // namespace platform::libcrypto
