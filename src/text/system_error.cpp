/*
 * Turns errno values into short Portuguese descriptions. A switch supplies the known texts, and an
 * empty result makes the public function fall back to the numbered form. The std::error_code
 * overload uses the table only for the generic and system categories. Codes from any other
 * category always get the numbered form, even when their value equals an errno.
 */
#include "text/system_error.hpp"

#include <cerrno>
#include <string_view>

namespace velmo::text {

namespace {

// Returns an empty view for a code without its own text, which system_error_text takes as "no
// description". The case values must be distinct on the platform, or the switch would not compile.
std::string_view described(int code) {
    switch (code) {
        case ENOENT:
            return "arquivo ou pasta não encontrado";
        case EACCES:
            return "permissão negada";
        case EPERM:
            return "operação não permitida";
        case ENOTDIR:
            return "não é uma pasta";
        case EISDIR:
            return "o caminho é uma pasta";
        case EEXIST:
            return "o arquivo ou pasta já existe";
        case ENOSPC:
            return "sem espaço livre no disco";
        case EDQUOT:
            return "cota de disco esgotada";
        case EROFS:
            return "sistema de arquivos somente leitura";
        case ENAMETOOLONG:
            return "nome de arquivo longo demais";
        case ELOOP:
            return "links simbólicos demais no caminho";
        case EBUSY:
            return "arquivo ou recurso em uso";
        case ETXTBSY:
            return "arquivo executável em uso";
        case ENOTEMPTY:
            return "a pasta não está vazia";
        case EXDEV:
            return "origem e destino ficam em sistemas de arquivos diferentes";
        case EMFILE:
            return "arquivos abertos demais";
        case ENFILE:
            return "arquivos abertos demais no sistema";
        case EFBIG:
            return "arquivo grande demais";
        case EIO:
            return "erro de leitura ou gravação no dispositivo";
        case ENXIO:
            return "dispositivo ou endereço inexistente";
        case ENODEV:
            return "dispositivo inexistente";
        case ENOEXEC:
            return "formato de executável inválido";
        case E2BIG:
            return "lista de argumentos longa demais";
        case ENOMEM:
            return "memória insuficiente";
        case EAGAIN:
            return "recurso temporariamente indisponível";
        case EINTR:
            return "operação interrompida";
        case EINVAL:
            return "argumento inválido";
        case EBADF:
            return "descritor de arquivo inválido";
        case ESRCH:
            return "processo não encontrado";
        case ECHILD:
            return "nenhum processo filho";
        case EPIPE:
            return "o outro lado fechou a comunicação";
        case ENOTSUP:
            return "operação não suportada";
        case ETIMEDOUT:
            return "tempo limite esgotado";
        case ECONNREFUSED:
            return "conexão recusada";
        case ECONNRESET:
            return "conexão interrompida pelo outro lado";
        case ECONNABORTED:
            return "conexão abortada";
        case EHOSTUNREACH:
            return "servidor inacessível";
        case ENETUNREACH:
            return "rede inacessível";
        case ENETDOWN:
            return "rede fora do ar";
        case EADDRINUSE:
            return "endereço já em uso";
        case EADDRNOTAVAIL:
            return "endereço indisponível";
        case ECANCELED:
            return "operação cancelada";
        case EOVERFLOW:
            return "valor grande demais para o tipo de dado";
        case EILSEQ:
            return "sequência de bytes inválida";
        default:
            return {};
    }
}

// For example, code 9999 reads "erro do sistema (código 9999)"; a negative code keeps its minus
// sign.
std::string numbered(int code) {
    return "erro do sistema (código " + std::to_string(code) + ")";
}

}  // namespace

std::string system_error_text(int code) {
    std::string_view text = described(code);
    return text.empty() ? numbered(code) : std::string(text);
}

// Values from other categories are not errno numbers, so looking them up in the table could give a
// wrong description; they are only numbered.
std::string system_error_text(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return system_error_text(code.value());
    return numbered(code.value());
}

}  // namespace velmo::text
