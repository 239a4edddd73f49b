/*
 * Turns the exception being handled into the pool's abnormal-end text by rethrowing it and
 * matching its type, so a path or system cause appears wherever the exception carries one.
 */
#include "background/run_blocking.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "text/system_error.hpp"

namespace velmo {

namespace {
constexpr std::string_view ABNORMAL_END = "a tarefa terminou de forma anormal";
}

std::string describe_abnormal_end() {
    const std::string described = std::string(ABNORMAL_END) + ": ";
    try {
        // filesystem_error derives from system_error, so its clause must stay first or the path
        // would be lost.
        throw;
    } catch (const std::filesystem::filesystem_error& error) {
        // The library's own text is English: the path and the cause in the user's words.
        const std::string path = error.path1().empty() ? "" : error.path1().string() + ": ";
        return described + path + text::system_error_text(error.code());
    } catch (const std::system_error& error) {
        return described + text::system_error_text(error.code());
    } catch (const std::exception& error) {
        return described + error.what();
    } catch (...) {
        return std::string(ABNORMAL_END);
    }
}

}  // namespace velmo
