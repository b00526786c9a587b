# Turns a PEM bundle into a C++ source with one string literal per certificate.
# Usage: cmake -DBUNDLE=<pem file> -DOUTPUT=<cpp file> -P embed_roots.cmake
file(READ ${BUNDLE} pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates "${pem}")
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${BUNDLE}")
endif()
set(body "")
foreach(certificate IN LISTS certificates)
  string(APPEND body "    R\"pem(${certificate}\n)pem\",\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from ${BUNDLE}: the HTTP client's built-in root certificates.
#include \"builtin_roots.hpp\"

namespace fw::http::detail {
namespace {
constexpr std::string_view certificates[] = {
${body}};
} // namespace

std::span<const std::string_view> builtin_root_certificates() { return certificates; }
} // namespace fw::http::detail
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
