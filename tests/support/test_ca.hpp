// A throw-away certificate authority and a server certificate for 127.0.0.1, made with the
// openssl tool in a temporary folder, for the https tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace signin_test {

struct TestCa {
    std::filesystem::path folder;
    std::string ca_pem;      // the authority's certificate (PEM text)
    std::string server_cert; // path of the server certificate
    std::string server_key;  // path of the server key

    // Makes the authority and a certificate for 127.0.0.1 signed by it; nullopt on failure.
    static std::optional<TestCa> make() {
        TestCa ca;
        ca.folder = std::filesystem::temp_directory_path() /
                    ("signin-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(ca.folder);
        std::string dir = ca.folder.string();
        {
            std::ofstream ext(ca.folder / "server.ext");
            ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        }
        std::string commands =
            "cd '" + dir + "' && " +
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Sign-in Test CA' >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
            "-out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile server.ext >/dev/null 2>&1";
        if (std::system(commands.c_str()) != 0)
            return std::nullopt;
        std::ifstream in(ca.folder / "ca.pem");
        std::stringstream text;
        text << in.rdbuf();
        ca.ca_pem = text.str();
        ca.server_cert = (ca.folder / "server.pem").string();
        ca.server_key = (ca.folder / "server.key").string();
        return ca;
    }

    void remove() const {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
};

} // namespace signin_test
