// Archives that two zip readers could read differently, laid out byte by byte.
#include "ambiguous_archives.hpp"

#include "laid_out_zip.hpp"

namespace zip_test {
namespace {

const std::string PAGE = "<!doctype html><p>the page</p>\n";
const std::string OTHER_PAGE = "<!doctype html><script src=https://elsewhere.example></script>\n";

// Fills in only the fields left empty, so a caller names just what differs from the plain page. A
// content left empty on purpose still becomes PAGE.
LaidEntry page(LaidEntry entry = {}) {
    if (entry.name.empty())
        entry.name = "index.html";
    if (entry.content.empty())
        entry.content = PAGE;
    return entry;
}

// Same name as page() but other content, written as a local entry only. The central directory
// never lists it, so a reader that walks local headers finds a different index.html than one that
// follows the directory.
LaidEntry hidden_page() {
    return LaidEntry{.name = "index.html", .content = OTHER_PAGE, .listed = false};
}

// The bytes of one local entry of OTHER_PAGE, as they would sit inside another entry.
std::string hidden_local_entry() {
    // A zip whose only entry is unlisted has an empty central directory. Its bytes are therefore
    // that local entry followed by the 22-byte end record alone, and dropping the last 22 bytes
    // leaves the bare local entry.
    const auto zip = LaidOutZip().add(hidden_page()).bytes();
    return std::string(zip.begin(), zip.end() - 22); // without the end record
}

// Both entries carry the UTF-8 flag and different contents ("one", "two"). A reader that folds the
// two names into one path keeps whichever it writes last.
AmbiguousArchive names(const std::string& label, const std::string& first,
                       const std::string& second) {
    return {label,
            LaidOutZip()
                .add({.name = first, .content = "one", .utf8 = true})
                .add({.name = second, .content = "two", .utf8 = true})
                .bytes(),
            "its entries `" + first + "` and `" + second + "` name one file"};
}

} // namespace

// Each reason is only the start of the refusal text. The unlisted cases share one stem and end
// with what the hidden bytes come before.
std::vector<AmbiguousArchive> ambiguous_archives() {
    const std::string unlisted = "it holds bytes that its central directory does not list before ";
    const std::string no_descriptor =
        "its entry `index.html` has no data descriptor that agrees with its central directory";
    const std::string deflate_end =
        "the deflate data of `index.html` does not end at its compressed size";
    // The stored-with-descriptor case hides a local signature inside plain content. The deflated
    // one appends it after the stream, inside the compressed size. A cut of 2 removes the data's
    // last two bytes, so the stream has not ended where its size says.
    return {
        {"a prefix before the first entry", LaidOutZip().prefix("#!/bin/sh\n").add(page()).bytes(),
         unlisted + "`index.html`"},
        {"an unlisted entry before the first one",
         LaidOutZip().add(hidden_page()).add(page()).bytes(), unlisted + "`index.html`"},
        {"an unlisted entry between two",
         LaidOutZip()
             .add({.name = "app.js", .content = "1;"})
             .add(hidden_page())
             .add(page())
             .bytes(),
         unlisted + "`index.html`"},
        {"an unlisted entry before the central directory",
         LaidOutZip().add(page()).add(hidden_page()).bytes(), unlisted + "its central directory"},
        {"an entry inside a stored entry with a descriptor",
         LaidOutZip()
             .add(page({.content = PAGE + hidden_local_entry(), .descriptor = true}))
             .bytes(),
         "the stored entry `index.html` with a data descriptor holds a zip signature"},
        {"an entry inside a deflated entry with a descriptor",
         LaidOutZip()
             .add(page({.deflate = true, .descriptor = true, .after_data = hidden_local_entry()}))
             .bytes(),
         deflate_end},
        {"a missing descriptor",
         LaidOutZip().add(page({.descriptor = true, .descriptor_missing = true})).bytes(),
         no_descriptor},
        {"a descriptor with another CRC",
         LaidOutZip().add(page({.descriptor = true, .descriptor_crc_xor = 1})).bytes(),
         no_descriptor},
        {"a descriptor with another size",
         LaidOutZip()
             .add(page({.deflate = true, .descriptor = true, .descriptor_size_add = 4}))
             .bytes(),
         no_descriptor},
        {"a deflate stream that ends before its size",
         LaidOutZip().add(page({.deflate = true, .after_data = "<p>more</p>"})).bytes(),
         deflate_end},
        {"a deflate stream that goes on after its size",
         LaidOutZip().add(page({.deflate = true, .cut = 2})).bytes(), deflate_end},
        names("a name and the same after \"./\"", "a.txt", "./a.txt"),
        names("\"/\" and \"\\\" between folders", "d/b.txt", "d\\b.txt"),
        names("NFC and NFD spellings", "\u00e9t\u00e9.txt", "e\u0301te\u0301.txt"),
        names("a file and a folder of one name", "a", "a/"),
        // A name flagged as UTF-8 is used as it is; some readers take the field's name anyway.
        {"a UTF-8 name with a Unicode path field that names another file",
         LaidOutZip()
             .add({.name = "index.html",
                   .content = PAGE,
                   .utf8 = true,
                   .unicode_path = "other.html"})
             .bytes(),
         "its central directory reads differently"},
    };
}

} // namespace zip_test
