// libcurl's failures in the user's words. Its own texts (curl_easy_strerror, the error buffer)
// are English and may name proxies and addresses; the code says what went wrong.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "text/system_error.hpp"

namespace velmo::platform::detail {

// A short lower-case description of `code`, or empty when it has none of its own.
inline std::string_view curl_code_text(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "protocolo não permitido para este endereço";
        case CURLE_FAILED_INIT:
            return "não foi possível iniciar a transferência";
        case CURLE_URL_MALFORMAT:
            return "endereço inválido";
        case CURLE_NOT_BUILT_IN:
            return "recurso de rede indisponível nesta instalação";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "não foi possível resolver o nome do proxy";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "não foi possível resolver o nome do servidor";
        case CURLE_COULDNT_CONNECT:
            return "não foi possível conectar ao servidor";
        case CURLE_WEIRD_SERVER_REPLY:
            return "o servidor deu uma resposta inesperada";
        case CURLE_REMOTE_ACCESS_DENIED:
            return "acesso negado pelo servidor";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return "erro no protocolo HTTP/2";
        case CURLE_PARTIAL_FILE:
            return "a resposta terminou antes do tamanho anunciado";
        case CURLE_HTTP_RETURNED_ERROR:
            return "o servidor respondeu com um erro";
        case CURLE_WRITE_ERROR:
            return "falha ao receber os dados da resposta";
        case CURLE_READ_ERROR:
            return "falha ao ler os dados a enviar";
        case CURLE_OUT_OF_MEMORY:
            return "memória insuficiente";
        case CURLE_OPERATION_TIMEDOUT:
            return "tempo limite esgotado";
        case CURLE_ABORTED_BY_CALLBACK:
            return "transferência interrompida";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirecionamentos demais";
        case CURLE_GOT_NOTHING:
            return "o servidor fechou a conexão sem responder";
        case CURLE_SEND_ERROR:
            return "falha ao enviar dados pela rede";
        case CURLE_RECV_ERROR:
            return "falha ao receber dados da rede";
        case CURLE_SSL_CONNECT_ERROR:
            return "falha ao estabelecer a conexão segura (TLS)";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "o certificado do servidor não é confiável";
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CLIENTCERT:
            return "o servidor exige um certificado do cliente";
        case CURLE_SSL_CIPHER:
            return "nenhuma cifra TLS em comum com o servidor";
        case CURLE_SSL_CACERT_BADFILE:
            return "não foi possível ler os certificados confiáveis";
        case CURLE_BAD_CONTENT_ENCODING:
            return "codificação da resposta não reconhecida";
        case CURLE_FILESIZE_EXCEEDED:
            return "resposta grande demais";
        case CURLE_PROXY:
            return "o proxy recusou ou interrompeu a conexão";
        case CURLE_UNRECOVERABLE_POLL:
            return "falha ao aguardar a rede";
        default:
            return {};
    }
}

// The cause of a failed transfer: the code's description, with the system's cause in parentheses
// when the failure came from a socket call that left one (`os_errno`, CURLINFO_OS_ERRNO; 0 for
// none); a code without a description reads "falha na comunicação com o servidor (código N)".
// Any thread.
inline std::string curl_error_text(CURLcode code, long os_errno = 0) {
    const std::string_view described = curl_code_text(code);
    if (described.empty()) {
        return "falha na comunicação com o servidor (código " +
               std::to_string(static_cast<int>(code)) + ")";
    }
    std::string text(described);
    const bool from_socket =
        code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
    if (from_socket && os_errno != 0)
        text += " (" + text::system_error_text(static_cast<int>(os_errno)) + ")";
    return text;
}

}  // namespace velmo::platform::detail
