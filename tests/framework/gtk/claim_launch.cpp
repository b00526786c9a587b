// One launch for the backend's tests: claims the instance of the identifier given first and
// prints "primary", or "handed over" and the status the running instance answered.
#include <framework/gtk/gtk_backend.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    fw::gtk::GtkBackend backend(fw::gtk::GtkBackendOptions{.identifier = argv[1]});
    const auto claim = backend.claim_instance(std::vector<std::string>(argv, argv + argc));
    if (claim.primary)
        std::printf("primary\n");
    else
        std::printf("handed over %d\n", claim.exit_status);
    return 0;
}
