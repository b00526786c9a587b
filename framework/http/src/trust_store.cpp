// Builds the OpenSSL certificate stores that the HTTP client installs into each TLS context.
#include "trust_store.hpp"

#include "builtin_roots.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

namespace fw::http::detail {
namespace {

StorePtr new_store() {
    return StorePtr(X509_STORE_new(), X509_STORE_free);
}

// Adds every certificate of a PEM text; answers how many were added.
std::expected<int, std::string> add_pem(X509_STORE* store, std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return std::unexpected("out of memory reading certificates");
    int added = 0;
    while (true) {
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if (!certificate)
            break;
        // A certificate that is already in the store is not an error.
        if (X509_STORE_add_cert(store, certificate.get()) == 1)
            ++added;
    }
    ERR_clear_error(); // the loop ends on the "no start line" error at the end of the text
    return added;
}

std::expected<StorePtr, std::string> builtin_store() {
    auto store = new_store();
    if (!store)
        return std::unexpected("out of memory making a certificate store");
    int added = 0;
    for (std::string_view certificate : builtin_root_certificates()) {
        auto count = add_pem(store.get(), certificate);
        if (!count)
            return std::unexpected(count.error());
        added += *count;
    }
    if (added == 0)
        return std::unexpected("no built-in root certificate could be read");
    return store;
}

std::expected<StorePtr, std::string> system_store() {
    auto store = new_store();
    if (!store)
        return std::unexpected("out of memory making a certificate store");
    if (X509_STORE_set_default_paths(store.get()) != 1) {
        ERR_clear_error();
        return std::unexpected("the system's trust store cannot be loaded");
    }
    return store;
}

} // namespace

std::expected<StorePtr, std::string> trust_store(Trust trust, std::string_view extra_ca_pem) {
    if (trust == Trust::BuiltInRoots && extra_ca_pem.empty()) {
        static std::once_flag once;
        static std::expected<StorePtr, std::string> shared;
        std::call_once(once, [] { shared = builtin_store(); });
        return shared;
    }
    auto store = trust == Trust::BuiltInRoots ? builtin_store() : system_store();
    if (!store || extra_ca_pem.empty())
        return store;
    auto added = add_pem(store->get(), extra_ca_pem);
    if (!added)
        return std::unexpected(added.error());
    if (*added == 0)
        return std::unexpected("the extra certificate authority cannot be read");
    return store;
}

} // namespace fw::http::detail
