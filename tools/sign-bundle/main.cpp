// sign-bundle: makes Ed25519 key pairs and signs web-bundle zips for test update servers.
//   sign-bundle keygen                      prints the private seed and the public key (base64)
//   sign-bundle sign KEYFILE LABEL PRODUCT VERSION ZIP
//                                           prints {"version","sha256","signature"} for ZIP
// The private key is read from KEYFILE (base64 seed); no key is built in.
#include "signer.hpp"

#include <framework/crypto/bytes.hpp>
#include <framework/crypto/digest.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string read_all(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

int usage() {
    std::cerr << "usage: sign-bundle keygen\n"
                 "       sign-bundle sign KEYFILE LABEL PRODUCT VERSION ZIP\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "keygen") {
        auto pair = orvane_sign::generate();
        if (!pair) {
            std::cerr << "sign-bundle: " << pair.error() << '\n';
            return 1;
        }
        std::cout << "secret " << pair->secret << "\npublic " << pair->public_key << '\n';
        return 0;
    }
    if (argc != 7 || std::string(argv[1]) != "sign")
        return usage();
    bool key_ok = false;
    bool zip_ok = false;
    const std::string secret = trimmed(read_all(argv[2], key_ok));
    const std::string zip = read_all(argv[6], zip_ok);
    if (!key_ok || !zip_ok) {
        std::cerr << "sign-bundle: cannot read " << (key_ok ? argv[6] : argv[2]) << '\n';
        return 1;
    }
    const std::string digest = fw::crypto::sha256_hex(fw::crypto::bytes_of(zip));
    auto signature =
        orvane_sign::sign(secret, orvane_sign::message(argv[3], argv[4], argv[5], digest));
    if (!signature) {
        std::cerr << "sign-bundle: " << signature.error() << '\n';
        return 1;
    }
    // The version is printed as given; callers pass JSON-safe versions.
    std::cout << "{\"version\":\"" << argv[5] << "\",\"sha256\":\"" << digest
              << "\",\"signature\":\"" << *signature << "\"}\n";
    return 0;
}
