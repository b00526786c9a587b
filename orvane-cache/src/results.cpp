// The JSON text of the cache's results. Stored JSON (values, extras, bodies) has been checked
// when it was read and goes into the text as it stands.
#include <orvane_cache/results.hpp>

namespace orvane_cache {

namespace {

// Room for the member names, numbers and punctuation around one entry or timeline.
constexpr std::size_t FRAME_BYTES = 64;

// About the size of an entry's or a timeline's text (strings that need escaping grow further):
// a large answer's buffer is made once instead of growing and being copied as it is written.
std::size_t text_size(const Entry& entry) {
    return entry.kind.size() + entry.key.size() + entry.value.size() + FRAME_BYTES;
}
std::size_t text_size(const TimelineOut& timeline) {
    std::size_t size = timeline.conv.size() + (timeline.extra ? timeline.extra->size() : 0) +
                       timeline.messages.size() + FRAME_BYTES;
    for (const auto& body : timeline.messages)
        size += body.size();
    return size;
}

} // namespace

void write_entry(fw::json::Writer& out, const Entry& entry) {
    out.begin_object()
        .key("kind")
        .string(entry.kind)
        .key("key")
        .string(entry.key)
        .key("value")
        .raw(entry.value)
        .key("at")
        .integer(entry.at)
        .end_object();
}

void write_timeline(fw::json::Writer& out, const TimelineOut& timeline) {
    out.begin_object()
        .key("conv")
        .string(timeline.conv)
        .key("at")
        .integer(timeline.at)
        .key("has_more")
        .boolean(timeline.has_more)
        .key("extra");
    if (timeline.extra)
        out.raw(*timeline.extra);
    else
        out.null();
    out.key("messages").begin_array();
    for (const auto& body : timeline.messages)
        out.raw(body);
    out.end_array().end_object();
}

std::string entries_json(const std::vector<Entry>& entries) {
    fw::json::Writer out;
    out.begin_array();
    for (const auto& entry : entries)
        write_entry(out, entry);
    out.end_array();
    return out.take();
}

std::string stats_json(const Stats& stats) {
    fw::json::Writer out;
    out.begin_object()
        .key("scopes")
        .integer(stats.scopes)
        .key("convs")
        .integer(stats.convs)
        .key("messages")
        .integer(stats.messages)
        .key("entries")
        .integer(stats.entries)
        .key("bytes")
        .integer(stats.bytes)
        .end_object();
    return out.take();
}

std::string timeline_json(const std::optional<TimelineOut>& timeline) {
    fw::json::Writer out;
    if (timeline) {
        out.reserve(text_size(*timeline));
        write_timeline(out, *timeline);
    } else {
        out.null();
    }
    return out.take();
}

std::string load_json(const Load& load) {
    fw::json::Writer out;
    std::size_t size = FRAME_BYTES;
    for (const auto& entry : load.entries)
        size += text_size(entry);
    for (const auto& timeline : load.timelines)
        size += text_size(timeline);
    out.reserve(size);
    out.begin_object().key("entries").begin_array();
    for (const auto& entry : load.entries)
        write_entry(out, entry);
    out.end_array().key("timelines").begin_array();
    for (const auto& timeline : load.timelines)
        write_timeline(out, timeline);
    out.end_array().end_object();
    return out.take();
}

} // namespace orvane_cache
