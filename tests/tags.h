// Tags as the creator makes them, computed with the cookie engine itself.
#pragma once

#include <string>

// The cookie the engine derives for key, expiry text and sender.
std::string expected_cookie(const std::string& key, const std::string& expiry,
                            const std::string& sender);

// A whole tag for key, expiry and sender: digits, ".", cookie.
std::string tag_for(const std::string& key, unsigned long long expiry, const std::string& sender);

// The cookie of a bounce tag for key, expiry and base (the lower-cased
// local@domain), as tovrin-tagmap makes it.
std::string bounce_cookie(const std::string& key, unsigned long long expiry, const std::string& base);

// A whole bounce tag: digits, ".", bounce cookie.
std::string bounce_tag_for(const std::string& key, unsigned long long expiry, const std::string& base);
