// Opening a shared library on first use and finding its functions.
#include <framework/base/log.hpp>
#include <framework/lazyload/lazy_library.hpp>

#include <dlfcn.h>

namespace fw::lazyload {

void* LazyLibrary::address(const char* name) {
    std::call_once(opened_, [this] {
        // Local: the library's names stay out of the global scope, where every later look-up
        // of any name would pass them.
        handle_ = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
        if (handle_ == nullptr)
            open_error_ = ::dlerror();
    });
    if (handle_ == nullptr)
        fatal(std::string("cannot load ") + soname_ + ": " + open_error_);
    void* found = ::dlsym(handle_, name);
    if (found == nullptr)
        fatal(std::string("cannot find ") + name + " in " + soname_);
    return found;
}

} // namespace fw::lazyload
