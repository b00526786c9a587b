// Strict base64: RFC 4648's examples in both forms, and every lax spelling refused.
#include <framework/crypto/base64.hpp>
#include <framework/crypto/bytes.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace crypto = fw::crypto;
using crypto::Base64;

// Turns bytes back into a std::string so a decoded result compares directly with the expected
// text.
std::string text_of(const fw::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, Rfc4648ExamplesBothWays) {
    struct Case {
        std::string bytes, standard, url_safe;
    };
    // Each case gives the raw bytes, the padded standard spelling and the unpadded URL-safe
    // spelling; the empty case checks that zero-length input encodes and decodes to nothing. The
    // last case's encoding uses only the characters where the two alphabets differ, '+' and '/'
    // against '-' and '_'.
    for (const auto& c :
         {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
          Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
          Case{"fooba", "Zm9vYmE=", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
          Case{"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
        EXPECT_EQ(crypto::base64_encode(crypto::bytes_of(c.bytes)), c.standard);
        EXPECT_EQ(crypto::base64_encode(crypto::bytes_of(c.bytes), Base64::url_safe), c.url_safe);
        auto standard = crypto::base64_decode(c.standard);
        // ASSERT ends the whole test, not just this case, before an empty result would be
        // dereferenced; the streamed text names the spelling that was refused.
        ASSERT_TRUE(standard) << c.standard;
        EXPECT_EQ(text_of(*standard), c.bytes);
        auto url_safe = crypto::base64_decode(c.url_safe, Base64::url_safe);
        ASSERT_TRUE(url_safe) << c.url_safe;
        EXPECT_EQ(text_of(*url_safe), c.bytes);
    }
}

TEST(Base64, RefusesLaxSpellings) {
    struct Case {
        const char* name;
        std::string text;
        Base64 form;
    };
    // Each spelling breaks one rule on its own: padding count and position, nonzero bits left in
    // the last character, the other alphabet, white space, a trailing line break and any character
    // outside the alphabet. The URL-safe form refuses padding altogether, and a lone character
    // holds six bits, fewer than one byte.
    for (const auto& c : {
             Case{"missing padding", "Zg", Base64::standard},
             Case{"too much padding", "Zg===", Base64::standard},
             Case{"padding inside", "Zg==Zg==", Base64::standard},
             Case{"stray bits before the padding", "Zh==", Base64::standard},
             Case{"URL-safe alphabet", "-_-_", Base64::standard},
             Case{"white space", "Zm9v Yg==", Base64::standard},
             Case{"line break at the end", "Zm9v\n", Base64::standard},
             Case{"other character", "Zm9*", Base64::standard},
             Case{"padding in the URL-safe form", "Zg==", Base64::url_safe},
             Case{"standard alphabet in the URL-safe form", "+/+/", Base64::url_safe},
             Case{"stray bits in the URL-safe form", "Zh", Base64::url_safe},
             Case{"a lone character", "Z", Base64::url_safe},
         })
        EXPECT_FALSE(crypto::base64_decode(c.text, c.form)) << c.name;
}

} // namespace
