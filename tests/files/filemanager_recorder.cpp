// A stand-in file manager for the opener tests: owns org.freedesktop.FileManager1 on the session
// bus and appends "<method> <uri>" for each ShowItems / ShowFolders call to the file argv[1].
// Creates argv[1] + ".ready" once the name is owned; exits on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <fstream>
#include <string>

namespace {

const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

std::string record_path;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    {
        // Written and closed before the answer, so the caller reads it once its call returns.
        std::ofstream out(record_path, std::ios::app);
        const char* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri)) out << method << ' ' << uri << '\n';
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    record_path = argv[1];
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const char*, gpointer data) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              static_cast<GDBusNodeInfo*>(data)->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr);
        },
        [](GDBusConnection*, const char*, gpointer) {
            std::ofstream(record_path + ".ready") << "ready";
        },
        [](GDBusConnection*, const char*, gpointer) { std::exit(3); }, info, nullptr);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    return 0;
}
