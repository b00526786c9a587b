// Certificate stores for the HTTP client: the built-in roots parsed once, the system's store,
// and either of them with an extra certificate authority added.
#pragma once

#include <framework/http/http.hpp>

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace fw::http::detail {

using StorePtr = std::shared_ptr<X509_STORE>;

// The store a client of these settings verifies servers against. The built-in store without
// extras is parsed on first use and shared by every client afterwards. Thread: any.
std::expected<StorePtr, std::string> trust_store(Trust trust, std::string_view extra_ca_pem);

} // namespace fw::http::detail
