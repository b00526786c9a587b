// A shared library opened on its first use instead of at program start, and the look-up of its
// functions: what the program needs only now and then (HTTP, TLS, signatures, zips) costs the
// dynamic loader nothing while the program starts.
#pragma once

#include <mutex>
#include <string>

namespace fw::lazyload {

// Thread: any; the library is opened once, by whichever thread asks first.
class LazyLibrary {
  public:
    // `soname` is the name the dynamic loader looks for ("libcurl.so.4"); a string literal.
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The function `name` of the library, opening the library on the first call. A library or
    // function that cannot be found ends the program with a line naming it: the program's
    // package depends on the library, so this is a broken installation.
    template <class Function> Function function(const char* name) {
        return reinterpret_cast<Function>(address(name));
    }

  private:
    void* address(const char* name);

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string open_error_;
};

} // namespace fw::lazyload

// Defines the C function `name` (declared by the library's own header) so that it opens
// `library` on its first call and hands every call on to the library's function. Programs keep
// these definitions to themselves (see the target's link options), so a library that a test
// links directly keeps its own functions.
#define FW_LAZY_FUNCTION(library, result, name, parameters, arguments)                             \
    extern "C" result name parameters {                                                            \
        static const auto real = (library).function<decltype(&::name)>(#name);                     \
        return real arguments;                                                                     \
    }
