// Where the router reaches OpenRouter, and the settings the application holds.
#include "auto_router/auto_router.hpp"
#include "platform/url.hpp"

namespace velmo::auto_router {

// Every other field keeps its default time limits and no CA file.
RouterConfig RouterConfig::from_build() {
    RouterConfig config;
    config.origin = VELMO_OPENROUTER_ORIGIN;
    return config;
}

Result<RouterConfig> RouterConfig::with_test_origin(std::string_view origin,
                                                    std::optional<std::string> ca_file) {
    auto url = platform::parse_url(origin);
    // Only the stand-in's own origin: no user, path, query or fragment, and the loopback host.
    if (!url || url->scheme != "https" || url->host != "127.0.0.1" || !url->username.empty() ||
        !url->password.empty() || url->pathname() != "/" || url->query || url->fragment) {
        return std::unexpected("refused test origin `" + std::string(origin) +
                               "`: only https://127.0.0.1[:port] is accepted");
    }
    // Starting from from_build resets every time limit to its default, so limits set earlier are
    // replaced as well.
    RouterConfig config = from_build();
    config.origin = url->origin();
    config.ca_file = std::move(ca_file);
    return config;
}

RouterConfig RouterSettings::get() const {
    // get returns a copy taken under the lock, so a caller's config is unaffected by a later set.
    std::lock_guard lock(mutex_);
    return config_;
}

void RouterSettings::set(RouterConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

std::shared_ptr<RouterSettings> manage_router_settings(AppContext& app) {
    auto settings = std::make_shared<RouterSettings>();
    app.manage(settings);
    // The pointer returned is the one the app context holds, looked up after manage.
    return app.state<RouterSettings>();
}

contract::Result<void> use_test_router_origin(AppContext& app, std::string_view origin,
                                              std::optional<std::string> ca_file) {
    // The origin is checked before the settings are looked up, and any failure leaves the current
    // settings unchanged.
    auto config = RouterConfig::with_test_origin(origin, std::move(ca_file));
    if (!config) return std::unexpected(std::move(config.error()));
    auto settings = app.state<RouterSettings>();
    if (!settings) return std::unexpected(std::string("no router settings"));
    settings->set(std::move(*config));
    return {};
}

}  // namespace velmo::auto_router
