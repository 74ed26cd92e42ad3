#pragma once
// MS-DOS date and time words, as ZIP and ACE headers store them.

#include <cstdint>
#include <ctime>

namespace quill
{

struct DosDateTime {
    int year = 1601;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool valid = false; // false: the words named no real moment; the fields hold 1601-01-01 00:00:00
};

// Splits the two words into calendar fields straight from their bit fields. Words that name no
// real date or time (month 0, 30 February, hour 24, 62 seconds...) give 1 January 1601 00:00:00.
DosDateTime DecodeDosDateTime(uint16_t date, uint16_t time);

// The reverse, for writers. Years outside 1980..2107 are clamped to that range.
void EncodeDosDateTime(const DosDateTime& dt, uint16_t& date, uint16_t& time);

// The moment the fields name in local time (the DOS words carry no zone), or -1.
std::time_t LocalTimeOf(const DosDateTime& dt);

// The local-time fields of a moment, as DOS words record them.
DosDateTime DosDateTimeOf(std::time_t when);

} // namespace quill
