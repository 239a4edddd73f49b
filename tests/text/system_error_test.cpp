/*
 * Checks system_error_text, which turns errno values and std::error_code into Portuguese texts. A
 * table of common codes pins their exact wording, and any other code gets a neutral text that
 * carries its number. A sweep over low codes requires valid, non-blank UTF-8 that differs from the
 * standard library's English message. Codes from the generic and system categories are read as
 * errno values, while a value from another category falls to the neutral text.
 */
#include "text/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>

#include "text/unicode.hpp"

namespace velmo::text {
namespace {

TEST(SystemErrorText, CommonCodesReadInPortuguese) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {ENOENT, "arquivo ou pasta não encontrado"},
        {EACCES, "permissão negada"},
        {EPERM, "operação não permitida"},
        {ENOTDIR, "não é uma pasta"},
        {EISDIR, "o caminho é uma pasta"},
        {EEXIST, "o arquivo ou pasta já existe"},
        {ENOSPC, "sem espaço livre no disco"},
        {EROFS, "sistema de arquivos somente leitura"},
        {ENAMETOOLONG, "nome de arquivo longo demais"},
        {ELOOP, "links simbólicos demais no caminho"},
        {EBUSY, "arquivo ou recurso em uso"},
        {ENOTEMPTY, "a pasta não está vazia"},
        {EXDEV, "origem e destino ficam em sistemas de arquivos diferentes"},
        {EMFILE, "arquivos abertos demais"},
        {EIO, "erro de leitura ou gravação no dispositivo"},
        {ETIMEDOUT, "tempo limite esgotado"},
        {ECONNREFUSED, "conexão recusada"},
        {EFBIG, "arquivo grande demais"},
    };
    // Streaming the code names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(system_error_text(c.code), c.text) << c.code;
}

TEST(SystemErrorText, AnyOtherCodeKeepsItsNumberInANeutralText) {
    // Zero, a code absent from the table and a negative value all take the fallback, and the
    // number appears as given, sign included.
    EXPECT_EQ(system_error_text(0), "erro do sistema (código 0)");
    EXPECT_EQ(system_error_text(ENOLINK),
              "erro do sistema (código " + std::to_string(ENOLINK) + ")");
    EXPECT_EQ(system_error_text(-3), "erro do sistema (código -3)");
}

TEST(SystemErrorText, EveryCodeIsValidTextWithoutTheLibrarysEnglish) {
    // Comparing each text with generic_category().message shows that no code in the range passes
    // the library's English through unchanged.
    for (int code = 0; code < 200; ++code) {
        const std::string text = system_error_text(code);
        EXPECT_TRUE(is_valid_utf8(text)) << code;
        EXPECT_FALSE(is_blank(text)) << code;
        const std::string english = std::generic_category().message(code);
        EXPECT_NE(text, english) << code;
    }
}

TEST(SystemErrorText, ErrorCodesOfTheSystemCategoriesReadAsTheirErrno) {
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::permission_denied)),
              "permissão negada");
    EXPECT_EQ(system_error_text(std::error_code(ENOENT, std::system_category())),
              "arquivo ou pasta não encontrado");
    // What std::filesystem reports for a missing folder.
    std::error_code missing;
    // This overload reports the failure through the error_code instead of throwing; the iterator
    // itself is discarded.
    std::filesystem::directory_iterator(std::filesystem::path("/nao/existe/pasta"), missing);
    EXPECT_EQ(system_error_text(missing), "arquivo ou pasta não encontrado");
    // Another category's values are not errno values.
    const auto broken = std::make_error_code(std::future_errc::broken_promise);
    EXPECT_EQ(system_error_text(broken),
              "erro do sistema (código " + std::to_string(broken.value()) + ")");
}

}  // namespace
}  // namespace velmo::text
