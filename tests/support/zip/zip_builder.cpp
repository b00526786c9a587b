// Zip archives built entry by entry with libzip.
#include "zip_builder.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zip_test {

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content, unsigned mode) {
    return raw(name, content, S_IFREG | mode);
}

ZipBuilder& ZipBuilder::folder(const std::string& name) {
    return raw(name.ends_with('/') ? name : name + "/", "", S_IFDIR | 0755);
}

ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
    return raw(name, target, S_IFLNK | 0777);
}

ZipBuilder& ZipBuilder::raw(const std::string& name, const std::string& content, unsigned mode) {
    entries_.push_back(Entry{name, content, mode, stored_});
    return *this;
}

ZipBuilder& ZipBuilder::stored() {
    stored_ = true;
    return *this;
}

ZipBuilder& ZipBuilder::patch(const std::string& from, const std::string& to) {
    if (from.size() != to.size())
        throw std::invalid_argument("patch lengths differ");
    patches_.emplace_back(from, to);
    return *this;
}

fw::Bytes ZipBuilder::bytes() const {
    if (entries_.empty()) {
        // libzip writes nothing for an archive without entries: the bare end record.
        fw::Bytes end(22, 0);
        end[0] = 'P';
        end[1] = 'K';
        end[2] = 5;
        end[3] = 6;
        return end;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("zip_open_from_source");
    zip_source_keep(target);
    for (const auto& entry : entries_) {
        zip_source_t* data =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        auto index = S_ISDIR(entry.mode)
                         ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                         : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (S_ISDIR(entry.mode))
            zip_source_free(data);
        if (index < 0)
            throw std::runtime_error(std::string("zip add: ") + zip_strerror(archive));
        if (entry.stored)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close");
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    auto size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    fw::Bytes out(static_cast<std::size_t>(size));
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    for (const auto& [from, to] : patches_) {
        auto at = std::search(out.begin(), out.end(), from.begin(), from.end());
        for (; at != out.end(); at = std::search(at + 1, out.end(), from.begin(), from.end()))
            std::copy(to.begin(), to.end(), at);
    }
    return out;
}

} // namespace zip_test
