// Incoming URLs: deep links, launch URLs and second launches, all handled by handle_url.
#include <orvane_shell/auth.hpp>
#include <orvane_shell/links.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/base/url.hpp>

namespace orvane_shell {

void tell_page(const fw::AppHandle& app, UrlSource source, std::string_view event,
               const fw::Json& payload) {
    if (source == UrlSource::Launch)
        (void)app.emit_or_hold(MAIN_LABEL, event, payload);
    else
        (void)app.emit(event, payload);
}

void handle_url(const fw::AppHandle& app, std::string_view text, UrlSource source) {
    // A sign-in return is consumed by the sign-in state, whatever becomes of it there.
    if (auth::handle_return(app, text, source))
        return;
    auto url = fw::Url::parse(text);
    if (!url)
        return;
    auto path = links::app_path(*url);
    if (!path)
        return;
    links::open_in_app(app, *path, source);
}

void on_deep_link(const fw::AppHandle& app, const fw::DeepLinkEvent& event) {
    auto payload = fw::json::parse(event.payload);
    if (!payload || !payload->is_array())
        return;
    // All or nothing: one element that is not an absolute URL drops the whole event.
    std::vector<std::string> urls;
    for (const auto& element : *payload) {
        if (!element.is_string())
            return;
        auto url = fw::Url::parse(element.get_ref<const std::string&>());
        if (!url)
            return;
        urls.push_back(url->href());
    }
    for (const auto& url : urls)
        handle_url(app, url);
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& /*working_directory*/) {
    focus_main(app);
    for (std::size_t i = 1; i < arguments.size(); ++i)
        handle_url(app, arguments[i]);
}

} // namespace orvane_shell
