// The JSON grammar, once: one reader behind parse(), parse_marked() and is_valid(), so the three
// can never disagree on what is JSON. Open containers are held on an explicit stack rather than
// the call stack, so no input can run the reader out of stack; a sink either builds the value or
// only checks the text. A container nested too deep to build is read by the same grammar with
// the sink muted.
#include "json_text.hpp"

#include <framework/base/ascii.hpp>
#include <framework/base/json.hpp>

#include <locale.h>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fw::json {
namespace {

void append_code_point(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) { // lone surrogates included: the three-byte form
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A number written in the C locale whatever the process's locale says (GTK sets it from the
// environment, and some locales write the decimal point as a comma).
double strtod_c(const std::string& token) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(token.c_str(), nullptr, c_locale);
}

// The closing brackets of the open containers, innermost last. The levels a document may be
// built with are held in place; deeper ones (inside a part passed over as too deep) on the heap.
class Closers {
  public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    char back() const { return size_ <= NEAR ? near_[size_ - 1] : far_.back(); }
    void push(char closer) {
        if (size_ < NEAR)
            near_[size_] = closer;
        else
            far_.push_back(closer);
        ++size_;
    }
    void pop() {
        --size_;
        if (size_ >= NEAR)
            far_.pop_back();
    }

  private:
    static constexpr std::size_t NEAR = MAX_DEPTH + 2;
    std::array<char, NEAR> near_;
    std::vector<char> far_;
    std::size_t size_ = 0;
};

// The grammar of RFC 8259 with the program's rules (see parse()). It tells `Sink` what it
// reads, in text order: begin_object(), key() (false refuses a repeated name), begin_array(),
// end_object(), end_array(), the scalars, and too_deep() for a container passed over as nested
// too deep. Sink::builds says whether strings, names and numbers are wanted as values.
// Thread: the caller's; one object reads one text.
template <class Sink> class Grammar {
  public:
    Grammar(std::string_view text, const ParseOptions& options, Sink& sink)
        : s_(text), options_(options), sink_(sink) {}

    // Reads the whole text as one document.
    bool document() {
        if (s_.starts_with("\xEF\xBB\xBF"))
            return fail_plain("a byte-order mark is not part of JSON text");
        skip_space();
        if (!value())
            return false;
        skip_space();
        if (i_ != s_.size())
            return fail("unexpected text after the value");
        return true;
    }

    // What was wrong; a fault of syntax says at which byte.
    const std::string& error() const { return error_; }

  private:
    bool fail(std::string_view what) {
        return fail_plain(std::string(what) + " at byte " + std::to_string(i_));
    }
    bool fail_plain(std::string what) {
        if (error_.empty())
            error_ = std::move(what);
        return false;
    }
    bool at_end() const { return i_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
    // Inside a container passed over as too deep: the sink hears nothing of it.
    bool muted() const { return muted_depth_ != 0; }

    // Called between any two tokens; inlined, as most texts have no space there at all.
    [[gnu::always_inline]] void skip_space() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++i_;
        }
    }

    // One value, with everything nested in it (whitespace before it already passed).
    bool value() {
        for (;;) {
            // At a value.
            if (at_end())
                return fail("unexpected end of text");
            const char c = s_[i_];
            if (c == '{' || c == '[') {
                if (!open(c))
                    return false;
                skip_space();
                if (at_end() || s_[i_] != closers_.back()) {
                    if (c == '{' && !member_name())
                        return false;
                    continue; // to the first member's or element's value
                }
                ++i_;
                close();
            } else if (!scalar()) {
                return false;
            }
            // After a value: a comma or the end of each container it closes.
            for (;;) {
                if (closers_.empty())
                    return true;
                skip_space();
                if (at_end())
                    return fail("unexpected end of text");
                const char closer = closers_.back();
                if (s_[i_] == ',') {
                    ++i_;
                    skip_space();
                    if (closer == '}' && !member_name())
                        return false;
                    break; // to the next value
                }
                if (s_[i_] != closer)
                    return fail(closer == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
                ++i_;
                close();
            }
        }
    }

    // Opens the container at `c` (one of `{[`); one nested deeper than the limit fails the
    // read, or is read muted when too deep parts are to be marked.
    bool open(char c) {
        if (!muted()) {
            if (closers_.size() + 1 > options_.max_depth) {
                if (!options_.mark_too_deep)
                    return fail_plain("nesting deeper than " + std::to_string(options_.max_depth) +
                                      " levels");
                muted_depth_ = closers_.size() + 1;
            } else if (c == '{') {
                sink_.begin_object();
            } else {
                sink_.begin_array();
            }
        }
        ++i_;
        closers_.push(c == '{' ? '}' : ']');
        return true;
    }

    // The innermost container has just been closed.
    void close() {
        const char closer = closers_.back();
        closers_.pop();
        if (!muted()) {
            if (closer == '}')
                sink_.end_object();
            else
                sink_.end_array();
        } else if (closers_.size() + 1 == muted_depth_) {
            muted_depth_ = 0;
            sink_.too_deep();
        }
    }

    // A member's name and its colon, up to its value.
    [[gnu::always_inline]] bool member_name() {
        // Past the limit an early end has always been told as such, wherever it falls.
        if (at_end())
            return fail(muted() ? "unexpected end of text" : "expected a member name");
        if (peek() != '"')
            return fail("expected a member name");
        const bool decode = !muted() && (Sink::builds || options_.reject_repeated_members);
        name_.clear();
        if (!string(decode ? &name_ : nullptr))
            return false;
        if (decode && !sink_.key(name_))
            return fail_plain("repeated member `" + name_ + "`");
        skip_space();
        if (at_end())
            return fail(muted() ? "unexpected end of text" : "expected ':' after a member name");
        if (peek() != ':')
            return fail("expected ':' after a member name");
        ++i_;
        skip_space();
        return true;
    }

    // A string, literal or number.
    bool scalar() {
        const bool heard = !muted();
        switch (peek()) {
        case '"':
            if (Sink::builds && heard) {
                std::string text;
                if (!string(&text))
                    return false;
                sink_.string(std::move(text));
                return true;
            }
            return string(nullptr);
        case 't':
            if (heard)
                sink_.boolean(true);
            return literal("true");
        case 'f':
            if (heard)
                sink_.boolean(false);
            return literal("false");
        case 'n':
            if (heard)
                sink_.null();
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word)
            return fail("invalid literal");
        i_ += word.size();
        return true;
    }

    bool hex4(unsigned& out) {
        if (i_ + 4 > s_.size())
            return fail("invalid \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = ascii::hex_value(s_[i_ + k]);
            if (h < 0)
                return fail("invalid \\u escape");
            out = out * 16 + static_cast<unsigned>(h);
        }
        i_ += 4;
        return true;
    }

    // A \uXXXX escape (after the backslash and the u). A surrogate pair is one code point; a
    // surrogate without its partner (what JSON.stringify writes for half an emoji) is kept as
    // that code unit in its three-byte form, which the writer escapes again.
    bool unicode_escape(std::string* decoded) {
        unsigned unit = 0;
        if (!hex4(unit))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const std::size_t mark = i_;
            i_ += 2;
            unsigned low = 0;
            if (!hex4(low))
                return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
                i_ = mark; // the next escape is read on its own
        }
        if (decoded)
            append_code_point(*decoded, unit);
        return true;
    }

    // A string token; `decoded` (when given) receives its value.
    bool string(std::string* decoded) {
        ++i_; // "
        for (;;) {
            const std::size_t run = i_;
            i_ = detail::plain_run_end(s_, i_);
            if (decoded)
                decoded->append(s_.substr(run, i_ - run));
            if (at_end())
                return fail("unterminated string");
            const unsigned char c = peek();
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c >= 0x80) {
                const std::size_t n = detail::utf8_sequence_length(s_, i_);
                if (n == 0)
                    return fail("invalid UTF-8 in a string");
                if (decoded)
                    decoded->append(s_.substr(i_, n));
                i_ += n;
                continue;
            }
            ++i_; // backslash
            if (at_end())
                return fail("unterminated string");
            const char e = s_[i_++];
            char plain = 0;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                if (!unicode_escape(decoded))
                    return false;
                continue;
            default:
                return fail("invalid escape in a string");
            }
            if (decoded)
                *decoded += plain;
        }
    }

    bool digits() {
        const std::size_t start = i_;
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++i_;
        return i_ > start;
    }

    bool number() {
        const bool heard = !muted();
        const std::size_t start = i_;
        const bool negative = !at_end() && peek() == '-';
        if (negative)
            ++i_;
        if (at_end())
            return fail("unexpected end of text");
        if (peek() == '0')
            ++i_;
        else if (!digits())
            return fail("unexpected character");
        bool fraction = false;
        bool exponent = false;
        if (!at_end() && peek() == '.') {
            ++i_;
            if (!digits())
                return fail("invalid number");
            fraction = true;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++i_;
            if (!digits())
                return fail("invalid number");
            exponent = true;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (!fraction && !exponent) {
            // An integer: signed when negative, unsigned otherwise, a double when it fits
            // neither.
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    if (heard)
                        sink_.integer(v);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    if (heard)
                        sink_.unsigned_integer(v);
                    return true;
                }
            }
        } else if (!(Sink::builds && heard) && !exponent && i_ - start <= 19) {
            return true; // few digits and no exponent: surely a finite double
        }
        double v = 0;
        const auto converted = std::from_chars(first, last, v);
        if (converted.ec == std::errc::result_out_of_range)
            v = strtod_c(std::string(first, last)); // underflow reads as 0 or a subnormal
        if (!std::isfinite(v))
            return fail("number out of range");
        if (heard)
            sink_.floating(v);
        return true;
    }

    std::string_view s_;
    const ParseOptions& options_;
    Sink& sink_;
    std::size_t i_ = 0;
    Closers closers_;
    std::size_t muted_depth_ = 0; // the depth of the container passed over, 0 when none
    std::string name_;            // the member name just read, when names are decoded
    std::string error_;
};

// A sink that only checks: it keeps the names of each open object when repeats are refused.
// Thread: the caller's.
class Checker {
  public:
    static constexpr bool builds = false;

    explicit Checker(const ParseOptions& options) : names_kept_(options.reject_repeated_members) {}

    void begin_object() {
        if (!names_kept_)
            return;
        if (open_ == names_.size())
            names_.emplace_back();
        else
            names_[open_].clear(); // the sets of closed objects are used again
        ++open_;
    }
    void end_object() {
        if (names_kept_)
            --open_;
    }
    bool key(const std::string& name) { return names_[open_ - 1].insert(name).second; }
    void begin_array() {}
    void end_array() {}
    void string(std::string&&) {}
    void boolean(bool) {}
    void null() {}
    void integer(std::int64_t) {}
    void unsigned_integer(std::uint64_t) {}
    void floating(double) {}
    void too_deep() {}

  private:
    bool names_kept_;
    std::vector<std::unordered_set<std::string>> names_;
    std::size_t open_ = 0;
};

// A sink that builds the value, with its own stack of the containers being filled. A part
// passed over as too deep is held as null and its place noted; when a repeated name's later
// member replaces the earlier one, the places noted inside the earlier one are dropped.
// Thread: the caller's.
class Builder {
  public:
    static constexpr bool builds = true;

    explicit Builder(const ParseOptions& options)
        : reject_repeated_(options.reject_repeated_members) {}

    void begin_object() { open(Json::object()); }
    void begin_array() { open(Json::array()); }
    void end_object() { close(); }
    void end_array() { close(); }
    bool key(std::string& name) {
        Frame& frame = frames_.back();
        if (reject_repeated_ && frame.value.get_ref<Json::object_t&>().contains(name))
            return false;
        frame.name = std::move(name);
        frame.marks_before = marks_.size();
        return true;
    }
    void string(std::string&& text) { put(Json(std::move(text))); }
    void boolean(bool value) { put(Json(value)); }
    void null() { put(Json()); }
    void integer(std::int64_t value) { put(Json(value)); }
    void unsigned_integer(std::uint64_t value) { put(Json(value)); }
    void floating(double value) { put(Json(value)); }
    void too_deep() {
        Json::json_pointer at;
        for (const Frame& frame : frames_) {
            if (frame.value.is_array())
                at /= frame.value.size();
            else
                at /= frame.name;
        }
        marks_.emplace_back(std::move(at));
        put(Json());
    }

    Marked take() {
        Marked read{std::move(root_), {}};
        for (auto& mark : marks_)
            if (mark)
                read.too_deep.push_back(std::move(*mark));
        return read;
    }

  private:
    struct Frame {
        Json value;
        std::string name;             // of the member being read, in an object
        std::size_t marks_before = 0; // marks_ noted before that member
        // The members holding noted places, and which ones (made when there are any).
        std::unique_ptr<std::map<std::string, std::pair<std::size_t, std::size_t>>> marked = {};
    };

    void open(Json container) {
        if (frames_.empty())
            frames_.reserve(8); // most documents nest no deeper: one allocation
        frames_.emplace_back().value = std::move(container);
    }

    void close() {
        Json done = std::move(frames_.back().value);
        frames_.pop_back();
        put(std::move(done));
    }

    void put(Json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return;
        }
        Frame& frame = frames_.back();
        if (frame.value.is_array()) {
            frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
            return;
        }
        if (!marks_.empty())
            note_marks(frame);
        // Of a repeated name the later member wins.
        frame.value.get_ref<Json::object_t&>().insert_or_assign(std::move(frame.name),
                                                                std::move(value));
    }

    // Before the member being read is stored in `frame`: what it replaces no longer counts.
    void note_marks(Frame& frame) {
        const std::pair<std::size_t, std::size_t> inside{frame.marks_before, marks_.size()};
        if (!frame.marked)
            frame.marked = std::make_unique<decltype(frame.marked)::element_type>();
        auto earlier = frame.marked->find(frame.name);
        if (earlier != frame.marked->end()) {
            for (std::size_t k = earlier->second.first; k < earlier->second.second; ++k)
                marks_[k].reset();
            if (inside.first == inside.second)
                frame.marked->erase(earlier);
            else
                earlier->second = inside;
        } else if (inside.first != inside.second) {
            frame.marked->emplace(frame.name, inside);
        }
    }

    bool reject_repeated_;
    std::vector<Frame> frames_;
    Json root_;
    std::vector<std::optional<Json::json_pointer>> marks_; // dropped ones are empty
};

} // namespace

std::expected<Marked, std::string> parse_marked(std::string_view text, ParseOptions options) {
    Builder builder(options);
    Grammar<Builder> grammar(text, options, builder);
    if (!grammar.document())
        return std::unexpected(grammar.error());
    return builder.take();
}

std::expected<Json, std::string> parse(std::string_view text, ParseOptions options) {
    auto read = parse_marked(text, options);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::move(read->value);
}

bool is_valid(std::string_view text, ParseOptions options) {
    Checker checker(options);
    return Grammar<Checker>(text, options, checker).document();
}

} // namespace fw::json
