// The readers of the /proc and /sys texts every sample reads: a process's
// stat, status, io and cgroup, the machine's meminfo, stat and pressure,
// the GPU's fdinfo, a battery's uevent, the /proc/net socket rows and a
// netlink socket record, and desktop entries. The kernel's texts are well
// formed; these run on arbitrary bytes so a changed or truncated file can
// never crash the sampler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/desktop_entries.h"
#include "platform/linux/gpu.h"
#include "platform/linux/machine.h"
#include "platform/linux/power.h"
#include "platform/linux/procfs.h"
#include "platform/linux/sock_diag.h"

namespace {

void process_files(std::string_view in) {
  vm::ProcStat stat;
  if (vm::parse_proc_stat(in, stat)) {
    // The name is what stands between the first '(' and the last ')'.
    if (stat.name.size() >= in.size()) __builtin_trap();
  }
  vm::ProcEntry entry;
  vm::parse_proc_status(in, entry);
  uint64_t read = 0, write = 0;
  (void)vm::parse_proc_io(in, read, write);
  (void)vm::unified_cgroup(in);
}

void machine_files(std::string_view in) {
  auto mem = vm::parse_meminfo(in);
  (void)vm::mem_from_meminfo(mem, 0);
  (void)vm::parse_cpu_times(in);
  const uint32_t level = vm::pressure_level(in);
  if (level != 1 && level != 2 && level != 4) __builtin_trap();
  uint64_t client = 0;
  (void)vm::parse_drm_fdinfo(in, client);
  auto uevent = vm::parse_uevent(in);
  (void)vm::power_from_uevent(uevent, true, 0);
  (void)vm::power_from_uevent(uevent, false, 65);
}

void sockets(std::string_view in) {
  for (uint8_t family : {uint8_t{2}, uint8_t{10}}) {
    (void)vm::parse_proc_net(in, family, 6);
    (void)vm::parse_proc_net(in, family, 17);
  }
  (void)vm::parse_inet_diag(in.data(), in.size(), 6);
  (void)vm::parse_inet_diag(in.data(), in.size(), 17);
}

void desktop_entry(std::string_view in) {
  if (auto e = vm::parse_desktop_entry(in, "fuzz.desktop", "/usr/share/applications/fuzz.desktop")) {
    (void)vm::split_exec(e->exec);
    (void)vm::exec_program(*e);
  }
  (void)vm::split_exec(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  process_files(in);
  machine_files(in);
  sockets(in);
  desktop_entry(in);
  return 0;
}
