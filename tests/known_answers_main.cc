// Every known answer of tests/data, without GoogleTest, so that it also runs
// on a cross-built target under emulation. Prints "N passed, N failed".
//   known_answers DATA_DIR
#include <cstdio>
#include <string>

#include "cookie/cookie.h"
#include "cookie/pcs.h"
#include "cookie/surf.h"
#include "tests/vector_file.h"

namespace {

// Counts shared by expect and main; main's exit status depends on both.
int passed = 0, failed = 0;

// Takes the zero-based index of the vector and reports it one-based, so the first vector of
// surf.txt fails as "surf.txt vector 1".
void expect(bool ok, const char* file, std::size_t line) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s vector %zu\n", file, line + 1);
  }
}

// Lowercase hex, high nibble first, two digits per byte: the byte 0x3a gives "3a", so a digest of
// PCS_DIGEST_LEN bytes becomes twice as many characters.
std::string hex(const std::uint8_t* bytes, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 15]);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A directory on the command line overrides the built-in TOVRIN_TEST_DATA.
  const std::string dir = argc > 1 ? argv[1] : TOVRIN_TEST_DATA;

  const auto surf_vectors = read_vector_file(dir + "/surf.txt");
  for (std::size_t i = 0; i < surf_vectors.size(); ++i) {
    const auto& v = surf_vectors[i];
    // Each line holds the input words, the seed words and the eight words expected.
    const auto in = hex_words(v[0]), seed = hex_words(v[1]), want = hex_words(v[2]);
    std::uint32_t out[8];
    surf(out, in.data(), seed.data());
    expect(std::vector<std::uint32_t>(out, out + 8) == want, "surf.txt", i);
  }

  const auto pcs_vectors = read_vector_file(dir + "/pcs.txt");
  for (std::size_t i = 0; i < pcs_vectors.size(); ++i) {
    const auto& v = pcs_vectors[i];
    const auto seed = hex_words(v[0]);
    const std::string message = hex_bytes(v[1]);
    pcs_state s;
    pcs_init(&s, seed.data());
    pcs_add(&s, message.data(), static_cast<std::int32_t>(message.size()));
    std::uint8_t digest[PCS_DIGEST_LEN];
    pcs_out(&s, digest);
    expect(hex(digest, PCS_DIGEST_LEN) == v[2], "pcs.txt", i);
  }

  // Reply tags and bounce tags: the same fields, other discriminators.
  std::size_t cookies = 0;
  // Both files share one layout: key, three fields, then the expected cookie.
  for (const char* file : {"cookie.txt", "bounce.txt"}) {
    const auto cookie_vectors = read_vector_file(dir + "/" + file);
    for (std::size_t i = 0; i < cookie_vectors.size(); ++i) {
      const auto& v = cookie_vectors[i];
      const std::string key = hex_bytes(v[0]);
      char cookie[COOKIE_LEN];
      cookie_make(cookie, key.data(), static_cast<std::int32_t>(key.size()),
                  field_text(v[1]).c_str(), field_text(v[2]).c_str(), field_text(v[3]).c_str());
      // The cookie is COOKIE_LEN characters with no terminator, so the string is built with an
      // explicit length.
      expect(std::string(cookie, COOKIE_LEN) == v[4], file, i);
    }
    cookies += cookie_vectors.size();
  }

  std::printf("known answers: %zu surf, %zu counter-sum, %zu cookie\n", surf_vectors.size(),
              pcs_vectors.size(), cookies);
  std::printf("%d passed, %d failed\n", passed, failed);
  // Fails when nothing passed as well, so empty or missing data files cannot pass.
  return failed == 0 && passed > 0 ? 0 : 1;
}
