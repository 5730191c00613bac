#pragma once
// The /proc and /sys texts behind the machine-wide readings of
// platform/machine.h, parsed; each reader takes the root folder.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace vm {

// /proc/meminfo as key → bytes (kB lines multiplied out).
std::map<std::string, uint64_t, std::less<>> parse_meminfo(std::string_view text);

// The memory figures, so that used and free agree with `free`:
// used = MemTotal − MemAvailable, app = AnonPages, wired = Unevictable +
// SUnreclaim + KernelStack + PageTables, cached = Cached + Buffers, free =
// MemFree, compressed = Zswap or the zram pool, freePct = MemAvailable /
// MemTotal. Differences that would go below zero give 0. `pressure` is left
// to the caller.
MemFigures mem_from_meminfo(const std::map<std::string, uint64_t, std::less<>>& m, uint64_t zramBytes);

// Memory-pressure level from /proc/pressure/memory: 4 (critical) when
// full avg10 ≥ 5 or some avg10 ≥ 30; 2 (warning) when some avg10 ≥ 5;
// else 1. An unreadable or malformed text gives 1.
uint32_t pressure_level(std::string_view psiText);

// Memory in use by the zram devices (mem_used_total of each mm_stat).
uint64_t read_zram_bytes(const std::string& root);

// Cumulative CPU times of /proc/stat ("cpu" line first, then cpu0, cpu1 ...).
std::vector<CpuTimes> parse_cpu_times(std::string_view statText);

// Whole physical disks only: partitions, loop, ram, zram, dm and md
// devices are left out. A device counts as a partition when
// /sys/class/block/<name>/partition exists, or, without /sys/block, by its
// name (sda1, nvme0n1p2, mmcblk0p1).
bool counted_disk(const std::string& root, std::string_view name);

// Interfaces counted for throughput: not loopback, none of the virtual
// ones (/sys/devices/virtual/net/<name>), none of the excluded name prefixes.
bool counted_interface(const std::string& root, std::string_view name);

}  // namespace vm
