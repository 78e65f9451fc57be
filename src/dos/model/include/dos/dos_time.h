// DOS's packed time and date words. Pure rules.
#pragma once

#include <cstdint>
#include <ctime>

namespace dos {

// The words of a local broken-down time. Times before 1980 become
// 1980-01-01 00:00:00 and times after 2107 become 2107-12-31 23:59:58, the
// ends of what the words can hold; odd seconds round down.
void pack_dos_time(const std::tm& local, std::uint16_t& time, std::uint16_t& date);

// The local broken-down time of the words (tm_isdst -1, for mktime). False
// when a field is out of range (month 0 or 13, a day the month does not
// have, hour 24, minute 60, second 60 or more).
bool unpack_dos_time(std::uint16_t time, std::uint16_t date, std::tm& local);

}  // namespace dos
