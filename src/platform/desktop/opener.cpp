// Opening files and showing them in the file manager through GIO: no shell and no helper
// program sees the path, which travels as a file URI.
#include "platform/desktop/opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/desktop/gerror_text.hpp"

namespace velmo::desktop {

namespace fs = std::filesystem;

namespace {

// Causes for failures that name no file-system error.
constexpr std::string_view INVALID_PATH_CAUSE = "caminho inválido";
constexpr std::string_view NO_APPLICATION_CAUSE = "nenhum aplicativo disponível para abrir o item";

// Lets unique_ptr release GLib-allocated strings with g_free instead of delete.
struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Turns a GError into cause text, using the fallback when the error is null, and then frees it, so
// failure paths need no cleanup of their own.
std::string take_error(GError* error, std::string_view fallback) {
    std::string text = gerror_text(error, fallback);
    if (error != nullptr) g_error_free(error);
    return text;
}

// g_filename_to_uri accepts only absolute file names; on failure the cause is the GLib message or,
// without one, the invalid-path cause.
std::expected<GText, std::string> file_uri(const fs::path& path) {
    GError* error = nullptr;
    GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return std::unexpected(take_error(error, INVALID_PATH_CAUSE));
    return uri;
}

std::expected<void, std::string> launch_default(const fs::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(std::move(uri.error()));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri->get(), nullptr, &error))
        return std::unexpected(take_error(error, NO_APPLICATION_CAUSE));
    return {};
}

// ShowItems or ShowFolders with one URI; false when no file manager answered in time.
bool ask_file_manager(const char* method, const char* uri) {
    // The bus and the reply are both released before returning. Any failure, including no answer
    // within FILE_MANAGER_TIME_LIMIT, yields false.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // FileManager1 takes an array of URIs and a startup id; the empty string passes no startup id,
    // and the limit is given to D-Bus in milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(FILE_MANAGER_TIME_LIMIT.count()), nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

class GioOpener final : public platform::DesktopOpener {
  public:
    std::expected<void, std::string> open_default(const fs::path& path) override {
        return launch_default(path);
    }

    // The file manager is tried first. Without one, a file falls back to opening its parent, so
    // "/a/b.txt" opens "/a", while a folder opens itself.
    std::expected<void, std::string> reveal(const fs::path& path, bool is_folder) override {
        auto uri = file_uri(path);
        if (!uri) return std::unexpected(std::move(uri.error()));
        if (ask_file_manager(is_folder ? "ShowFolders" : "ShowItems", uri->get())) return {};
        return launch_default(is_folder ? path : path.parent_path());
    }
};

}  // namespace

// GioOpener keeps no state, so each call returns an independent but equivalent opener.
std::shared_ptr<platform::DesktopOpener> make_desktop_opener() {
    return std::make_shared<GioOpener>();
}

}  // namespace velmo::desktop
