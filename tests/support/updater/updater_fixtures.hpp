// Shared fixtures of the updater tests: temp folders, minisign keys made with the real tool,
// zip packages (zip/zip_builder.hpp), tree snapshots and a local https update server.
#pragma once

#include <framework/base/bytes.hpp>

#include <httplib.h>
#include <local_server.hpp>
#include <test_ca.hpp>
#include <test_files.hpp>
#include <zip/zip_builder.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

using test_files::TempDir;
using zip_test::ZipBuilder;

using test_files::read_text;
using test_files::write_text;
// Runs a shell command; its exit status (-1 when it could not run).
int run(const std::string& command);

// A minisign key pair made with `minisign -G -W`. Thread: the test's.
class SigningKey {
  public:
    explicit SigningKey(const fs::path& folder);
    // The public key file's text and its base64 (the form the updater settings carry).
    std::string public_file() const { return read_text(public_path_); }
    std::string encoded_public() const;
    // Signs `file` with `minisign -S` (legacy form with -l); the signature file's text.
    std::string sign(const fs::path& file, bool legacy = false,
                     const std::string& trusted_comment = {}) const;
    std::string sign_bytes(const fw::Bytes& bytes, bool legacy = false) const;
    bool ok() const { return ok_; }
    const fs::path& secret_path() const { return secret_path_; }

  private:
    fs::path folder_;
    fs::path public_path_;
    fs::path secret_path_;
    bool ok_ = false;
};

std::string base64(std::string_view bytes);

// Every path below `root` with its kind, mode and content (or link target).
std::map<std::string, std::string> snapshot(const fs::path& root);
// The identifier whose installation marker the install trees below carry.
inline constexpr std::string_view IDENTIFIER = "com.orvane.chat";
// An installation marker's text, as the install step writes it.
std::string marker_text(std::string_view program, const std::string& version);

// The install tree of version `version`: a program, a data file, a folder, an inner link and
// the installation marker of `identifier`.
ZipBuilder install_tree(const std::string& version);
// Lays the same tree out on disk.
void lay_out(const fs::path& root, const std::string& version);

// An https server on 127.0.0.1 whose certificate authority this process trusts through
// SSL_CERT_FILE. Thread: created and destroyed on the test's thread.
class HttpsServer {
  public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    bool start() { return server_->start(); }
    httplib::Server& routes() { return server_->routes(); }
    std::string base() const { return server_->base("https"); }
    // Ends every handler that waits in pause() and stops serving.
    void stop() { server_->stop(); }
    // Waits until stop() (or `limit`); for handlers that hang.
    void pause(std::chrono::milliseconds limit) { server_->pause(limit); }
    // The authority the program trusts (through SSL_CERT_FILE) and its server certificate, for
    // other servers of the test.
    const signin_test::TestCa& authority() const { return authority_; }

  private:
    signin_test::TestCa authority_;
    std::unique_ptr<signin_test::LocalServer> server_;
};

} // namespace updater_test
