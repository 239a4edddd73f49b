// Interactive provider logins: the agent's `login <provider>` run as a child whose output is
// collected into one bounded text and whose questions the user answers line by line.
//
// The answers are credentials: they are kept only in the login's record (zeroed when it is
// released) and every status shows them as CREDENTIAL_MASK. At most three logins exist at once
// (finished ones count until they are cancelled); a login past ten minutes is stopped at its
// next status. Closing the application stops every login with its whole process tree.
//
// Locks: the table lock guards the logins of one state; each login has an output lock (taken by
// its two output pumps and by a status, always after the table lock when both are held) and an
// input lock (never taken while the table lock is held). Every routine below is blocking and
// meant for a pool thread. The area is seen from outside through its face,
// provider_login/commands.hpp; this header is its inside, for the area's own sources and tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "contract/records/provider_records.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "provider_login/commands.hpp"  // the face

namespace velmo::provider_login {

using contract::ProviderLoginStatus;

inline constexpr std::size_t PROVIDER_ID_MAX_LEN = 64;
inline constexpr std::size_t MAX_PROVIDER_LOGINS = 3;
inline constexpr std::size_t LOGIN_ANSWER_MAX_BYTES = 8192;
inline constexpr std::chrono::seconds LOGIN_TIMEOUT{600};
inline constexpr std::size_t LOGIN_READ_CHUNK_BYTES = 1024;
inline constexpr std::size_t LOGIN_OUTPUT_MAX_BYTES = 16000;
inline constexpr std::string_view CREDENTIAL_MASK = "[credencial ocultada]";

inline constexpr std::string_view INVALID_PROVIDER_TEXT = "Informe o identificador do vendor.";
inline constexpr std::string_view NO_AGENT_TEXT = "Instale ou configure o Ruvo antes do login.";
inline constexpr std::string_view START_UNAVAILABLE_TEXT = "Não foi possível iniciar o login.";
inline constexpr std::string_view SHUTTING_DOWN_TEXT = "O Velmo está encerrando.";
inline constexpr std::string_view TOO_MANY_LOGINS_TEXT =
    "Encerre o login anterior antes de abrir outro.";
inline constexpr std::string_view INVALID_ANSWER_TEXT = "Informe uma única resposta ao login.";
inline constexpr std::string_view LOGIN_UNAVAILABLE_TEXT = "Login indisponível.";
inline constexpr std::string_view LOGIN_GONE_TEXT = "O login foi encerrado.";
inline constexpr std::string_view LOGIN_ENDED_TEXT = "O login já encerrou.";
inline constexpr std::string_view OUTPUT_UNAVAILABLE_TEXT = "Não foi possível ler o login.";

using contract::Result;

// The shared state of the logins, managed once per application. Releasing the last reference
// runs shutdown_provider_logins.
class ProviderLoginState {
  public:
    struct Shared;
    explicit ProviderLoginState(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ProviderLoginState(const ProviderLoginState&) = delete;
    ProviderLoginState& operator=(const ProviderLoginState&) = delete;
    ~ProviderLoginState();

    Shared& shared() const noexcept { return *shared_; }

  private:
    std::shared_ptr<Shared> shared_;
};

// An empty state: no logins, not shutting down. Logins inherit `environment`; their ten-minute
// limit is measured on `clock`'s monotonic time (both must outlive the state). Any thread.
std::shared_ptr<ProviderLoginState> new_provider_login_state(platform::Environment environment,
                                                             const platform::Clock& clock);

// Whether `provider` (as received, untrimmed) is 1 to 64 bytes of a-z, 0-9, "-", "." and "_"
// and does not begin with "-" (which the agent would read as an option). Any thread.
bool is_valid_provider_id(std::string_view provider);

// Starts `<executable> login <provider>` with all three streams piped and two output pumps, and
// answers the first status of the new login. The table lock is held throughout. Failure:
// START_UNAVAILABLE_TEXT, SHUTTING_DOWN_TEXT, TOO_MANY_LOGINS_TEXT, the spawn's text, a thread's
// start failure, or a status failure (the process is then stopped and nothing is kept).
Result<ProviderLoginStatus> start_login_process(ProviderLoginState& state,
                                                const std::string& executable,
                                                const std::string& provider);

// Writes the trimmed `value` and one line feed to the login's standard input and answers its
// status. Failure: INVALID_ANSWER_TEXT (blank, over LOGIN_ANSWER_MAX_BYTES as received, or
// holding CR or LF), LOGIN_UNAVAILABLE_TEXT, LOGIN_GONE_TEXT, LOGIN_ENDED_TEXT, the write's
// text, or a status failure. Once the login is found running the answer is masked in every
// later status, also when writing it fails.
Result<ProviderLoginStatus> send_login_input(ProviderLoginState& state, const std::string& id,
                                             const std::string& value);

// The login's status; a login past LOGIN_TIMEOUT is stopped first (it stays in the table).
// Failure: LOGIN_UNAVAILABLE_TEXT, LOGIN_GONE_TEXT, the exit check's text,
// OUTPUT_UNAVAILABLE_TEXT.
Result<ProviderLoginStatus> login_status(ProviderLoginState& state, const std::string& id);

// Removes the login (an unknown id is no error) and stops its process tree outside the table
// lock. Failure: LOGIN_UNAVAILABLE_TEXT.
Result<void> cancel_login(ProviderLoginState& state, const std::string& id);

// A status's view of collected output: every answer replaced by CREDENTIAL_MASK in the order
// sent (exact, non-overlapping, from the start); then a leading fragment of the text that is a
// suffix of an answer and a trailing fragment that is a prefix of one (each at least 4 bytes or
// the whole answer) masked too, since the kept window and the newest chunk can cut through an
// answer; then every C0 and C1 control character removed except TAB and LF. `text` is valid
// UTF-8. Any thread.
std::string mask_login_output(std::string text, std::span<const std::string_view> answers);

// Output pumps still reading, over every login of the state (they end when every holder of
// their pipe has ended). Any thread.
std::size_t running_output_pumps(const ProviderLoginState& state);

}  // namespace velmo::provider_login
