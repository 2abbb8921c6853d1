#include "support/helpers.h"

namespace {

// Two digits of n, 0 to 99.
void two_digits(char* to, uint64_t n) {
  to[0] = static_cast<char>('0' + n / 10);
  to[1] = static_cast<char>('0' + n % 10);
}

}  // namespace

// The proleptic Gregorian calendar from the day count, as Howard Hinnant's
// civil_from_days does it: eras of 400 years, each of 146097 days, counted
// from 0000-03-01 so that the leap day ends a year.
uint32_t utc_format(char* to, uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const uint64_t in_day = seconds % 86400;
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t day_of_era = z - era * 146097;
  const uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint64_t month_index = (5 * day_of_year + 2) / 153;  // 0 for March
  const uint64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const uint64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  uint32_t n = 0;
  // At least four digits of year.
  for (uint64_t pad = 1000; pad > 1 && year < pad; pad /= 10) to[n++] = '0';
  n += num_format(to + n, year);
  to[n++] = '-';
  two_digits(to + n, month), n += 2;
  to[n++] = '-';
  two_digits(to + n, day), n += 2;
  to[n++] = 'T';
  two_digits(to + n, in_day / 3600), n += 2;
  to[n++] = ':';
  two_digits(to + n, in_day / 60 % 60), n += 2;
  to[n++] = ':';
  two_digits(to + n, in_day % 60), n += 2;
  to[n++] = 'Z';
  return n;
}
