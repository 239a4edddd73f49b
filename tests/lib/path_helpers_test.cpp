/*
 * Table-driven checks of the path helpers, each against an environment built inside the test so
 * the real process environment is never read. expand_user_path handles a leading tilde and %NAME%
 * variables, display_path strips extended-length prefixes, and the case-insensitive comparator
 * serves as a stable sort order.
 */
#include "lib/path_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velmo {
namespace {

using Env = platform::Environment;

// USERPROFILE wins over HOME when both are set. Surrounding whitespace, including U+3000 and
// U+00A0, is trimmed. Only a leading tilde, alone or followed by a separator, expands;
// "~\\projects\\a" turns just that first backslash into "/". "~//etc/hosts" leaves an absolute
// rest that replaces home, an empty HOME leaves the rest relative, and no home at all leaves the
// input unchanged.
TEST(ExpandUserPath, TildeAndVariables) {
    const Env ana(Env::Map{{"USERPROFILE", "/home/ana"},
                           {"HOME", "/home/other"},
                           {"APPDATA", "/data"},
                           {"TOOLS", "%USERPROFILE%/tools"},
                           {"EMPTY", ""}});
    const Env home_only(Env::Map{{"HOME", "/home/bia"}});
    const Env empty_home(Env::Map{{"HOME", ""}});
    const Env none;
    // Variable names are case-sensitive. Expansion stops at the first unknown name, leaving it and
    // everything after it literal. Stray % signs stay, a value is itself expanded (TOOLS becomes
    // /home/ana/tools), and an empty value removes its token.
    const struct {
        const Env& env;
        std::string input;
        std::string expected;
    } cases[] = {
        {ana, "  ~  ", "/home/ana/"},
        {ana, "~", "/home/ana/"},
        {ana, "\u3000\u00a0~/projects/a\t\n", "/home/ana/projects/a"},
        {ana, "~/projects/a", "/home/ana/projects/a"},
        {ana, "~\\projects\\a", "/home/ana/projects\\a"},
        {home_only, "~/projects/a", "/home/bia/projects/a"},
        {empty_home, "~/projects/a", "projects/a"},
        {none, "~/projects/a", "~/projects/a"},
        {ana, "~ana/x", "~ana/x"},
        {ana, "a/~/b", "a/~/b"},
        {ana, "~//etc/hosts", "/etc/hosts"},
        {ana, "%APPDATA%/x", "/data/x"},
        {ana, "%NOPE%/%APPDATA%", "%NOPE%/%APPDATA%"},
        {ana, "%APPDATA%/%NOPE%/%APPDATA%", "/data/%NOPE%/%APPDATA%"},
        {ana, "50%", "50%"},
        {ana, "a%b", "a%b"},
        {ana, "%%APPDATA%", "%%APPDATA%"},
        {ana, "%TOOLS%/bin", "/home/ana/tools/bin"},
        {ana, "x%EMPTY%y", "xy"},
        {ana, "%appdata%", "%appdata%"},
        {none, "~/%APPDATA%", "~/%APPDATA%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expand_user_path(c.input, c.env).native(), c.expected) << c.input;
    }
}

// Each pass puts the token back with one more "a" before it. After MAX_PATH_VARIABLE_REPLACEMENTS
// replacements, what remains is that many a's followed by the unexpanded token.
TEST(ExpandUserPath, SelfReferenceStopsAfterTheBound) {
    const Env env(Env::Map{{"LOOP", "a%LOOP%"}});
    const std::string result = expand_user_path("%LOOP%", env).native();
    EXPECT_EQ(result, std::string(MAX_PATH_VARIABLE_REPLACEMENTS, 'a') + "%LOOP%");
}

// The UNC prefix becomes two backslashes, the plain prefix is dropped, and the forward-slash forms
// also get backslash separators. The UNC match is case-sensitive, so the lowercase form loses only
// the four-character prefix. The invalid byte 0xFF is shown as U+FFFD.
TEST(DisplayPath, StripsOnlyTheExactPrefixes) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\\\\?\\UNC\\srv\\share", "\\\\srv\\share"},
        {"\\\\?\\C:\\a", "C:\\a"},
        {"//?/UNC/srv/share/x", "\\\\srv\\share\\x"},
        {"//?/C:/a/b", "C:\\a\\b"},
        {"C:/a/b", "C:/a/b"},
        {"", ""},
        {"\\\\?\\unc\\srv", "unc\\srv"},
        {"/home/ana/projeto", "/home/ana/projeto"},
        {std::string("/tmp/a\xff"
                     "b"),
         "/tmp/a\xef\xbf\xbd"
         "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_path(std::filesystem::path(c.input)), c.expected) << c.input;
    }
}

// Full lowercase forms are compared bytewise. "Skill10" sorts before "skill2" because '1' < '2',
// and "Épico" sorts after "zeta" because its UTF-8 lead byte exceeds 'z'. Strings differing only
// in case compare equal both ways.
TEST(CompareNamesCaseInsensitive, OrdersByFullLowerCaseThenBytes) {
    EXPECT_TRUE(compare_names_case_insensitive("alpha", "Beta"));
    EXPECT_TRUE(compare_names_case_insensitive("Beta", "gamma"));
    EXPECT_FALSE(compare_names_case_insensitive("gamma", "Beta"));
    EXPECT_FALSE(compare_names_case_insensitive("ABC", "abc"));
    EXPECT_FALSE(compare_names_case_insensitive("abc", "ABC"));
    EXPECT_TRUE(compare_names_case_insensitive("ab", "abc"));
    EXPECT_TRUE(compare_names_case_insensitive("Skill10", "skill2"));
    EXPECT_TRUE(compare_names_case_insensitive("zeta", "Épico"));
    // Full mappings: İ lowers to "i" + U+0307, so it sorts after a plain "i" name but before "j".
    EXPECT_TRUE(compare_names_case_insensitive("i", "\u0130"));
    EXPECT_TRUE(compare_names_case_insensitive("\u0130", "j"));
    // Final sigma: ΟΔΟΣ lowers to οδος (ς at the end), equal to the lower-case spelling.
    EXPECT_FALSE(compare_names_case_insensitive("ΟΔΟΣ", "οδος"));
    EXPECT_FALSE(compare_names_case_insensitive("οδος", "ΟΔΟΣ"));
    EXPECT_TRUE(compare_names_case_insensitive("ΟΔΟΣ", "οδοσα"));
}

// Names whose lowercase forms are equal compare equal, so stable_sort keeps Alpha, ALPHA, alpha in
// their arrival order.
TEST(CompareNamesCaseInsensitive, StableSortKeepsEqualNamesInArrivalOrder) {
    std::vector<std::string> names{"beta", "Alpha", "ALPHA", "gamma", "alpha", "Beta"};
    std::stable_sort(names.begin(), names.end(), compare_names_case_insensitive);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Alpha", "ALPHA", "alpha", "beta", "Beta", "gamma"}));
}

}  // namespace
}  // namespace velmo
