// The start-up sequence: spec, the single-instance decision, built-in context on its own thread,
// web client hand-over, builder, cache plugin, hooks, build and the run loop.
#include <orvane_cache/lib.hpp>
#include <orvane_chat/app.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/base/log.hpp>
#include <framework/desktop/linux_session.hpp>
#include <framework/gtk/gtk_backend.hpp>

#include <pthread.h>

#include <exception>

namespace orvane_chat {
namespace {

struct ContextJob {
    std::unique_ptr<fw::AppContext> context;
};

void* build_context_thread(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->context = std::make_unique<fw::AppContext>(
            build_context(std::make_unique<fw::EmbeddedAssets>(web_client_table())));
    } catch (const std::exception& e) {
        fw::log::write(std::string("the generated application context failed during creation: ") +
                       e.what());
    } catch (...) {
        fw::log::write("the generated application context failed during creation");
    }
    return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
fw::AppContext context_on_own_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    ContextJob job;
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        fw::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context)
        std::_Exit(101);
    return std::move(*job.context);
}

} // namespace

int run_main(int argc, char** argv) {
    orvane_shell::config::set(SPEC);
    orvane_shell::config::set_release(program_release().shell);
    const orvane_shell::Spec& spec = orvane_shell::config::spec();
    std::vector<std::string> arguments(argv, argv + argc);

    // The one instance is decided before anything is built: a launch that hands over to the
    // running program opens none of its files, reads no secret and starts no thread of its own.
    auto backend = std::make_shared<fw::gtk::GtkBackend>(
        fw::gtk::GtkBackendOptions{.identifier = std::string(spec.identifier)});
    if (auto claim = backend->claim_instance(arguments); !claim.primary)
        return claim.exit_status;

    fw::AppContext context = context_on_own_thread();
    auto bundles = orvane_shell::take_assets(context);

    fw::Builder builder = orvane_shell::builder(
        bundles, fw::desktop::linux_session(
                     {.identifier = std::string(spec.identifier), .name = std::string(spec.name)}));
    builder.plugin(orvane_cache::init_with(orvane_cache::CacheLimits{300, 40, 4}));
    install(builder, bundles);

    fw::Paths paths{context.config.identifier, {}};
    auto data_dir = paths.app_data_dir();
    backend->set_details(data_dir ? *data_dir : std::filesystem::path(),
                         context.config.product_name, context.package.version.text());
    auto app = builder.build(std::move(context), backend);
    if (!app)
        fw::fatal("Orvane Chat couldn't start: " + app.error());

    return app->run(arguments);
}

} // namespace orvane_chat
