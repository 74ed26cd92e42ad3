#include "common/dosdate.h"

namespace quill
{

namespace
{

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

} // namespace

DosDateTime DecodeDosDateTime(uint16_t date, uint16_t time)
{
    DosDateTime dt;
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return dt;
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    dt.valid = true;
    return dt;
}

void EncodeDosDateTime(const DosDateTime& dt, uint16_t& date, uint16_t& time)
{
    int year = dt.year;
    if (year < 1980) {
        date = (1 << 5) | 1; // 1 January 1980
        time = 0;
        return;
    }
    if (year > 2107)
        year = 2107;
    date = static_cast<uint16_t>(((year - 1980) << 9) | (dt.month << 5) | dt.day);
    time = static_cast<uint16_t>((dt.hour << 11) | (dt.minute << 5) | (dt.second / 2));
}

std::time_t LocalTimeOf(const DosDateTime& dt)
{
    std::tm when {};
    when.tm_year = dt.year - 1900;
    when.tm_mon = dt.month - 1;
    when.tm_mday = dt.day;
    when.tm_hour = dt.hour;
    when.tm_min = dt.minute;
    when.tm_sec = dt.second;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

DosDateTime DosDateTimeOf(std::time_t when)
{
    std::tm tm {};
    DosDateTime dt;
    if (!localtime_r(&when, &tm))
        return dt;
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.minute = tm.tm_min;
    dt.second = tm.tm_sec;
    dt.valid = true;
    return dt;
}

} // namespace quill
