// Archives of a small web-client tree made by `zip` and `python3` in a temporary folder.
#include "tool_archives.hpp"

#include <test_files.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zip_test {
namespace {

namespace fs = std::filesystem;

// An empty read is taken to mean the tool wrote no archive, and throws.
fw::Bytes read_archive(const fs::path& path) {
    const std::string bytes = test_files::read_text(path);
    if (bytes.empty())
        throw std::runtime_error("no archive at " + path.string());
    return fw::Bytes(bytes.begin(), bytes.end());
}

// Any non-zero status from the shell, a missing tool included, becomes an exception naming the
// command.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Python's zipfile: stored, deflated, every entry forced to zip64, and written to a stream that
// cannot seek (so that every entry gets a data descriptor).
constexpr const char* PYTHON_WRITER = R"(
import io, os, sys, zipfile
tree, out = sys.argv[1], sys.argv[2]
paths = sorted(os.path.relpath(os.path.join(d, f), tree)
               for d, _, files in os.walk(tree) for f in files)
def fill(archive, zip64=False):
    for path in paths:
        info = zipfile.ZipInfo.from_file(os.path.join(tree, path), path)
        info.compress_type = archive.compression
        with open(os.path.join(tree, path), 'rb') as src, \
             archive.open(info, 'w', force_zip64=zip64) as dst:
            dst.write(src.read())
class Unseekable(io.RawIOBase):
    def __init__(self, sink): self.sink = sink
    def writable(self): return True
    def write(self, data): return self.sink.write(data)
with zipfile.ZipFile(out + '/py-stored.zip', 'w', zipfile.ZIP_STORED) as z: fill(z)
with zipfile.ZipFile(out + '/py-deflated.zip', 'w', zipfile.ZIP_DEFLATED) as z: fill(z)
with zipfile.ZipFile(out + '/py-zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z: fill(z, True)
with open(out + '/py-stream.zip', 'wb') as sink:
    with zipfile.ZipFile(Unseekable(sink), 'w', zipfile.ZIP_DEFLATED) as z: fill(z)
)";

} // namespace

const WebTree& web_client_tree() {
    // Built on the first call and kept for the process, so every caller gets the same tree.
    static const WebTree tree = [] {
        WebTree made;
        std::string script = "// the page's script\n";
        // 3000 generated lines make app.js big enough for compression to change it. The values
        // vary per line; i = 2 gives 15838 % 10007 = 5831.
        for (int i = 0; i < 3000; ++i)
            script += "export const value" + std::to_string(i) + " = " +
                      std::to_string(i * 7919 % 10007) + ";\n";
        // The font file's name is not ASCII, so each writer has to flag or encode it. run.sh is
        // the only file marked executable.
        made.files = {
            {"index.html", "<!doctype html><title>Orvane</title><script src=\"assets/app.js\">"
                           "</script>\n"},
            {"desktop-bundle.json", "{\"version\":\"2.0.0-1-abc\"}\n"},
            {"assets/app.js", script},
            {"assets/style.css", "body { margin: 0 }\n"},
            {"assets/fonts/\u00fc-\u00e9.txt", "named in UTF-8\n"},
            {"run.sh", "#!/bin/sh\necho orvane\n"},
        };
        made.executable = {"run.sh"};
        return made;
    }();
    return tree;
}

std::vector<ToolArchive> archives_made_by_tools() {
    const test_files::TempDir work_dir;
    const fs::path& work = work_dir.path();
    const fs::path tree = work / "tree";
    const fs::path out = work / "out";
    fs::create_directories(out);
    // Lays the tree out under work/tree, then gives the executable files mode 0755 so the archives
    // record it.
    for (const auto& [name, content] : web_client_tree().files)
        test_files::write_text(tree / name, content);
    for (const auto& name : web_client_tree().executable)
        fs::permissions(tree / name, fs::perms(0755));

    // Each zip command runs inside the tree, so entry names are relative. Paths are wrapped in
    // single quotes for the shell.
    const std::string in_tree = "cd '" + tree.string() + "' && ";
    const std::string to = "'" + out.string() + "/";
    // -X leaves out extra attribute fields, -0 stores, -9 compresses hardest, -fd forces data
    // descriptors and -fz forces zip64.
    run(in_tree + "zip -q -r -X " + to + "plain.zip' .");
    run(in_tree + "zip -q -r -0 " + to + "stored.zip' .");
    run(in_tree + "zip -q -r -9 " + to + "best.zip' .");
    run(in_tree + "zip -q -r -fd " + to + "descriptors.zip' .");
    run(in_tree + "zip -q -r -fz " + to + "zip64.zip' .");
    // Writing to standard output through cat gives zip an output it cannot seek. In the next
    // command, "-" as the input name makes one entry from the piped app.js.
    run(in_tree + "zip -q -r - . | cat > " + to + "pipe.zip'");
    run(in_tree + "cat assets/app.js | zip -q " + to + "stdin.zip' -");
    // The script takes the tree and the output folder as arguments and writes the four py-*.zip
    // archives there.
    test_files::write_text(work / "writer.py", PYTHON_WRITER);
    run("python3 '" + (work / "writer.py").string() + "' '" + tree.string() + "' '" + out.string() +
        "'");

    // The labels must match the file names written above; only "stdin" is flagged as read from
    // standard input.
    std::vector<ToolArchive> made;
    for (const char* label : {"plain", "stored", "best", "descriptors", "zip64", "pipe", "stdin",
                              "py-stored", "py-deflated", "py-zip64", "py-stream"})
        made.push_back(ToolArchive{label, read_archive(out / (std::string(label) + ".zip")),
                                   std::string(label) == "stdin"});
    return made;
}

} // namespace zip_test
