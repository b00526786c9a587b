// A JSON validator that builds nothing: the read path checks stored JSON text with it before
// splicing the text into an answer, so it must cost little more than a scan of the bytes.
#include "framework/ascii.hpp"
#include "framework/json.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fw::json {
namespace {

class Validator {
  public:
    Validator(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

    bool run() {
        skip_space();
        if (!value(0))
            return false;
        skip_space();
        return i_ == s_.size();
    }

  private:
    bool at_end() const { return i_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

    void skip_space() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++i_;
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word)
            return false;
        i_ += word.size();
        return true;
    }

    bool value(std::size_t depth) {
        if (at_end())
            return false;
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object(std::size_t depth) {
        if (depth > options_.max_depth)
            return false;
        ++i_; // {
        std::vector<std::string> names;
        skip_space();
        if (!at_end() && peek() == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            if (at_end() || peek() != '"')
                return false;
            std::string name;
            if (!string(options_.reject_repeated_members ? &name : nullptr))
                return false;
            if (options_.reject_repeated_members) {
                for (const auto& seen : names)
                    if (seen == name)
                        return false;
                names.push_back(std::move(name));
            }
            skip_space();
            if (at_end() || peek() != ':')
                return false;
            ++i_;
            skip_space();
            if (!value(depth))
                return false;
            skip_space();
            if (at_end())
                return false;
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == '}') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    bool array(std::size_t depth) {
        if (depth > options_.max_depth)
            return false;
        ++i_; // [
        skip_space();
        if (!at_end() && peek() == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(depth))
                return false;
            skip_space();
            if (at_end())
                return false;
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == ']') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    bool hex4(unsigned& out) {
        if (i_ + 4 > s_.size())
            return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            int h = ascii::hex_value(s_[i_ + k]);
            if (h < 0)
                return false;
            out = out * 16 + static_cast<unsigned>(h);
        }
        i_ += 4;
        return true;
    }

    // A string token; `decoded` (when given) receives the raw bytes between the quotes with
    // escapes left as written, which is enough to compare member names of one document.
    bool string(std::string* decoded) {
        ++i_; // "
        std::size_t start = i_;
        while (!at_end()) {
            unsigned char c = peek();
            if (c == '"') {
                if (decoded)
                    decoded->assign(s_.substr(start, i_ - start));
                ++i_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++i_;
                if (at_end())
                    return false;
                char e = s_[i_++];
                if (e == 'u') {
                    unsigned unit = 0;
                    if (!hex4(unit))
                        return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return false; // lone low surrogate
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        unsigned low = 0;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                    }
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                           e != 'r' && e != 't') {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++i_;
                continue;
            }
            if (!utf8_sequence())
                return false;
        }
        return false;
    }

    bool utf8_sequence() {
        unsigned char c = peek();
        std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i_ + n > s_.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80)
                return false;
        unsigned char c1 = static_cast<unsigned char>(s_[i_ + 1]);
        if (n == 2 && c < 0xC2)
            return false;
        if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))
            return false;
        if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))
            return false;
        i_ += n;
        return true;
    }

    bool digits() {
        std::size_t start = i_;
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++i_;
        return i_ > start;
    }

    bool number() {
        std::size_t start = i_;
        if (!at_end() && peek() == '-')
            ++i_;
        if (at_end())
            return false;
        if (peek() == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        bool floating = false;
        if (!at_end() && peek() == '.') {
            ++i_;
            if (!digits())
                return false;
            floating = true;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++i_;
            if (!digits())
                return false;
            floating = true;
        }
        // Like the full parser, a number too large for a double is refused.
        if (floating || i_ - start > 19) {
            std::string token(s_.substr(start, i_ - start));
            double parsed = std::strtod(token.c_str(), nullptr);
            if (!std::isfinite(parsed))
                return false;
        }
        return true;
    }

    std::string_view s_;
    const ParseOptions& options_;
    std::size_t i_ = 0;
};

} // namespace

bool is_valid(std::string_view text, ParseOptions options) {
    return Validator(text, options).run();
}

} // namespace fw::json
