// Opening and verifying a 5 MB web bundle (digest, signature, zip index, version entry) beside a
// bare SHA-256 of the same bytes, in alternating rounds.
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>

#include <bench_summary.hpp>
#include <openssl/evp.h>
#include <signer.hpp>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bundle = orvane_shell::bundle;

namespace {

// Written into desktop-bundle.json and also signed into the signature message, so the version
// entry in the archive and the signed version agree.
constexpr std::string_view VERSION = "2024.06.01-1200-abcdef";

// A web app of about 5 MB: many files of mixed compressibility, like a real export.
std::string make_bundle() {
    // zip_open works on a path, so the archive is written to a temporary file, read back into
    // memory and then deleted.
    const auto path = std::filesystem::temp_directory_path() / "orvane-bench-bundle.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The fixed seed makes every run produce the same file contents.
    std::mt19937 random(42);
    std::vector<std::string> files;
    files.push_back("<!doctype html><title>bench</title>");
    files.push_back(std::string(R"({"version":")") + std::string(VERSION) + "\"}");
    std::size_t total = 0;
    // With 64 KiB chunks the loop stops at exactly 5 MiB: 80 chunks, so 82 files in all, named
    // chunk-2 to chunk-81.
    while (total < 5 * 1024 * 1024) {
        std::string data(64 * 1024, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i % 3 == 0 ? random() : 'a' + random() % 4);
        total += data.size();
        files.push_back(std::move(data));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = i == 0   ? "index.html"
                                 : i == 1 ? "desktop-bundle.json"
                                          : "assets/chunk-" + std::to_string(i) + ".js";
        // With freep 0 libzip reads the buffer without owning it, and it reads it only at
        // zip_close, so `files` must live until then.
        zip_source_t* source = zip_source_buffer(archive, files[i].data(), files[i].size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

// The signature covers the label, "chat", VERSION and the digest of the zip, the same fields that
// bundle::verify checks in main.
struct Fixture {
    std::string zip = make_bundle();
    std::string sha256 = bundle::sha256_hex(zip);
    orvane_sign::KeyPair keys = orvane_sign::generate().value();
    std::string signature =
        orvane_sign::sign(keys.secret,
                          orvane_sign::message(orvane_shell::build::bundle_signature_label, "chat",
                                               VERSION, sha256))
            .value();
};

// The static local is built once, on the first call, so building the bundle and generating keys
// stay outside the timed rounds.
const Fixture& fixture() {
    static const Fixture made;
    return made;
}

} // namespace

int main(int argc, char** argv) {
    const auto& f = fixture();
    const bundle::Trust trust{f.keys.public_key, orvane_shell::build::bundle_signature_label};
    bool verified = true;
    bench::Summary summary(argc, argv);
    // Digest, signature, zip index and version entry, as the web-bundle service checks a bundle.
    auto ours = bench::timed(
        [&] {
            // The digest is computed again in every round and compared with the fixture's digest.
            const bool digest_ok = bundle::sha256_hex(f.zip) == f.sha256;
            const bool signed_ok =
                bundle::verify(trust.key, trust.label, "chat", VERSION, f.sha256, f.signature);
            // The zip is copied into fw::Bytes in every round, so the cost of that copy is part of
            // the figure.
            auto opened = bundle::ZipBundle::open(fw::Bytes(f.zip.begin(), f.zip.end()));
            auto entry = opened ? opened->read("desktop-bundle.json") : std::nullopt;
            // One failed round leaves `verified` false for the rest of the run.
            verified = verified && digest_ok && signed_ok && entry;
            benchmark::DoNotOptimize(entry);
        },
        bench::MILLISECONDS);
    auto bare = bench::timed(
        [&] {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            // The baseline hashes the same bytes once with OpenSSL and does nothing else.
            EVP_Digest(f.zip.data(), f.zip.size(), digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        },
        bench::MILLISECONDS);
    // The answer from `checked` marks the figure as failed, with the given text, when any round
    // did not verify.
    summary.compare(
        "open_verify_5mb_bundle", "ms",
        bench::checked(ours,
                       [&] { return std::string(verified ? "" : "the bundle did not verify"); }),
        bare);
    return summary.exit_code();
}
