// Decisions on addresses: which navigations the window allows and which addresses the opener
// may hand to the default browser. Pure text functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmo::desktop {

// The scheme of `url` as a URL parser reads it: leading C0 controls and spaces skipped, letters
// lower-cased; empty when the text has no valid scheme.
std::string url_scheme(std::string_view url);

// The navigation guard "velmo-navigation-guard": refuses exactly the scheme "file".
bool allow_navigation(std::string_view url);

// Whether the opener may open `url`: only http and https addresses.
bool opener_allows(std::string_view url);

// The opener's refusal text for `url`.
std::string opener_refusal_text(std::string_view url);

}  // namespace velmo::desktop
