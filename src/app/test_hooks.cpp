#include "app/test_hooks.hpp"

#if VELMO_TEST_HOOKS
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "auto_router/commands.hpp"
#include "contract/command_arguments.hpp"
#include "platform/desktop/first_frame.hpp"
#endif

namespace velmo::app {

#if VELMO_TEST_HOOKS
namespace {

// A reply shaped like a listing of `count` sessions (about 340 bytes each), made once per count.
std::shared_ptr<const std::string> listing_text(long count) {
    static std::mutex mutex;
    static std::map<long, std::shared_ptr<const std::string>> made;
    std::lock_guard lock(mutex);
    auto& text = made[count];
    if (text) return text;
    std::string out = R"({"projects":[],"sessions":[)";
    for (long i = 0; i < count; ++i) {
        char row[512];
        std::snprintf(row, sizeof row,
                      R"(%s{"id":"session-%06ld","projectId":"project-%03ld",)"
                      R"("title":"Migração do banco de dados %ld","agentSessionId":)"
                      R"("3f2c9a1e-%04lx-4b7d-9e21-%012ld","filePath":)"
                      R"("/home/voce/.ruvo/sessions/project-%03ld/%012ld.jsonl","origin":"ruvo",)"
                      R"("createdAt":%ld,"updatedAt":%ld,"messageCount":%ld,"pinned":false})",
                      i == 0 ? "" : ",", i, i % 200, i, i % 65536, i, i % 200, i,
                      1'700'000'000'000 + i * 1000, 1'700'000'050'000 + i * 1000, i % 300);
        out += row;
    }
    out += "]}";
    text = std::make_shared<const std::string>(std::move(out));
    return text;
}

}  // namespace
#endif

#if !VELMO_TEST_HOOKS

void install_test_hooks(desktop::HostOptions&, AppContext&, const platform::Environment&,
                        std::function<desktop::DesktopHost*()>) {}

#else

void install_test_hooks(desktop::HostOptions& options, AppContext& app,
                        const platform::Environment& environment,
                        std::function<desktop::DesktopHost*()> host) {
    options.test_hooks = true;
    const bool close_after_load = environment.get("VELMO_TEST_CLOSE_AFTER_LOAD").has_value();
    options.on_loaded = [host, close_after_load] {
        std::printf("velmo-test: page loaded\n");
        std::fflush(stdout);
        if (close_after_load && host() != nullptr) host()->close();
    };
    options.on_first_frame = [] {
        std::printf("%s\n", desktop::FIRST_FRAME_LINE.data());
        std::fflush(stdout);
    };
    options.on_real_state = [] {
        std::printf("%s\n", desktop::REAL_STATE_LINE.data());
        std::fflush(stdout);
    };
    // Every command that reaches the back end is counted, so a window test can prove that a page
    // it does not trust sent none.
    auto commands = std::make_shared<std::atomic<std::uint64_t>>(0);
    options.invoke = [commands, inner = std::move(options.invoke)](
                         std::string name, std::string args, desktop::Reply reply) {
        commands->fetch_add(1);
        if (inner) inner(std::move(name), std::move(args), std::move(reply));
    };
    options.test_service = [&app, host, commands](std::string_view name, const std::string& args,
                                                  desktop::Reply reply) -> bool {
        // Lenient on purpose: a missing or mistyped argument reads as zero, empty or none.
        contract::CommandArguments arguments{std::string(name), contract::IpcPayload::json(args)};
        const auto number = [&](std::string_view key) {
            auto value = arguments.optional_value(key);
            return value && *value && (*value)->is_number() ? (*value)->get<double>() : 0.0;
        };
        const auto text = [&](std::string_view key) {
            auto value = arguments.optional_text(key);
            return value && *value ? std::move(**value) : std::string();
        };
        if (name == "plugin:velmo-test|emit_burst") {
            // Events from a pool thread, then the reply, then `after` more events: the page must
            // see them in this order. With `pad`, the reply is {count, pad: "<pad bytes>"}, a
            // reply large enough to take the fetched road.
            const auto count = static_cast<long>(number("count"));
            const auto after = static_cast<long>(number("after"));
            const auto pad = static_cast<std::size_t>(number("pad"));
            auto submitted = app.pool().submit([&app, count, after, pad, reply] {
                const auto burst = [&](long from, long to) {
                    for (long i = from; i < to; ++i) {
                        if (auto sent = app.events().emit("velmo-test://burst",
                                                          "{\"n\":" + std::to_string(i) + "}");
                            !sent) {
                            reply.reject(sent.error());
                            return false;
                        }
                    }
                    return true;
                };
                if (!burst(0, count)) return;
                if (pad == 0) {
                    reply.resolve(std::to_string(count));
                } else {
                    reply.resolve("{\"count\":" + std::to_string(count) + ",\"pad\":\"" +
                                  std::string(pad, 'x') + "\"}");
                }
                burst(count, count + after);
            });
            if (!submitted) reply.reject(submitted.error());
            return true;
        }
        if (name == "plugin:velmo-test|listing_reply") {
            // A listing-shaped reply of `sessions` rows from a pool thread; `inline` sends it by
            // the batch road whatever its size (the delivery benchmark compares the two).
            const auto count = static_cast<long>(number("sessions"));
            // `road` "literal" or "native": the page's own world gets the value by that road
            // (bench_deliver) and the call resolves with null once the page has run it.
            auto road = arguments.optional_text("road");
            if (road && *road) {
                host()->bench_deliver(**road, *listing_text(count),
                                      [reply](std::optional<std::string> failure) {
                                          if (failure) {
                                              reply.reject(*failure);
                                          } else {
                                              reply.resolve_inline("null");
                                          }
                                      });
                return true;
            }
            auto inline_value = arguments.optional_value("inline");
            const bool inline_road = inline_value && *inline_value &&
                                     (*inline_value)->is_boolean() && (*inline_value)->get<bool>();
            auto submitted = app.pool().submit([count, inline_road, reply] {
                std::string text = *listing_text(count);
                if (inline_road) {
                    reply.resolve_inline(std::move(text));
                } else {
                    reply.resolve(std::move(text));
                }
            });
            if (!submitted) reply.reject(submitted.error());
            return true;
        }
        if (name == "plugin:velmo-test|drag") {
            const std::string kind = text("kind");
            auto paths = arguments.optional_text_list("paths");
            host()->handle_drag_event(kind, paths && *paths ? **paths : std::vector<std::string>{},
                                      {number("x"), number("y")});
            reply.resolve("null");
            return true;
        }
        if (name == "plugin:velmo-test|screenshot") {
            if (auto saved = host()->capture_png(text("path")); saved) {
                reply.resolve("null");
            } else {
                reply.reject(saved.error());
            }
            return true;
        }
        if (name == "plugin:velmo-test|command_count") {
            reply.resolve(std::to_string(commands->load()));
            return true;
        }
        if (name == "plugin:velmo-test|close_window") {
            reply.resolve("null");
            host()->close();
            return true;
        }
        return false;
    };
    // The router's requests go to a local stand-in (127.0.0.1 only, never another host).
    if (auto origin = environment.get("VELMO_TEST_OPENROUTER_ORIGIN"); origin && !origin->empty()) {
        auto used = auto_router::use_test_router_origin(
            app, *origin, environment.get("VELMO_TEST_OPENROUTER_CA"));
        if (!used) std::fprintf(stderr, "velmo-test: %s\n", used.error().c_str());
    }
    if (auto marker = environment.get("VELMO_TEST_SHUTDOWN_MARKER"); marker && !marker->empty()) {
        shutdown_hooks().add("test marker", [path = *marker] {
            std::ofstream(path, std::ios::app) << "shutdown hooks ran\n";
        });
    }
}

#endif

}  // namespace velmo::app
