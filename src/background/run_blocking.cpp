#include "background/run_blocking.hpp"

#include <exception>

namespace velmo {

std::string describe_abnormal_end() {
    try {
        throw;
    } catch (const std::exception& error) {
        return std::string("a tarefa terminou de forma anormal: ") + error.what();
    } catch (...) {
        return "a tarefa terminou de forma anormal";
    }
}

}  // namespace velmo
