#pragma once
// Today's disk writes, kept across restarts of the program and reboots of
// the machine within one day.
#include <cstdint>
#include <string>

#include "core/records/json_reader.h"

namespace vm {

// As disk-today.json stores it, in this key order. `bootId` is the kernel's
// boot id; the boot time alone moves whenever the clock is stepped.
struct DiskToday {
  std::string day;
  uint64_t boot = 0, baseW = 0, baseSwap = 0, lastW = 0, lastSwap = 0, carryW = 0, carrySwap = 0;
  std::string bootId;
};

// Advances the record with the current counters. A reading whose boot time
// or write counter is 0 is a failed read and changes nothing (false). A new
// boot is told by the boot id when both it and the record have one, else
// by the boot time.
bool update_disk_today(DiskToday& t, uint64_t write, uint64_t swap, uint64_t boot, const std::string& bootId,
                       const std::string& day);

// Bytes written and swapped out today, as of the last update.
uint64_t today_write(const DiskToday& t);
uint64_t today_swap(const DiskToday& t);

std::string disk_today_json(const DiskToday& t);
// Every key optional; the array of the values in key order is read too.
void read_record(const Json& v, DiskToday& t, const ReadCtx& c);

}  // namespace vm
