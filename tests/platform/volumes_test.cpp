// Volumes from a mountinfo fixture: the root disk first, then the user's
// mounted volumes; pseudo, network, FUSE and hidden mounts left out.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/volumes.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

std::string fixture(const std::string& name) {
  return *read_whole_file(std::string(VELMORA_FIXTURES) + "/proc/volumes/" + name);
}

TEST(Volumes, ParseMountinfo) {
  // A garbage line and a line with nothing after its separator are appended to the fixture, so
  // parsing must go on past lines it cannot read; the count and the indexes below refer to the
  // entries that were parsed.
  auto m = parse_mountinfo(fixture("mountinfo") + "garbage line\n12 1 0:1 / /x rw - \n");
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[2].mount, "/");
  EXPECT_EQ(m[2].fstype, "ext4");
  EXPECT_EQ(m[2].source, "/dev/nvme0n1p2");
  // A mount point that holds a space comes back with the space as plain text.
  EXPECT_EQ(m[5].mount, "/media/al/USB Stick");
  EXPECT_EQ(m[5].fstype, "vfat");
}

TEST(Volumes, PickRootThenUserVolumes) {
  // fstab_hidden yields the mounts the fstab marks hidden, and pick_volumes drops them. The order
  // wanted is the root disk first, then the user's volumes. Where an xfs is mounted over an ext4
  // at one point, only one entry for that point is kept, listed as data.
  auto spots = pick_volumes(parse_mountinfo(fixture("mountinfo")), fstab_hidden(fixture("fstab")));
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (auto& s : spots) got.emplace_back(s.name, s.mount, s.internal);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                     {"本机硬盘", "/", true},
                     {"USB Stick", "/media/al/USB Stick", false},
                     {"Backup", "/run/media/al/Backup", false},
                     {"data", "/mnt/data", false},  // the xfs mounted over the ext4
                 }));
}

TEST(Volumes, ContainerRootIsStillTheMachineDisk) {
  // An overlay root, as a container has, is still taken as the internal root volume and gets the
  // same name as a real disk.
  auto spots = pick_volumes(parse_mountinfo("1 0 0:5 / / rw - overlay overlay rw\n"), {});
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].name, "本机硬盘");
}

// read_volumes reads mountinfo and fstab under the given root and runs statvfs on each mount
// there; mounts whose folder is missing are dropped, so only the root and the USB stick remain. A
// root with nothing under it gives an empty list.
TEST(Volumes, ReadUnderRootWithSizes) {
  test::TempTree t;
  t.write("proc/self/mountinfo", fixture("mountinfo"));
  t.write("etc/fstab", fixture("fstab"));
  t.write("media/al/USB Stick/.keep", "");
  // /run/media/al/Backup and /mnt/data are missing: statvfs fails, left out.
  auto v = read_volumes(t.root());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].mount, "/");
  EXPECT_TRUE(v[0].internal);
  EXPECT_GT(v[0].total, 0u);
  EXPECT_LE(v[0].free, v[0].total);
  EXPECT_EQ(v[1].name, "USB Stick");
  EXPECT_FALSE(v[1].internal);
  EXPECT_TRUE(read_volumes(t.root() + "/nothing").empty());
}

TEST(Volumes, BootId) {
  test::TempTree t;
  t.write("proc/sys/kernel/random/boot_id", "b8cc8c17-2693-4c0a-86c3-1455aa72e2e7\n");
  // The trailing newline is stripped; a missing file gives an empty string.
  EXPECT_EQ(read_boot_id(t.root()), "b8cc8c17-2693-4c0a-86c3-1455aa72e2e7");
  EXPECT_EQ(read_boot_id(t.root() + "/none"), "");
}

}  // namespace
}  // namespace vm
