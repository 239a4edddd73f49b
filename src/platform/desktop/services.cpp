// Host services reached by "plugin:" names: application data, file dialogs, the opener.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "contract/command_arguments.hpp"
#include "contract/json.hpp"
#include "platform/desktop/gerror_text.hpp"
#include "platform/desktop/host_impl.hpp"

namespace velmo::desktop {

using Impl = DesktopHost::Impl;

namespace {

// The opener's cause when no default application takes the address.
constexpr std::string_view NO_BROWSER_CAUSE = "nenhum aplicativo disponível para abrir o endereço";

// Heap state for one dialog, passed as the "response" signal's data. on_dialog_response calls done
// once and then deletes it, and native selects how the dialog object is disposed of.
struct DialogRequest {
    Impl* impl;
    std::function<void(std::vector<std::string>)> done;
    bool native;
};

// Copies GTK's list of chosen file names into strings, then frees both the list and each name it
// owns.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> chosen;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it != nullptr; it = it->next) {
        chosen.emplace_back(static_cast<const char*>(it->data));
    }
    g_slist_free_full(names, g_free);
    return chosen;
}

// The reply of the dialog services: the path, a list of paths, or null when cancelled.
std::string dialog_reply(const std::vector<std::string>& chosen, bool multiple) {
    // No choice means cancellation and becomes JSON null. A single-choice dialog replies with the
    // first path alone, and a multiple one replies with an array even for one path.
    if (chosen.empty()) return "null";
    if (!multiple) return json_string(chosen.front());
    contract::JsonWriter w;
    w.begin_array();
    for (const std::string& path : chosen) w.string(valid_utf8(path));
    w.end_array();
    return w.take();
}

// In test builds a stored test answer replaces what GTK reports, so a test can accept with paths
// the chooser never loaded.
void on_dialog_response(GObject* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    Impl& impl = *request->impl;
    std::vector<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen =
            impl.test_answer.empty() ? chosen_files(GTK_FILE_CHOOSER(dialog)) : impl.test_answer;
    }
    request->done(std::move(chosen));
    // The test-hook fields are cleared only when this is the tracked dialog, so a response from
    // another dialog leaves the current tracking intact.
    if (impl.open_dialog == dialog) {
        impl.open_dialog = nullptr;
        impl.open_dialog_request = nullptr;
        impl.test_answer.clear();
    }
    // A native chooser is a plain GObject released by unref, while the in-process dialog is a
    // widget that must be destroyed. The request was handed over in run_dialog and ends here.
    if (request->native) {
        g_object_unref(dialog);
    } else {
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
    delete request;
}

void add_filter(GtkFileChooser* chooser, const DialogFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
        // "*" stands for all files and is added as it is.
        if (ext == "*") {
            gtk_file_filter_add_pattern(f, "*");
            continue;
        }
        // Extensions match without regard to case, as users expect from a picker.
        std::string pattern = "*.";
        // Each letter becomes a bracketed pair of both cases, so "Png" gives the pattern
        // "*.[pP][nN][gG]"; other characters stay literal.
        for (unsigned char c : ext) {
            if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += static_cast<char>(g_ascii_tolower(c));
                pattern += static_cast<char>(g_ascii_toupper(c));
                pattern += ']';
            } else {
                pattern += static_cast<char>(c);
            }
        }
        gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
}

// An empty path sets nothing, and an existing folder becomes the starting folder. For a save, any
// other path supplies the suggested name, and its parent becomes the starting folder when the path
// has a slash and that folder exists. For example, "docs/out.txt" starts in "docs" with the name
// "out.txt". For an open, only an existing file is preselected.
void apply_default_path(GtkFileChooser* chooser, bool save, const std::string& path) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (save) {
        char* base = g_path_get_basename(path.c_str());
        if (path.find('/') != std::string::npos) {
            char* dir = g_path_get_dirname(path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            g_free(dir);
        }
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

}  // namespace

// Builds, configures and shows a modal chooser, then returns at once. done is called later from
// on_dialog_response with the chosen paths, or with an empty list when cancelled.
void Impl::run_dialog(DesktopHost& host, bool save, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    // Save takes precedence over directory, so a save request with directory set still asks for a
    // file name.
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title.empty() ? nullptr : options.title.c_str();
    // Multiple selection applies only to open and folder dialogs, never to save.
    const bool multiple = !save && options.multiple;
    // Test builds use the in-process dialog so a test can answer it; the app uses the native one
    // (a portal where the desktop offers it).
    const bool native = !host.options_.test_hooks;
    GObject* dialog;
    if (native) {
        dialog = G_OBJECT(
            gtk_file_chooser_native_new(title, host.impl_->window, action, nullptr, nullptr));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    } else {
        dialog = G_OBJECT(gtk_file_chooser_dialog_new(
            title, host.impl_->window, action, "_Cancelar", GTK_RESPONSE_CANCEL,
            save ? "_Salvar" : "_Abrir", GTK_RESPONSE_ACCEPT, nullptr));
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const DialogFilter& filter : options.filters) add_filter(chooser, filter);
    apply_default_path(chooser, save, options.default_path);
    // From here the request belongs to on_dialog_response, which deletes it after the single
    // response.
    auto* request = new DialogRequest{host.impl_.get(), std::move(done), native};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
    // Tests find the dialog through these fields. Clearing test_answer here drops any answer left
    // over from an earlier dialog.
    if (host.options_.test_hooks) {
        host.impl_->open_dialog = dialog;
        host.impl_->open_dialog_request = request;
        host.impl_->test_answer.clear();
    }
    if (native) {
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    } else {
        gtk_widget_show(GTK_WIDGET(dialog));
    }
}

// Only http and https reach the launcher; any other scheme is rejected with the refusal text
// before anything starts.
void Impl::launch_default(std::string url, Reply reply) {
    if (!opener_allows(url)) {
        reply.reject(opener_refusal_text(url));
        return;
    }
    // GLib's launcher starts the default handler directly: no shell sees the address.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                reply->resolve("null");
            } else {
                reply->reject(gerror_text(error, NO_BROWSER_CAUSE));
                if (error != nullptr) g_error_free(error);
            }
        },
        new Reply(std::move(reply)));
}

namespace {

// Services that exist only in test builds: describe the open file dialog as GTK holds it, and
// answer it with chosen files (or cancel it).
std::string describe_dialog(GObject* dialog) {
    // Reads the state back from GTK rather than from the request options, so a test sees what the
    // chooser actually holds. currentName is asked only of a save dialog and is null otherwise.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    contract::JsonWriter w;
    w.begin_object();
    w.key("action");
    w.string(action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
             : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                               : "open");
    w.key("currentName");
    char* name = action == GTK_FILE_CHOOSER_ACTION_SAVE ? gtk_file_chooser_get_current_name(chooser)
                                                        : nullptr;
    if (name == nullptr) {
        w.null();
    } else {
        w.string(valid_utf8(name));
    }
    g_free(name);
    w.key("filters");
    w.begin_array();
    // The returned list is new but its filters stay owned by the chooser, so only the list itself
    // is freed.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* it = filters; it != nullptr; it = it->next) {
        const char* filter = gtk_file_filter_get_name(GTK_FILE_FILTER(it->data));
        w.string(valid_utf8(filter == nullptr ? "" : filter));
    }
    g_slist_free(filters);
    w.end_array();
    w.key("multiple");
    w.boolean(gtk_file_chooser_get_select_multiple(chooser) != FALSE);
    w.key("overwriteConfirmation");
    w.boolean(gtk_file_chooser_get_do_overwrite_confirmation(chooser) != FALSE);
    w.key("title");
    w.string(valid_utf8(title == nullptr ? "" : title));
    w.end_object();
    return w.take();
}

// Returns true when it handled the name, which ends routing; false lets the other services try it.
bool test_dialog_service(Impl& impl, std::string_view name, const std::string& args,
                         const Reply& reply) {
    if (name == "plugin:velmo-test|dialog") {
        reply.resolve(impl.open_dialog == nullptr ? "null" : describe_dialog(impl.open_dialog));
        return true;
    }
    if (name != "plugin:velmo-test|answer_dialog") return false;
    if (impl.open_dialog == nullptr) {
        reply.reject("no dialog is open");
        return true;
    }
    // {paths: [...]} accepts with those files; anything else cancels.
    contract::CommandArguments arguments{std::string(name), contract::IpcPayload::json(args)};
    auto paths = arguments.optional_text_list("paths");
    // An empty list also cancels, because acceptance depends only on test_answer being non-empty.
    if (paths && *paths) impl.test_answer = std::move(**paths);
    const bool accept = !impl.test_answer.empty();
    // Straight to our response handler: the chooser would hold back an accept whose files it
    // has not loaded yet.
    on_dialog_response(impl.open_dialog, accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL,
                       impl.open_dialog_request);
    // on_dialog_response has now cleared open_dialog, so a second answer is rejected with "no
    // dialog is open".
    reply.resolve("null");
    return true;
}

}  // namespace

// Every download is routed through a save dialog. The decide-destination handler returns TRUE and
// sets the destination later, once the dialog answers.
void Impl::connect_downloads(DesktopHost& host) {
    g_signal_connect(
        host.impl_->context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
            g_signal_connect(
                download, "decide-destination",
                G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer h) -> gboolean {
                    // Nothing is saved without the user choosing where.
                    g_object_ref(d);
                    DialogOptions options;
                    options.default_path = suggested == nullptr ? "" : suggested;
                    run_dialog(*static_cast<DesktopHost*>(h), true, options,
                               [d](std::vector<std::string> chosen) {
                                   // Cancelling the dialog, or choosing a path that cannot become
                                   // a file URI, cancels the download. Otherwise the chosen path
                                   // becomes its destination.
                                   gchar* uri = chosen.empty()
                                                    ? nullptr
                                                    : g_filename_to_uri(chosen.front().c_str(),
                                                                        nullptr, nullptr);
                                   if (uri == nullptr) {
                                       webkit_download_cancel(d);
                                   } else {
                                       webkit_download_set_allow_overwrite(d, TRUE);  // confirmed
                                       webkit_download_set_destination(d, uri);
                                       g_free(uri);
                                   }
                                   g_object_unref(d);
                               });
                    return TRUE;
                }),
                data);
        }),
        &host);
}

// Names without the "plugin:" prefix go to the application's invoke handler, or are rejected as
// unknown when none is set. Plugin names go to the test services first in test builds, then
// through the grant check.
void Impl::route(DesktopHost& host, const std::string& name, std::string args, std::uint64_t id) {
    Reply reply = make_reply(host, id);
    if (!name.starts_with("plugin:")) {
        if (host.options_.invoke) {
            host.options_.invoke(name, std::move(args), std::move(reply));
        } else {
            reply.reject(contract::unknown_command_text(name));
        }
        return;
    }
    // Test services run before the grant check, so test-only names need no grant.
    if (host.options_.test_hooks) {
        if (test_dialog_service(*host.impl_, name, args, reply)) return;
        if (host.options_.test_service && host.options_.test_service(name, args, reply)) return;
    }
    const auto service = granted_host_service(name);
    if (!service) {
        reply.reject(not_allowed_text(name));
        return;
    }
    switch (*service) {
        case HostService::APP_NAME:
            reply.resolve(json_string(PRODUCT_NAME));
            return;
        case HostService::APP_VERSION:
            reply.resolve(json_string(APP_VERSION));
            return;
        case HostService::APP_IDENTIFIER:
            reply.resolve(json_string(APP_IDENTIFIER));
            return;
        case HostService::DIALOG_OPEN:
        case HostService::DIALOG_SAVE: {
            const bool save = *service == HostService::DIALOG_SAVE;
            // Invalid arguments reject the reply before any dialog is created.
            auto options = read_dialog_options(save ? "save" : "open", args);
            if (!options) {
                reply.reject(options.error());
                return;
            }
            // Computed as in run_dialog so the reply's shape matches the dialog. The callback
            // holds a copy of the reply and resolves it whenever the dialog answers.
            const bool multiple = !save && options->multiple;
            run_dialog(host, save, *options, [reply, multiple](std::vector<std::string> chosen) {
                reply.resolve(dialog_reply(chosen, multiple));
            });
            return;
        }
        case HostService::OPEN_URL: {
            auto url = read_open_url_args(args);
            if (!url) {
                reply.reject(url.error());
                return;
            }
            // launch_default checks the scheme itself and settles the reply asynchronously.
            launch_default(std::move(*url), std::move(reply));
            return;
        }
    }
}

}  // namespace velmo::desktop
