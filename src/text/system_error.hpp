#pragma once
// The operating system's error codes in the user's words. The C library's own descriptions
// ("No such file or directory") follow the process's locale and are English in most sessions,
// so every cause shown after a message's colon is taken from here instead.

#include <string>
#include <system_error>

namespace velmo::text {

// A short Portuguese description of the errno value `code`, in lower case to follow a colon
// ("arquivo ou pasta não encontrado" for ENOENT, "permissão negada" for EACCES). A code
// without a description of its own reads "erro do sistema (código N)". Any thread.
std::string system_error_text(int code);

// The same for an error code: the generic and system categories carry errno values on Linux;
// a code of any other category reads "erro do sistema (código N)". Any thread.
std::string system_error_text(const std::error_code& code);

}  // namespace velmo::text
