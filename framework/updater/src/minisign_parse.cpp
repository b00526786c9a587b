// Parsing of minisign public key files, signature files and their strict base64.
#include <framework/base/ascii.hpp>
#include <framework/crypto/base64.hpp>
#include <framework/crypto/ed25519.hpp>
#include <framework/updater/minisign.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fw::updater::minisign {
namespace {

// Every minisign file opens with a line carrying this prefix; only the prefix is checked, and the
// comment text after it is ignored.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
// The third line of a signature file; the text after this prefix becomes the trusted comment,
// which verify checks against the global signature.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Lines split at LF with one trailing CR removed from each; the text after the last LF is a
// line of its own (empty when the text ends with a line break).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        // Skips past the LF. For "a\nb\n" the loop yields "a", "b" and a final empty line, which
        // the trim below drops.
        text.remove_prefix(end + 1);
    }
    // Blank lines at the end carry nothing.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The error names the field through `what`, so callers can pass it straight up without adding
// context.
std::expected<Bytes, std::string> decode_bytes(std::string_view text, std::string_view what) {
    auto decoded = crypto::base64_decode(text);
    if (!decoded)
        return std::unexpected(std::string(what) + " is not valid base64");
    return std::move(*decoded);
}

// The text of a whole file given in base64.
std::optional<std::string> decode_text(std::string_view base64) {
    auto decoded = crypto::base64_decode(base64);
    if (!decoded)
        return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

} // namespace

// Walking from the last byte reads the id as a little-endian number. For example, a first byte of
// 0x0a with seven zero bytes gives 000000000000000A, which is shown as A.
std::string key_id_text(const KeyId& id) {
    constexpr auto digits = ascii::HEX_DIGITS_UPPER;
    std::string text;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text.push_back(digits[*it >> 4]);
        text.push_back(digits[*it & 0x0f]);
    }
    // The minisign tool prints the id as a plain hexadecimal number, without leading zeros.
    auto first = text.find_first_not_of('0');
    // An all-zero id leaves nothing after the trim, so it prints as 0.
    return first == std::string::npos ? "0" : text.substr(first);
}

std::expected<PublicKey, std::string> PublicKey::parse_key_line(std::string_view line) {
    auto bytes = decode_bytes(line, "the public key");
    if (!bytes)
        return std::unexpected(bytes.error());
    // The layout is 2 algorithm bytes, then an 8-byte key id, then a 32-byte Ed25519 key: 2 + 8 +
    // 32 = 42.
    if (bytes->size() != 42)
        return std::unexpected("the public key has the wrong length");
    // Keys carry only the tag Ed; signatures may also carry ED.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    // A trusted key for which forged signatures verify would be no key at all.
    if (crypto::ed25519_small_order_key(key.key))
        return std::unexpected(
            "the public key is a small-order Ed25519 point, for which forged signatures verify");
    return key;
}

std::expected<PublicKey, std::string> PublicKey::parse_file(std::string_view text) {
    auto lines = split_lines(text);
    // Trailing blank lines are already gone, so a key file ending in a newline still has exactly
    // two lines. A blank line between the two lines makes it fail.
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::unexpected("the public key is not a minisign public key file");
    return parse_key_line(lines[1]);
}

// Here the whole file, comment line included, arrives base64 encoded; the updater's build passes
// its configured public key this way.
std::expected<PublicKey, std::string> PublicKey::parse_encoded_file(std::string_view base64) {
    auto text = decode_text(base64);
    if (!text)
        return std::unexpected("the public key is not valid base64");
    return parse_file(*text);
}

std::expected<Signature, std::string> Signature::parse(std::string_view text) {
    auto lines = split_lines(text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature, in that order.
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
        !lines[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected("the signature is not a minisign signature file");

    auto main_line = decode_bytes(lines[1], "the signature");
    if (!main_line)
        return std::unexpected(main_line.error());
    // The layout is 2 algorithm bytes, an 8-byte key id and a 64-byte Ed25519 signature: 2 + 8 +
    // 64 = 74.
    if (main_line->size() != 74)
        return std::unexpected("the signature has the wrong length");

    Signature signature;
    // ED marks a signature over the BLAKE2b-512 of the file, and Ed a signature over the file
    // itself; verify picks the message from this.
    auto algorithm = std::string_view(reinterpret_cast<const char*>(main_line->data()), 2);
    if (algorithm == "ED")
        signature.algorithm = Algorithm::Prehashed;
    else if (algorithm == "Ed")
        signature.algorithm = Algorithm::Legacy;
    else
        return std::unexpected("the signature uses an unsupported algorithm");
    std::copy_n(main_line->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(main_line->begin() + 10, 64, signature.signature.begin());

    // This is everything after the prefix, spaces included, with any trailing CR already removed
    // by split_lines. The global signature must cover exactly these bytes.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));

    auto global = decode_bytes(lines[3], "the global signature");
    if (!global)
        return std::unexpected(global.error());
    if (global->size() != 64)
        return std::unexpected("the global signature has the wrong length");
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

std::expected<Signature, std::string> Signature::parse_encoded(std::string_view base64) {
    auto text = decode_text(base64);
    if (!text)
        return std::unexpected("the signature is not valid base64");
    return parse(*text);
}

} // namespace fw::updater::minisign
