#include "storage/disk/disk_today.h"

#include "core/records/json_writer.h"

namespace vm {

void read_record(const Json& v, DiskToday& t, const ReadCtx& c) {
  RecordIn r(v, "DiskToday", c);
  r.opt("day", t.day);
  r.opt("boot", t.boot);
  r.opt("baseW", t.baseW);
  r.opt("baseSwap", t.baseSwap);
  r.opt("lastW", t.lastW);
  r.opt("lastSwap", t.lastSwap);
  r.opt("carryW", t.carryW);
  r.opt("carrySwap", t.carrySwap);
  r.opt("bootId", t.bootId);
  r.done();
}

bool update_disk_today(DiskToday& t, uint64_t write, uint64_t swap, uint64_t boot, const std::string& bootId,
                       const std::string& day) {
  if (boot == 0 || write == 0) return false;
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

uint64_t today_write(const DiskToday& t) { return t.carryW + (t.lastW > t.baseW ? t.lastW - t.baseW : 0); }
uint64_t today_swap(const DiskToday& t) {
  return t.carrySwap + (t.lastSwap > t.baseSwap ? t.lastSwap - t.baseSwap : 0);
}

std::string disk_today_json(const DiskToday& t) {
  JsonOut o;
  o.begin_object().field("day", t.day).field("boot", t.boot).field("baseW", t.baseW).field("baseSwap", t.baseSwap);
  o.field("lastW", t.lastW).field("lastSwap", t.lastSwap).field("carryW", t.carryW).field("carrySwap", t.carrySwap);
  o.field("bootId", t.bootId).end_object();
  return o.take();
}

}  // namespace vm
