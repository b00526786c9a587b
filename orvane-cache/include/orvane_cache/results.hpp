// The JSON text of the cache's results, with stored JSON placed verbatim.
#pragma once

#include <orvane_cache/store.hpp>

#include <framework/base/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvane_cache {

void write_entry(fw::json::Writer& out, const Entry& entry);
void write_timeline(fw::json::Writer& out, const TimelineOut& timeline);

std::string entries_json(const std::vector<Entry>& entries);
std::string stats_json(const Stats& stats);
std::string timeline_json(const std::optional<TimelineOut>& timeline); // null when absent
std::string load_json(const Load& load);

} // namespace orvane_cache
