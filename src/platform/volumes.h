#pragma once
// Mounted volumes from /proc/self/mountinfo with their sizes from statvfs,
// and the kernel's boot id. Each reader takes the root folder ("/" in the
// program) so tests run on fixture trees.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct MountEntry {
  std::string mount;  // mount point, octal escapes decoded
  std::string fstype;
  std::string source;
};

// One line per mount: "id parent maj:min root mount opts [optional...] - type source superopts".
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Mount points that /etc/fstab marks "x-gvfs-hide" (file managers hide them).
std::set<std::string> fstab_hidden(std::string_view fstabText);

// Kernel-internal filesystems, which hold no user data.
bool pseudo_fs(std::string_view fstype);
// Network and FUSE filesystems: statvfs on them can hang when the server
// or the helper process is gone.
bool remote_or_fuse_fs(std::string_view fstype);

struct VolumeSpot {
  std::string name;
  std::string mount;
  bool internal = false;
};

// The root filesystem first (internal, "本机硬盘", whatever its type), then the user's mounted
// volumes below /media, /run/media or /mnt in mount order; pseudo, network,
// FUSE, hidden (a component starting with ".") and x-gvfs-hide mounts left
// out. A mount point mounted over keeps only its top mount.
std::vector<VolumeSpot> pick_volumes(const std::vector<MountEntry>& mounts, const std::set<std::string>& hidden);

struct Volume {
  std::string name;
  std::string mount;
  uint64_t total = 0;
  uint64_t free = 0;
  bool internal = false;
};

// The picked volumes with statvfs figures (fragment size × blocks, free as
// an unprivileged user sees it); a volume whose statvfs fails is left out.
// Empty when mountinfo cannot be read.
std::vector<Volume> read_volumes(const std::string& root);

// /proc/sys/kernel/random/boot_id, trimmed; empty when unreadable.
std::string read_boot_id(const std::string& root);

}  // namespace vm
