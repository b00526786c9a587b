// Compares fw::Url and the form-urlencoded helpers with Node's URL and URLSearchParams.
#include "url_api_fields.hpp"

#include <framework/base/json.hpp>
#include <framework/base/url.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

// Inputs grouped by what they exercise; each is checked field by field against Node.
const std::vector<Case> URL_CASES = {
    // Special schemes, case and default ports.
    {"http://example.com", {}},
    {"HTTPS://Example.COM:443/Path", {}},
    {"http://example.com:80/", {}},
    {"https://example.com:80/", {}},
    {"ws://example.com:80/chat", {}},
    {"wss://example.com:443/", {}},
    {"ftp://example.com:21/pub", {}},
    {"ftp://example.com:22/pub", {}},
    {"HtTp://ExAmPlE.cOm/A/b?C#D", {}},
    // Ports: out of range, leading zeros, empty, not a number.
    {"http://example.com:65535/", {}},
    {"http://example.com:65536/", {}},
    {"http://example.com:0/", {}},
    {"http://example.com:0080/", {}},
    {"http://example.com:000000000000000000000008080/", {}},
    {"http://example.com:/", {}},
    {"http://example.com:8a/", {}},
    {"http://example.com:-1/", {}},
    {"http://example.com:99999999999999999999/", {}},
    {"foo://example.com:80/", {}},
    {"http://[::1]:8080/", {}},
    // "http:" alone and other host-less special URLs.
    {"http:", {}},
    {"http:/", {}},
    {"http://", {}},
    {"https:", {}},
    {"http:example.com", {}},
    {"http:/example.com/", {}},
    {"http:\\\\example.com\\a\\b", {}},
    {"http:///example.com/", {}},
    {"http:example.com/x", std::string("http://base.org/a/b")},
    {"https:example.com/x", std::string("http://base.org/a/b")},
    {"http://user@/", {}},
    {"http://@example.com/", {}},
    {"http://:@example.com/", {}},
    // IPv4 forms and the "ends in a number" rule.
    {"http://192.168.0.1/", {}},
    {"http://0x7f.1/", {}},
    {"http://0177.0.0.1/", {}},
    {"http://2130706433/", {}},
    {"http://0x7F000001/", {}},
    {"http://127.1/", {}},
    {"http://127.0.1/", {}},
    {"http://1.2.3.4./", {}},
    {"http://1.2.3.4../", {}},
    {"http://1.2.3.4.5/", {}},
    {"http://256.0.0.1/", {}},
    {"http://1.2.3.256/", {}},
    {"http://1.2.65536/", {}},
    {"http://1.16777215/", {}},
    {"http://4294967295/", {}},
    {"http://4294967296/", {}},
    {"http://0x100000000/", {}},
    {"http://0x.0x.0/", {}},
    {"http://09.0.0.1/", {}},
    {"http://0.0.0.08/", {}},
    {"http://a.b.c.09/", {}},
    {"http://a.1.2.3/", {}},
    {"http://example.0x/", {}},
    {"http://example.1a/", {}},
    {"http://1.2.3.4.5.example/", {}},
    {"http://%30%78%37%66.1/", {}},
    {"http://999999999999999999999999/", {}},
    {"foo://1.2.3.4.5/", {}},
    // IPv6 hosts and compression.
    {"http://[::1]/", {}},
    {"http://[0:0:0:0:0:0:0:1]/", {}},
    {"http://[2001:DB8::0:0:1]/", {}},
    {"http://[1:0:0:2:0:0:0:3]/", {}},
    {"http://[1:0:0:2:0:0:3:4]/", {}},
    {"http://[1:2:3:4:5:6:7:8]/", {}},
    {"http://[1:2:3:4:5:6:7:8:9]/", {}},
    {"http://[::]/", {}},
    {"http://[1::]/", {}},
    {"http://[::1.2.3.4]/", {}},
    {"http://[::ffff:192.168.0.1]/", {}},
    {"http://[::1.2.3]/", {}},
    {"http://[::1.2.3.4.5]/", {}},
    {"http://[::01.2.3.4]/", {}},
    {"http://[::1.2.3.256]/", {}},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", {}},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", {}},
    {"http://[:1]/", {}},
    {"http://[1:]/", {}},
    {"http://[1::2::3]/", {}},
    {"http://[12345::]/", {}},
    {"http://[::1/", {}},
    {"http://::1]/", {}},
    {"http://[g::1]/", {}},
    {"http://[0:1:0:1:0:1:0:1]/", {}},
    {"foo://[::1]:80/", {}},
    {"foo://[::1/", {}},
    // Forbidden code points, percent-encoded hosts, opaque hosts.
    {"http://exa mple.com/", {}},
    {"http://exa<mple.com/", {}},
    {"http://exa%mple.com/", {}},
    {"http://exa%25mple.com/", {}},
    {"http://ex%41mple.com/", {}},
    {"http://exa%00mple.com/", {}},
    {"http://exa^mple.com/", {}},
    {"http://exa|mple.com/", {}},
    {"http://exa_mple.com/", {}},
    {"http://exa$mple.com/", {}},
    {"http://exa\x7Fmple.com/", {}},
    {"http://%zz/", {}},
    {"http://%25/", {}},
    {"foo://exa mple/", {}},
    {"foo://exa%mple/", {}},
    {"foo://ExAmPlE/", {}},
    {"foo://ex%41mple/", {}},
    {"foo://h\xC3\xA9llo/", {}},
    {"foo://a^b/", {}},
    {"foo://a<b/", {}},
    {"foo://a{b}/", {}},
    {"http://example.com./", {}},
    {"http://.example.com/", {}},
    {"http://a..b/", {}},
    {"http://./", {}},
    {"http://../", {}},
    // Non-ASCII hosts through punycode.
    {"http://\xC3\x89"
     "cole.fr/",
     {}},
    {"http://b\xC3\xBC"
     "cher.de/",
     {}},
    {"http://B\xC3\x9C"
     "CHER.de/",
     {}},
    {"http://\xC3\x9F.de/", {}},
    {"http://\xE4\xBE\x8B\xE3\x81\x88.jp/", {}},
    {"http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", {}},
    {"http://\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.\xD0\xA0\xD0\xA4/", {}},
    {"http://\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.gr/", {}},
    {"http://\xEF\xBC\xA7\xEF\xBC\xAF.com/", {}},
    {"http://example\xE3\x80\x82"
     "com/",
     {}},
    {"http://\xC4\xB0.com/", {}},
    {"http://ex\xC2\xAD"
     "ample.com/",
     {}},
    {"http://%C3%A9cole.fr/", {}},
    {"http://%C3%28.com/", {}},
    {"http://xn--cole-9oa.fr/", {}},
    {"http://XN--COLE-9OA.fr/", {}},
    {"http://xn--/", {}},
    {"http://xn--a.com/", {}},
    {"http://xn--abc-.com/", {}},
    {"http://xn--zz-zzz!.com/", {}},
    {"http://\xF0\x9F\x98\x80.example/", {}},
    {"http://caf\xC3\xA9.example:8080/menu", {}},
    {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", {}},
    {"http://a\xC2\xA0"
     "b.com/",
     {}},
    {"http://\xE2\x80\xA8.com/", {}},
    // Credentials.
    {"http://user:pass@example.com/", {}},
    {"http://user@example.com/", {}},
    {"http://user:@example.com/", {}},
    {"http://:pass@example.com/", {}},
    {"http://us er:pa ss@example.com/", {}},
    {"http://a@b@example.com/", {}},
    {"http://a:b:c@example.com/", {}},
    {"http://a%40b:c%3Ad@example.com/", {}},
    {"http://\xC3\xA4:\xC3\xB6@example.com/", {}},
    {"http://u;=[]^|:p/@example.com/", {}},
    {"http://user:pass@example.com:8080/", {}},
    {"foo://user:pass@host/", {}},
    {"foo://user@/", {}},
    {"http://a:b@/", {}},
    {"http://user:pass@/x", {}},
    // Percent encoding of paths, queries and fragments.
    {"http://example.com/a b/c\"d<e>f`g{h}i|j^k", {}},
    {"http://example.com/%2f%ZZ%", {}},
    {"http://example.com/caf\xC3\xA9", {}},
    {"http://example.com/\xF0\x9F\x98\x80", {}},
    {"http://example.com/?a b\"c#d", {}},
    {"http://example.com/?a'b<c>d", {}},
    {"foo://example.com/?a'b<c>d", {}},
    {"http://example.com/?caf\xC3\xA9", {}},
    {"http://example.com/#a b\"c<d>e`f#g", {}},
    {"http://example.com/#caf\xC3\xA9", {}},
    {"http://example.com/?", {}},
    {"http://example.com/#", {}},
    {"http://example.com/?#", {}},
    {"http://example.com/??a", {}},
    {"http://example.com/a%00b\x01"
     "c",
     {}},
    {"http://example.com/a\x7F"
     "b",
     {}},
    {"http://example.com/\xFF\xFE", {}},
    // Backslashes.
    {"http:\\\\example.com\\a\\b\\..\\c", {}},
    {"http://example.com\\a", {}},
    {"foo://example.com\\a\\b", {}},
    {"\\\\server\\share", std::string("http://base.org/x")},
    {"\\x", std::string("http://base.org/a/b")},
    {"\\x", std::string("foo://base/a/b")},
    // Whitespace and controls.
    {"  http://example.com/  ", {}},
    {"\x01\x1F http://example.com/ \x1F", {}},
    {"ht\ttp://exa\nmple.com/p\rath", {}},
    {"http://example.com/a b ", {}},
    {"http://example.com/\x0Ct", {}},
    {"http://exa\x0Cmple.com/", {}},
    {"   ", {}},
    {"", {}},
    {"", std::string("http://base.org/a/b?q#f")},
    {"\t", std::string("http://base.org/a/b?q#f")},
    // Dot segments.
    {"http://example.com/a/./b/../c", {}},
    {"http://example.com/a/b/..", {}},
    {"http://example.com/a/b/.", {}},
    {"http://example.com/../../..", {}},
    {"http://example.com/a/%2e/b/%2E%2e/c", {}},
    {"http://example.com/a/.%2E/b", {}},
    {"http://example.com/a/..?q", {}},
    {"http://example.com/a/.#f", {}},
    {"http://example.com/...", {}},
    {"http://example.com/a/..b", {}},
    {"foo://host/a/../b/./c", {}},
    {"foo:/a/../..//b", {}},
    {"foo:/.//p", {}},
    {"foo:/..//p", {}},
    {"web+demo:/.//not-a-host/", {}},
    // Relative resolution.
    {"b/c", std::string("http://example.com/a/d")},
    {"/b/c", std::string("http://example.com/a/d")},
    {"../c", std::string("http://example.com/a/b/d")},
    {"../../../c", std::string("http://example.com/a/b")},
    {"?q=1", std::string("http://example.com/a/b?x#y")},
    {"#frag", std::string("http://example.com/a/b?x#y")},
    {"//other.org/p", std::string("https://example.com/a/b")},
    {"///other.org/p", std::string("https://example.com/a/b")},
    {".", std::string("http://example.com/a/b")},
    {"..", std::string("http://example.com/a/b/")},
    {"g;x?y#s", std::string("http://a/b/c/d;p?q")},
    {"http:g", std::string("http://a/b/c/d;p?q")},
    {"ftp:g", std::string("http://a/b/c/d;p?q")},
    {"x", std::string("foo://host/a/b")},
    {"//h2/x", std::string("foo://host/a/b")},
    {"x", std::string("foo:/a/b")},
    {"x", std::string("mailto:user@example.com")},
    {"#x", std::string("mailto:user@example.com")},
    {"?x", std::string("mailto:user@example.com")},
    {"x", {}},
    {"/x", {}},
    {"//x/y", {}},
    {"?x", {}},
    {"#x", {}},
    {"1http://example.com", {}},
    {"a+b-c.d://x/", {}},
    {"a_b://x/", {}},
    {"http://example.com/", std::string("foo:opaque")},
    // File URLs and Windows drive letters.
    {"file:///home/user/a%20b.txt", {}},
    {"file:/home/user", {}},
    {"file:home/user", {}},
    {"file://localhost/etc/hosts", {}},
    {"file://LOCALHOST/etc", {}},
    {"file://server/share/x", {}},
    {"file://SERVER/share", {}},
    {"file://server:80/x", {}},
    {"file://user@server/x", {}},
    {"file:///C:/Windows/", {}},
    {"file:///C|/Windows/", {}},
    {"file://C:/Windows/", {}},
    {"file:C:/Windows", {}},
    {"file:/C|/x/../../..", {}},
    {"file:///C:/a/../..", {}},
    {"file:", {}},
    {"file://", {}},
    {"file:?q", {}},
    {"file:#f", {}},
    {"file:\\\\server\\share", {}},
    {"file://[::1]/x", {}},
    {"file://1.2.3.4.5/x", {}},
    {"file://0x7f.1/x", {}},
    {"x", std::string("file:///a/b")},
    {"/x", std::string("file:///C:/a/b")},
    {"C|/x", std::string("file:///a/b")},
    {"D:", std::string("file:///C:/a/b")},
    {"..", std::string("file:///C:/")},
    {"?q", std::string("file:///a/b")},
    {"#f", std::string("file:///a/b?q")},
    {"", std::string("file:///a/b?q#f")},
    {"//host/x", std::string("file:///a/b")},
    {"file:x", std::string("file:///a/b")},
    {"file:/x", std::string("file://server/a/b")},
    {"/x", std::string("file://server/a/b")},
    // Opaque paths and other non-special schemes.
    {"mailto:User@Example.COM", {}},
    {"mailto:a b@example.com?subject=hi there#x y", {}},
    {"tel:+1-555-0100", {}},
    {"data:text/plain,Hello%20World!", {}},
    {"data:space ?query", {}},
    {"javascript:alert(1)", {}},
    {"about:blank", {}},
    {"urn:isbn:0451450523", {}},
    {"foo:\x01\xC3\xA9\x7F", {}},
    {"foo:a\\b", {}},
    {"sc:\\../", {}},
    {"blob:https://example.com:8443/uuid", {}},
    {"blob:http://example.com/uuid", {}},
    {"blob:file:///x", {}},
    {"blob:ftp://example.com/", {}},
    {"blob:invalid", {}},
    {"orvane-chat://open/chats/42?x=1#y", {}},
    {"orvane-chat://auth?code=abc&state=xyz", {}},
    {"orvane-chat:/chats/42", {}},
    {"orvane-chat:chats/42", {}},
    {"orvane-chat://", {}},
    {"orvane-chat:///x", {}},
    {"orvane-chat://Host/Path", {}},
    {"app://localhost/", {}},
    {"app://localhost/index.html?x", {}},
    {"foo://", {}},
    {"foo:///", {}},
    {"foo://h:/", {}},
    {"foo://h:99999/", {}},
    {"foo://h:8080", {}},
    {"foo:", {}},
    {"foo:/", {}},
    {"foo:?x", {}},
    {"foo:#x", {}},
    {"foo://host?x", {}},
    {"foo://@/", {}},
    {"foo://%/", {}},
    {"foo://\xC3\xB1/", {}},
    {"foo:// /", {}},
    {"javascript:/../x", {}},
    {"foo:/\\x", {}},
    {"http:/\\/\\/example.com", {}},
    // Embedded and trailing NUL bytes.
    {std::string("http://a\0b/", 11), {}},
    {std::string("http://ab/\0", 11), {}},
    {std::string("http://ab/p\0q", 13), {}},
    {std::string("foo://a\0b/", 10), {}},
    // More hosts: percent-encoded brackets, empty IPv4 parts, zero runs.
    {"http://%5B::1%5D/", {}},
    {"http://0..0x300/", {}},
    {"http://192.168.0.257/", {}},
    {"http://192.168.0.257.com/", {}},
    {"http://[0:0::0:0:8]/", {}},
    {"http://[1:0::]/", {}},
    {"http://[0::0:0:0:0:0:0:0]/", {}},
    {"http://[::ffff]/", {}},
    {"http://[1:2:0:0:5:0:0:0]/", {}},
    {"http://user:pass@[::1]:81/", {}},
    {"HTTP://EXAMPLE.COM:80", {}},
    {"wss://example.com:444/", {}},
    {"http://example.com/foo%2Fbar%2e%2E", {}},
    // More file URLs.
    {"file:..", {}},
    {"file:/..", {}},
    {"file:///./C:/x", {}},
    {"file:///C:/../x", {}},
    {"file://C|/x", {}},
    {"file://localhost/C:/x", {}},
    {"file:c:\\foo\\bar", {}},
    {"file:/C:/x/..", {}},
    {"/C:/x", std::string("file:///D:/a")},
    {"C:", std::string("file:///D:/a")},
    {"\\\\server\\file", std::string("file:///a")},
    {"file:?x", std::string("file:///a/b?q")},
    {"file:", std::string("file:///a/b?q#f")},
    {"file://h/x", std::string("file:///a")},
    {"..", std::string("file://h/C:/a")},
    {"http://a:b@c:29/d", std::string("http://example.org/foo/bar")},
};

// Pairs for the serializer and texts for the parser of application/x-www-form-urlencoded.
const std::vector<std::vector<std::pair<std::string, std::string>>> ENCODE_CASES = {
    {},
    {{"a", "1"}},
    {{"app", "chat"},
     {"native", "1"},
     {"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}},
    {{"a b", "c+d"}, {"e&f", "g=h"}},
    {{"", ""}, {"", "x"}, {"x", ""}},
    {{"*-._", "!'()~"}},
    {{"caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
    {{"%", "%25"}, {"/?#[]@", "$,;:"}},
    {{"\t\n\r", "\x01\x7F"}},
    {{"a", "1"}, {"a", "2"}},
};

const std::vector<std::string> DECODE_CASES = {
    "",
    "a=1",
    "a=1&b=2&a=3",
    "a+b=c+d",
    "a%20b=c%2Bd",
    "&&a=1&&",
    "a",
    "a=",
    "=b",
    "=",
    "a==b=c",
    "?a=1",
    "%zz=%4",
    "%FF=%C3%28",
    "caf%C3%A9=%F0%9F%98%80",
    "caf\xC3\xA9=1",
    "%e2%82=x",
    "a=b;c=d",
};

struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) {
            std::remove(path.c_str());
        }
    }
};

// Runs the oracle script on the request and returns its parsed answer.
fw::Json ask_node(const fw::Json& request) {
    TempFile file{"/tmp/url-oracle-XXXXXX"};
    const int fd = mkstemp(file.path.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    close(fd);
    std::ofstream(file.path) << request.dump();

    const std::string command =
        std::string("'") + ORVANE_NODE + "' '" + URL_ORACLE_SCRIPT + "' '" + file.path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run node";
        return {};
    }
    std::string output;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) {
        output.append(chunk, n);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "node failed";
    auto answer = fw::Json::parse(output, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << output;
    return answer;
}

// Random inputs: pieces that steer the parser into every state, glued together.
std::vector<Case> random_cases(unsigned seed, std::size_t count) {
    static const std::vector<std::string> pieces = {"http:",
                                                    "https:",
                                                    "HTTP:",
                                                    "ws:",
                                                    "ftp:",
                                                    "file:",
                                                    "foo:",
                                                    "//",
                                                    "/",
                                                    "\\",
                                                    "\\\\",
                                                    "a",
                                                    "B",
                                                    "1",
                                                    "0",
                                                    "0x",
                                                    "0X1f",
                                                    "09",
                                                    "255",
                                                    "256",
                                                    "4294967295",
                                                    ".",
                                                    "..",
                                                    "%2e",
                                                    "%2E%2e",
                                                    "@",
                                                    ":",
                                                    "::",
                                                    "[",
                                                    "]",
                                                    "[::1]",
                                                    "[1:2::3]",
                                                    "?",
                                                    "#",
                                                    " ",
                                                    "\t",
                                                    "\n",
                                                    "%",
                                                    "%41",
                                                    "%zz",
                                                    "%00",
                                                    "\x01",
                                                    "\x7F",
                                                    "-",
                                                    "_",
                                                    "~",
                                                    "'",
                                                    "\"",
                                                    "<",
                                                    ">",
                                                    "^",
                                                    "|",
                                                    "{",
                                                    "}",
                                                    "`",
                                                    "+",
                                                    "=",
                                                    "&",
                                                    ";",
                                                    "C:",
                                                    "c|",
                                                    "localhost",
                                                    "example.com",
                                                    "127.0.0.1",
                                                    "1.2.3",
                                                    ":80",
                                                    ":0",
                                                    ":65536",
                                                    "\xC3\xA9",
                                                    "\xC3\x84",
                                                    "\xC3\x9F",
                                                    "\xE3\x80\x82",
                                                    "\xEF\xBC\xA1",
                                                    "\xF0\x9F\x98\x80"};
    static const std::vector<std::optional<std::string>> bases = {std::nullopt,
                                                                  "http://ex.com/a/b?q#f",
                                                                  "https://u:p@ex.com:8/a/",
                                                                  "file:///C:/a/b",
                                                                  "file://srv/a",
                                                                  "foo://h/a/b",
                                                                  "foo:/a",
                                                                  "mailto:x"};
    std::mt19937 random(seed);
    std::vector<Case> cases;
    while (cases.size() < count) {
        std::string input;
        const std::size_t length = 1 + random() % 10;
        for (std::size_t i = 0; i < length; ++i) {
            input += pieces[random() % pieces.size()];
        }
        cases.push_back({input, bases[random() % bases.size()]});
    }
    return cases;
}

// Node 20 (ada 2.9) lags the URL Standard in a few places, where the standard's own test data
// (url_standard_test) is the judge instead: a relative input with a later "#" against a base with
// an opaque path; a ".." that empties the path of a non-special URL; "^" in a path, which the
// standard now percent-encodes; a space before "?" or "#" at the end of an opaque path, which it
// now escapes; and "xn--" labels, which ada checks by older rules than UTS #46.
bool node_departs_from_standard(const Case& entry) {
    const std::string& input = entry.input;
    if (entry.base && *entry.base == "mailto:x" && input.find('#') != std::string::npos) {
        return true;
    }
    std::string lower;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    if (lower.find('^') != std::string::npos || lower.find("xn--") != std::string::npos) {
        return true;
    }
    const auto url = fw::Url::parse(input);
    if (url && url->has_opaque_path() &&
        (lower.find(" ?") != std::string::npos || lower.find(" #") != std::string::npos)) {
        return true;
    }
    const bool dots =
        lower.find("..") != std::string::npos || lower.find("%2e") != std::string::npos;
    const bool special_result =
        url ? url->is_special() : entry.base && fw::Url::parse(*entry.base)->is_special();
    return dots && !special_result;
}

bool node_available() {
    return std::string_view(ORVANE_NODE).size() > 0;
}

fw::Json our_answer(const Case& entry) {
    std::optional<fw::Url> base;
    if (entry.base) {
        auto parsed_base = fw::Url::parse(*entry.base);
        if (!parsed_base) {
            return {{"failure", true}};
        }
        base = std::move(*parsed_base);
    }
    auto url = fw::Url::parse(entry.input, base ? &*base : nullptr);
    if (!url) {
        EXPECT_FALSE(url.error().empty());
        return {{"failure", true}};
    }
    return url_test::api_fields(*url);
}

// JSON text keeps control characters readable in failure messages.
std::string describe(const Case& entry) {
    fw::Json shown = {{"input", fw::utf8_lossy(entry.input)}};
    if (entry.base) {
        shown["base"] = *entry.base;
    }
    return shown.dump();
}

} // namespace

void compare_with_node(std::vector<Case> cases) {
    std::erase_if(cases, node_departs_from_standard);
    fw::Json request = {{"urls", fw::Json::array()}};
    for (const auto& entry : cases) {
        // Node receives the same text that our parser reads (invalid UTF-8 already as U+FFFD).
        fw::Json item = {{"input", fw::utf8_lossy(entry.input)}, {"base", nullptr}};
        if (entry.base) {
            item["base"] = *entry.base;
        }
        request["urls"].push_back(item);
    }
    const fw::Json answer = ask_node(request);
    ASSERT_TRUE(answer.contains("urls"));
    ASSERT_EQ(answer["urls"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fw::Json expected = answer["urls"][i];
        const fw::Json actual = our_answer(cases[i]);
        if (expected.contains("failure") || actual.contains("failure")) {
            EXPECT_EQ(actual.contains("failure"), expected.contains("failure"))
                << describe(cases[i]) << "\n  node: " << expected.dump()
                << "\n  ours: " << actual.dump();
            continue;
        }
        for (const auto& [field, value] : expected.items()) {
            EXPECT_EQ(actual[field], value) << describe(cases[i]) << " field " << field;
        }
    }
}

TEST(UrlOracle, ParsesLikeNode) {
    if (!node_available()) {
        GTEST_SKIP() << "node is not installed: the comparison with Node's URL is skipped";
    }
    compare_with_node(URL_CASES);
}

TEST(UrlOracle, RandomInputsParseLikeNode) {
    if (!node_available()) {
        GTEST_SKIP() << "node is not installed: the comparison with Node's URL is skipped";
    }
    std::vector<Case> cases = random_cases(20261216, 6000);
    ASSERT_GT(std::count_if(cases.begin(), cases.end(),
                            [](const Case& entry) { return !node_departs_from_standard(entry); }),
              4000);
    compare_with_node(std::move(cases));
}

TEST(UrlOracle, FormUrlencodedLikeUrlSearchParams) {
    if (!node_available()) {
        GTEST_SKIP() << "node is not installed: the comparison with URLSearchParams is skipped";
    }
    fw::Json request = {{"encode", fw::Json::array()}, {"decode", DECODE_CASES}};
    for (const auto& pairs : ENCODE_CASES) {
        fw::Json list = fw::Json::array();
        for (const auto& [name, value] : pairs) {
            list.push_back({name, value});
        }
        request["encode"].push_back(list);
    }
    const fw::Json answer = ask_node(request);
    ASSERT_EQ(answer["encode"].size(), ENCODE_CASES.size());
    ASSERT_EQ(answer["decode"].size(), DECODE_CASES.size());
    for (std::size_t i = 0; i < ENCODE_CASES.size(); ++i) {
        EXPECT_EQ(fw::form_urlencode(ENCODE_CASES[i]), answer["encode"][i].get<std::string>())
            << "pairs #" << i;
    }
    for (std::size_t i = 0; i < DECODE_CASES.size(); ++i) {
        fw::Json ours = fw::Json::array();
        for (const auto& [name, value] : fw::form_urldecode(DECODE_CASES[i])) {
            ours.push_back({name, value});
        }
        EXPECT_EQ(ours, answer["decode"][i]) << "text: " << DECODE_CASES[i];
    }
}
