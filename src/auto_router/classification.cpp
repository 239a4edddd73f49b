// Which classifier decides a prompt's tier: the remote one while a key is stored, the fallback
// model when there is none, when the remote one fails or is unsure.
#include "auto_router/auto_router.hpp"
#include "platform/key_protector.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {

namespace {

// The stored key, wiped when the call is done with it.
class KeyInHand {
  public:
    explicit KeyInHand(std::optional<std::string> key) : key_(std::move(key)) {}
    // Copying is deleted so that exactly one object holds the key and wipes it.
    KeyInHand(const KeyInHand&) = delete;
    KeyInHand& operator=(const KeyInHand&) = delete;
    // Wiping in the destructor clears the key on every return path of the callers, including early
    // failures.
    ~KeyInHand() {
        if (key_) platform::wipe_secret(*key_);
    }
    const std::optional<std::string>& get() const { return key_; }

  private:
    std::optional<std::string> key_;
};

}  // namespace

Result<AutoRouteDecision> classify_prompt(const RouterContext& context,
                                          const ClassifyRequest& request) {
    auto read = read_router_key(context.env);
    if (!read) return std::unexpected(std::move(read.error()));
    const KeyInHand key(std::move(*read));
    // An empty fallbackModel counts as none: with "" and no stored key, the call fails with
    // NO_CLASSIFIER_TEXT.
    const std::optional<std::string>& fallback =
        request.fallbackModel && !request.fallbackModel->empty() ? request.fallbackModel
                                                                 : std::nullopt;
    // Only called after fallback has been checked, so dereferencing it is defined.
    const auto run_fallback = [&] {
        return classify_with_fallback_model(request.prompt, *fallback, context);
    };

    if (!key.get()) {
        if (fallback) return run_fallback();
        return std::unexpected(std::string(NO_CLASSIFIER_TEXT));
    }
    auto remote =
        classify_remotely(request.prompt, *key.get(),
                          request.confidenceThreshold.value_or(DEFAULT_CONFIDENCE_THRESHOLD),
                          context.config, context.env);
    // Without a fallback the remote error is returned as is; with one, a fallback success wins,
    // and only when both fail are the two texts joined.
    if (!remote) {
        if (!fallback) return remote;
        auto second = run_fallback();
        if (second) return second;
        return std::unexpected(text::fill(BOTH_FAILED_TEXT, remote.error(), second.error()));
    }
    // An uncertain remote answer is replaced by the fallback's result, success or failure; without
    // a fallback the uncertain decision is returned.
    if (remote->tier == UNCERTAIN_TIER && fallback) return run_fallback();
    return remote;
}

Result<AutoRouteDecision> test_router_connection(const RouterContext& context) {
    auto read = read_router_key(context.env);
    if (!read) return std::unexpected(std::move(read.error()));
    const KeyInHand key(std::move(*read));
    // Unlike classify_prompt there is no fallback here: a missing key fails at once.
    if (!key.get()) return std::unexpected(std::string(TEST_NO_KEY_TEXT));
    return classify_remotely(ROUTER_TEST_PROMPT, *key.get(), DEFAULT_CONFIDENCE_THRESHOLD,
                             context.config, context.env);
}

}  // namespace velmo::auto_router
