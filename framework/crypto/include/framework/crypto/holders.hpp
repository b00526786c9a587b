// Owning holders of OpenSSL and libzip objects: each frees its object with the library's own
// function when it goes out of scope.
#pragma once

#include <openssl/evp.h>
#include <zip.h>

#include <memory>

namespace fw::crypto {

namespace detail {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// Key generation is not among the lazily opened functions: this holder is for programs that
// link libcrypto itself (the signing tool).
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// Closes without writing: every archive here is opened read-only.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

} // namespace detail

using Pkey = std::unique_ptr<EVP_PKEY, detail::PkeyFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, detail::PkeyContextFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, detail::DigestContextFree>;
using ZipArchive = std::unique_ptr<zip_t, detail::ZipDiscard>;
using ZipFile = std::unique_ptr<zip_file_t, detail::ZipFileClose>;
using ZipSource = std::unique_ptr<zip_source_t, detail::ZipSourceFree>;

} // namespace fw::crypto
