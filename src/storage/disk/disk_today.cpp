/*
 * Keeps today's disk write and swap-out totals from cumulative counters that restart at each boot.
 * update_disk_today moves the base, last and carry fields, today_write and today_swap read them,
 * and the one field list drives both the JSON reader and the JSON writer.
 */
#include "storage/disk/disk_today.h"

#include "core/records/record_fields.h"

namespace vm {

namespace {

constexpr auto kDiskTodayFields = [](auto& t, auto&& field) {
  field("day", t.day);
  field("boot", t.boot);
  field("baseW", t.baseW);
  field("baseSwap", t.baseSwap);
  field("lastW", t.lastW);
  field("lastSwap", t.lastSwap);
  field("carryW", t.carryW);
  field("carrySwap", t.carrySwap);
  field("bootId", t.bootId);
};

}  // namespace

void read_record(const Json& v, DiskToday& t, const ReadCtx& c) {
  read_fields(v, t, c, "DiskToday", Missing::KeepsValue, kDiskTodayFields);
}

bool update_disk_today(DiskToday& t, uint64_t write, uint64_t swap, uint64_t boot, const std::string& bootId,
                       const std::string& day) {
  if (boot == 0 || write == 0) return false;
  // On a reboot within the same day, the finished boot's delta is folded into carry before the
  // base drops to 0, because the new boot's counters start again from zero; e.g. base 100 and last
  // 400 add 300 to carry.
  bool newBoot = !bootId.empty() && !t.bootId.empty() ? bootId != t.bootId : boot != t.boot;
  if (newBoot) {
    if (day == t.day) {
      t.carryW += t.lastW > t.baseW ? t.lastW - t.baseW : 0;
      t.carrySwap += t.lastSwap > t.baseSwap ? t.lastSwap - t.baseSwap : 0;
    }
    t.baseW = 0;
    t.baseSwap = 0;
  }
  t.boot = boot;
  if (!bootId.empty()) t.bootId = bootId;
  // A new day rebases on the current reading, so only later writes count, and it drops any carry,
  // including carry a reboot added just above.
  if (day != t.day) {
    t.day = day;
    t.baseW = write;
    t.baseSwap = swap;
    t.carryW = 0;
    t.carrySwap = 0;
  }
  t.lastW = write;
  t.lastSwap = swap;
  return true;
}

// The guarded subtraction gives 0 instead of wrapping when a counter reads below its base.
uint64_t today_write(const DiskToday& t) { return t.carryW + (t.lastW > t.baseW ? t.lastW - t.baseW : 0); }
uint64_t today_swap(const DiskToday& t) {
  return t.carrySwap + (t.lastSwap > t.baseSwap ? t.lastSwap - t.baseSwap : 0);
}

std::string disk_today_json(const DiskToday& t) {
  JsonOut o;
  write_fields(o, t, kDiskTodayFields);
  return o.take();
}

}  // namespace vm
