// Test helper for the open-race test: says "ready" on standard output, waits until its
// standard input closes (the signal that releases it together with its twins), then opens the
// cache database, writes COUNT entries one after another (KEY-0, KEY-1, ...) as a program that
// has just started does, and says "ok" (with the number of failed opens, if any) or where it
// failed with the error's message. With READ_DELAY_MS, every read SQLite makes of a file takes
// that much longer, as on a slow disk.
#include <orvane_cache/store.hpp>

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace orvane_cache;

namespace {

using Pread = ssize_t (*)(int, void*, size_t, off_t);
Pread system_pread = nullptr;
std::chrono::milliseconds read_delay{0};

ssize_t slow_pread(int fd, void* buffer, size_t size, off_t offset) {
    std::this_thread::sleep_for(read_delay);
    return system_pread(fd, buffer, size, offset);
}

// Slows every read of SQLite's file layer down (its system calls can be replaced for tests).
void slow_down_reads(std::chrono::milliseconds delay) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    system_pread = reinterpret_cast<Pread>(vfs->xGetSystemCall(vfs, "pread64"));
    read_delay = delay;
    if (!system_pread ||
        vfs->xSetSystemCall(vfs, "pread64", reinterpret_cast<sqlite3_syscall_ptr>(slow_pread)) !=
            SQLITE_OK) {
        std::fprintf(stderr, "cannot slow down the reads\n");
        std::exit(2);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: open_race_writer DATABASE KEY COUNT [READ_DELAY_MS]\n");
        return 2;
    }
    if (argc == 5)
        slow_down_reads(std::chrono::milliseconds(std::stoi(argv[4])));
    std::printf("ready\n");
    std::fflush(stdout);
    char ignored = 0;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    const std::string key = argv[2];
    // A failed open is tried again, as the cache worker tries it again for a later command;
    // how many failed is said with the "ok".
    int failed_opens = 0;
    auto store = Store::open(argv[1], CacheLimits{300, 40, 4});
    while (!store && failed_opens < 20) {
        ++failed_opens;
        store = Store::open(argv[1], CacheLimits{300, 40, 4});
    }
    if (!store) {
        std::printf("open: %s\n", store.error().message().c_str());
        return 1;
    }
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        std::vector<PutEntry> entries{{"k", key + "-" + std::to_string(i), fw::Json(i)}};
        // A write transaction begins deferred: when the twin commits between its first read
        // and its first write, SQLite refuses it at once ("database is locked") without
        // waiting. That is the twin writing, not the open; the write is tried again, as the
        // page may try a command again.
        for (int attempt = 0;; ++attempt) {
            auto done = store->put("s", entries);
            if (done)
                break;
            const std::string why = done.error().message();
            if (why != "sqlite: database is locked" || attempt == 1000) {
                std::printf("write %d: %s\n", i, why.c_str());
                return 1;
            }
        }
    }
    if (failed_opens > 0)
        std::printf("ok after %d failed opens\n", failed_opens);
    else
        std::printf("ok\n");
    return 0;
}
