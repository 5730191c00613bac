/*
 * Finds the volumes worth showing. It parses the mount table, takes the last mount on each mount
 * point, and keeps the root plus local disks under /media, /run/media and /mnt that fstab does not
 * hide with x-gvfs-hide. It then measures each with statvfs. Every path is read below a given
 * root, and a failing read yields an empty result rather than an error.
 */
#include "platform/volumes.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {
namespace {

// "\040" and friends, as the kernel and fstab escape blanks.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash: \040 gives 0*64 + 4*8 + 0 = 32, a blank, while a
    // backslash not followed by three octal digits is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      std::string_view o = s.substr(i + 1, 3);
      if (std::all_of(o.begin(), o.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += char((o[0] - '0') * 64 + (o[1] - '0') * 8 + (o[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool within(std::string_view path, std::string_view base) {
  // A prefix of whole components: "/mnt" holds "/mnt" and "/mnt/usb" but not "/mntx".
  if (path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  for_lines(text, [&](std::string_view line) {
    auto f = split_words(line);
    // The mount point is the fifth field; optional fields run from the seventh up to a lone "-",
    // after which come the filesystem type and the source, so at least two fields must follow it.
    if (f.size() < 7) return;
    auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (dash == f.end() || f.end() - dash < 3) return;
    out.push_back({unescape(f[4]), unescape(dash[1]), unescape(dash[2])});
  });
  return out;
}

std::set<std::string> fstab_hidden(std::string_view fstabText) {
  std::set<std::string> out;
  for_lines(fstabText, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    auto f = split_words(line);
    if (f.size() < 4) return;
    std::string_view opts = f[3];
    size_t pos = 0;
    // Using <= also checks the empty piece after a trailing comma; pos ends one past the size.
    while (pos <= opts.size()) {
      size_t end = opts.find(',', pos);
      if (end == std::string_view::npos) end = opts.size();
      if (opts.substr(pos, end - pos) == "x-gvfs-hide") out.insert(unescape(f[1]));
      pos = end + 1;
    }
  });
  return out;
}

bool pseudo_fs(std::string_view t) {
  static constexpr std::string_view kPseudo[] = {
      "proc",     "sysfs",   "devtmpfs", "devpts", "tmpfs",      "ramfs",     "cgroup",    "cgroup2", "securityfs",
      "debugfs",  "tracefs", "pstore",   "bpf",    "configfs",   "mqueue",    "hugetlbfs", "autofs",  "binfmt_misc",
      "efivarfs", "overlay", "squashfs", "nsfs",   "rpc_pipefs", "selinuxfs", "fusectl",   "devfs",   "none"};
  return std::find(std::begin(kPseudo), std::end(kPseudo), t) != std::end(kPseudo);
}

bool remote_or_fuse_fs(std::string_view t) {
  static constexpr std::string_view kRemote[] = {"nfs",   "nfs4",     "cifs", "smb3",      "smbfs",  "ncpfs",
                                                 "9p",    "afs",      "ceph", "glusterfs", "lustre", "davfs",
                                                 "sshfs", "virtiofs", "coda", "ocfs2",     "gfs2"};
  if (starts_with(t, "fuse")) return true;  // fuse, fuseblk, fuse.sshfs, ...
  return std::find(std::begin(kRemote), std::end(kRemote), t) != std::end(kRemote);
}

std::vector<VolumeSpot> pick_volumes(const std::vector<MountEntry>& mounts, const std::set<std::string>& hidden) {
  // The top mount of each mount point, in the order of first appearance.
  std::vector<const MountEntry*> top;
  for (const MountEntry& m : mounts) {
    // A later mount on the same point hides the earlier one, so the earlier entry is dropped and
    // the later one takes its place at the end.
    auto it = std::find_if(top.begin(), top.end(), [&](const MountEntry* t) { return t->mount == m.mount; });
    if (it != top.end()) top.erase(it);
    top.push_back(&m);
  }
  std::vector<VolumeSpot> out;
  for (const MountEntry* m : top) {
    if (m->mount == "/") {
      // Whatever holds the root (an overlay in a container) is this machine's disk.
      out.insert(out.begin(), VolumeSpot{"本机硬盘", "/", true});
      continue;
    }
    if (!within(m->mount, "/media") && !within(m->mount, "/run/media") && !within(m->mount, "/mnt")) continue;
    if (pseudo_fs(m->fstype) || remote_or_fuse_fs(m->fstype)) continue;
    // Paths with a dot-led component, such as /media/x/.cache, are skipped.
    if (m->mount.find("/.") != std::string::npos || hidden.count(m->mount)) continue;
    // The last path component names it: /media/user/USB gives USB.
    std::string name = m->mount.substr(m->mount.rfind('/') + 1);
    out.push_back({name, m->mount, false});
  }
  return out;
}

std::vector<Volume> read_volumes(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/self/mountinfo"));
  if (!text) return {};
  std::set<std::string> hidden;
  if (auto fstab = read_whole_file(under_root(root, "/etc/fstab"))) hidden = fstab_hidden(*fstab);
  std::vector<Volume> out;
  for (VolumeSpot& s : pick_volumes(parse_mountinfo(*text), hidden)) {
    struct statvfs v;
    if (::statvfs(under_root(root, s.mount).c_str(), &v) != 0) continue;
    // Sizes are counted in fragments, falling back to the block size when the fragment size is
    // zero; available space is what an unprivileged user may still use (f_bavail).
    uint64_t frag = v.f_frsize ? v.f_frsize : v.f_bsize;
    out.push_back(
        {std::move(s.name), std::move(s.mount), frag * uint64_t(v.f_blocks), frag * uint64_t(v.f_bavail), s.internal});
  }
  return out;
}

std::string read_boot_id(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/sys/kernel/random/boot_id"));
  if (!text) return {};
  return std::string(trim(*text));
}

}  // namespace vm
