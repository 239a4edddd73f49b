#include "ruvo/process_stop.hpp"

#include <chrono>
#include <optional>

namespace velmo::ruvo {

std::expected<void, std::string> kill_ruvo_process_tree(platform::Child& child) {
    auto killed = child.kill_tree();
    if (!killed) return std::unexpected(killed.error());
    return {};
}

std::expected<void, std::string> stop_ruvo_process(ChildSlot& slot) {
    ChildSlot child = std::move(slot);
    slot.reset();
    if (!child) return {};
    std::optional<std::string> failure;
    bool ended = false;
    auto status = child->try_wait();
    if (!status) {
        failure = "não foi possível consultar o processo Ruvo: " + status.error();
    } else {
        auto killed = kill_ruvo_process_tree(*child);
        if (killed) {
            ended = true;
        } else {
            failure = "não foi possível encerrar o Ruvo: " + killed.error();
        }
    }
    child->close_stdin();
    if (!ended) {
        auto waited = child->wait_for(std::chrono::seconds(10));
        std::string error;
        if (!waited) {
            error = waited.error();
        } else if (!*waited) {
            error = "o processo não terminou em 10 s";
        }
        if (!error.empty() && !failure) {
            failure = "não foi possível aguardar o encerramento do Ruvo: " + error;
        }
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace velmo::ruvo
