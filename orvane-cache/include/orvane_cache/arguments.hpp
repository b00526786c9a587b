// Reading the cache commands' arguments into owned, typed values. Every failure is the
// framework's invalid-argument message for the key concerned.
#pragma once

#include <orvane_cache/store.hpp>

#include <framework/base/json.hpp>
#include <framework/core/args.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_cache::arguments {

template <class T> using Read = std::expected<T, std::string>;

// Thread: the caller's. Reads from `args` with the framework's readers (text, optional_text,
// ...) and the cache's own below; the record readers move the JSON values they keep (messages,
// values, extras) out of it, so nothing large is copied.
class Reader : public fw::Args {
  public:
    Reader(std::string_view command, fw::Json& args) : fw::Args(command, args), args_(args) {}
    // The reader of a command table's entry (see fw::arg::with).
    explicit Reader(fw::Invoke& invoke) : Reader(invoke.name, invoke.args) {}

    // A count: a JSON integer from 0 to 2^64 - 1; absent or null gives nullopt.
    Read<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
    Read<std::vector<std::string>> texts(std::string_view key) const;
    Read<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    // Any JSON value; absent or null gives nullopt.
    Read<std::optional<fw::Json>> optional_any(std::string_view key);

    Read<std::vector<PutEntry>> put_entries(std::string_view key);
    Read<std::vector<TimelineIn>> timelines(std::string_view key);
    Read<PageIn> page(std::string_view key);

  private:
    Read<std::vector<std::string>> texts_of(std::string_view key, const fw::Json& value) const;
    fw::Json& args_;
};

} // namespace orvane_cache::arguments
