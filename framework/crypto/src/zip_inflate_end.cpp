// Where a raw deflate stream ends: zlib's inflate over exactly the bytes an entry declares.
#include "zip_inflate_end.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace fw::crypto::detail {

DeflateEnd deflate_end(std::span<const std::uint8_t> compressed) {
    z_stream stream{};
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return DeflateEnd::damaged;
    // The output goes to one scratch buffer, over and over: only where the input ends counts.
    static thread_local std::array<Bytef, 64 * 1024> scratch;
    std::span<const std::uint8_t> rest = compressed;
    DeflateEnd end = DeflateEnd::late;
    while (true) {
        if (stream.avail_in == 0 && !rest.empty()) {
            const auto piece = std::min<std::size_t>(rest.size(), std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(rest.data());
            stream.avail_in = static_cast<uInt>(piece);
            rest = rest.subspan(piece);
        }
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            end = stream.avail_in == 0 && rest.empty() ? DeflateEnd::exact : DeflateEnd::early;
            break;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && rest.empty())
            break; // the input ran out before the stream's last block
        if (status != Z_OK) {
            end = DeflateEnd::damaged;
            break;
        }
    }
    ::inflateEnd(&stream);
    return end;
}

} // namespace fw::crypto::detail
