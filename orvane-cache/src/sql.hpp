// Small helpers the store operations share for binding parameters and running statements.
#pragma once

#include <orvane_cache/connection.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane_cache::sql {

inline Result<void> bind_one(Statement& statement, int index, std::int64_t value) {
    return statement.bind(index, value);
}
inline Result<void> bind_one(Statement& statement, int index, std::string_view value) {
    return statement.bind(index, value);
}
inline Result<void> bind_one(Statement& statement, int index,
                             const std::optional<std::string_view>& value) {
    return value ? statement.bind(index, *value) : statement.bind_null(index);
}

// Resets the statement and binds the values to ?1, ?2, ... in order; the first failure is
// returned.
template <class... Values> Result<void> bind_all(Statement& statement, const Values&... values) {
    statement.reset();
    Result<void> result;
    int index = 1;
    ((result = result ? bind_one(statement, index++, values) : result), ...);
    return result;
}

// Binds and runs a statement that answers no rows.
template <class... Values> Result<void> run(Statement& statement, const Values&... values) {
    if (auto bound = bind_all(statement, values...); !bound)
        return bound;
    return statement.execute();
}

// Prepares (fresh or cached), binds and runs a statement that answers no rows.
template <class... Values> Result<void> run(Result<Statement> statement, const Values&... values) {
    if (!statement)
        return std::unexpected(statement.error());
    return run(*statement, values...);
}

// Binds and steps through the rows: `read(row)` (-> Result<void>) takes each one; its first
// failure ends the query and is returned.
template <class Read, class... Values>
Result<void> each_row(Statement& statement, Read&& read, const Values&... values) {
    if (auto bound = bind_all(statement, values...); !bound)
        return bound;
    for (;;) {
        auto row = statement.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
        if (auto done = read(std::as_const(statement)); !done)
            return done;
    }
}

// Prepares (fresh or cached), binds and steps through the rows as above.
template <class Read, class... Values>
Result<void> each_row(Result<Statement> statement, Read&& read, const Values&... values) {
    if (!statement)
        return std::unexpected(statement.error());
    return each_row(*statement, std::forward<Read>(read), values...);
}

// Binds and steps once: what `read(row)` (-> Result<T>) makes of the first row, or nullopt
// when the query gives none.
template <class Read, class... Values>
auto first_row(Statement& statement, Read&& read, const Values&... values)
    -> Result<std::optional<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
    using Value = typename std::invoke_result_t<Read&, const Statement&>::value_type;
    if (auto bound = bind_all(statement, values...); !bound)
        return std::unexpected(bound.error());
    auto row = statement.step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::nullopt;
    auto value = read(std::as_const(statement));
    if (!value)
        return std::unexpected(value.error());
    return std::optional<Value>(std::move(*value));
}

// Prepares (fresh or cached), binds and steps once as above; what `read` makes must own its
// data, as the statement is done with when this returns.
template <class Read, class... Values>
auto first_row(Result<Statement> statement, Read&& read, const Values&... values)
    -> decltype(first_row(*statement, std::forward<Read>(read), values...)) {
    if (!statement)
        return std::unexpected(statement.error());
    return first_row(*statement, std::forward<Read>(read), values...);
}

// Prepares (fresh or cached), binds and runs a query; every row's first column as text.
template <class... Values>
Result<std::vector<std::string>> texts(Result<Statement> statement, const Values&... values) {
    std::vector<std::string> out;
    auto done = each_row(
        std::move(statement),
        [&](const Statement& row) -> Result<void> {
            auto text = row.text(0);
            if (!text)
                return std::unexpected(text.error());
            out.emplace_back(*text);
            return {};
        },
        values...);
    if (!done)
        return std::unexpected(done.error());
    return out;
}

// An unsigned limit as the signed SQL integer it is bound as, saturating at the largest one.
inline std::int64_t saturated(std::uint64_t value) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    return value > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(value);
}

} // namespace orvane_cache::sql
