// The JSON check that builds nothing: stored text is checked with it before it is spliced into
// an answer, so it costs little more than a scan of the bytes. It is the parser's own reader
// with building switched off, so the two agree on every input.
#include "framework/json.hpp"
#include "json_reader.hpp"

namespace fw::json {

bool is_valid(std::string_view text, ParseOptions options) {
    Json unused;
    return detail::Reader<false>(text, options).document(unused);
}

} // namespace fw::json
