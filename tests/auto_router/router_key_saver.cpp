// A second process for the router key tests: saves a key into a data folder, or forgets the
// Secret Service master key so that the next save has to make one.
//   router_key_saver <data folder> <key> <gate>
//   router_key_saver --forget-master-key
// A saver first reaches the Secret Service, then waits until the FIFO <gate> is opened and
// closed by the test, so that two savers start at the same moment; it seals its key under the
// key folder's lock and prints the seal (every seal must open later), then saves the key.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "auto_router/auto_router.hpp"
#include "platform/key_protector.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--forget-master-key") {
        // The application's schema and attribute, as the protector stores its master key.
        const SecretSchema schema = {"app.velmo.desktop.DataProtection",
                                     SECRET_SCHEMA_NONE,
                                     {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
        GError* error = nullptr;
        secret_password_clear_sync(&schema, nullptr, &error, "purpose", "data-protection", nullptr);
        if (error != nullptr) {
            std::fprintf(stderr, "%s\n", error->message);
            g_error_free(error);
            return 1;
        }
        return 0;
    }
    if (argc != 4) return 2;
    velmo::platform::Environment env(velmo::platform::Environment::Map{{"XDG_DATA_HOME", argv[1]}});
    if (!velmo::platform::secret_service_available()) return 3;
    const int gate = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (gate < 0) return 4;
    char byte = 0;
    while (::read(gate, &byte, 1) > 0) {
    }
    ::close(gate);
    auto folder = velmo::auto_router::router_key_path(env)->parent_path();
    std::filesystem::create_directories(folder);
    auto sealed = velmo::platform::protect_secret(
        argv[2], folder / velmo::auto_router::ROUTER_KEY_LOCK_FILE_NAME);
    if (!sealed) return 5;
    std::printf("%s\n", sealed->c_str());
    std::fflush(stdout);
    auto saved = velmo::auto_router::save_router_key(env, argv[2]);
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
