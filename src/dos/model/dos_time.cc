/*
 * Converts between a local std::tm and the two 16-bit DOS words for time and date. The date has
 * seven bits for years from 1980, so packing clamps to the nearest end of 1980 to 2107, while
 * unpacking refuses fields that name no real moment and then leaves its output untouched.
 */
#include "dos/dos_time.h"

namespace dos {

namespace {

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

void pack_dos_time(const std::tm& local, std::uint16_t& time, std::uint16_t& date) {
  int year = local.tm_year + 1900;
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) {
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  // Unclamped, 60 would be stored as 30, which unpack_dos_time refuses. Halving loses odd seconds:
  // 59 is stored as 29 and reads back as 58.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

bool unpack_dos_time(std::uint16_t time, std::uint16_t date, std::tm& local) {
  int hour = time >> 11, minute = (time >> 5) & 0x3f, second = (time & 0x1f) * 2;
  int year = 1980 + (date >> 9), month = (date >> 5) & 0x0f, day = date & 0x1f;
  if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month))
    return false;
  local = std::tm{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return true;
}

}  // namespace dos
