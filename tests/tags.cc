/*
 * Computes tags by calling cookie_make directly. Plain and bounce cookies differ only in the last
 * argument, empty or "b". A whole tag is the expiry in decimal, a dot and the cookie.
 */
#include "tests/tags.h"

#include "cookie/cookie.h"

std::string expected_cookie(const std::string& key, const std::string& expiry,
                            const std::string& sender) {
  char cookie[COOKIE_LEN];
  cookie_make(cookie, key.data(), static_cast<std::int32_t>(key.size()), expiry.c_str(),
              sender.c_str(), "");
  // Built with an explicit length, so the buffer needs no terminator.
  return std::string(cookie, COOKIE_LEN);
}

std::string tag_for(const std::string& key, unsigned long long expiry, const std::string& sender) {
  const std::string digits = std::to_string(expiry);
  return digits + "." + expected_cookie(key, digits, sender);
}

std::string bounce_cookie(const std::string& key, unsigned long long expiry, const std::string& base) {
  char cookie[COOKIE_LEN];
  cookie_make(cookie, key.data(), static_cast<std::int32_t>(key.size()), std::to_string(expiry).c_str(),
              base.c_str(), "b");
  return std::string(cookie, COOKIE_LEN);
}

std::string bounce_tag_for(const std::string& key, unsigned long long expiry, const std::string& base) {
  return std::to_string(expiry) + "." + bounce_cookie(key, expiry, base);
}
