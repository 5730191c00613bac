#include "core/ipc/ipc.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The shell hands an error to the page as a C string: a NUL inside must not
// cut the text short, and the reply still goes out once.
TEST(Responder, AnErrorHoldingANulArrivesWhole) {
  int count = 0;
  std::string got;
  Responder r([&](bool ok, std::string body) {
    ++count;
    EXPECT_FALSE(ok);
    got = std::move(body);
  });
  r.error(std::string("boom\0 after", 11));
  r.error("second");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(got, "boom\xEF\xBF\xBD after");
  EXPECT_EQ(std::string(got.c_str()), got);
}

}  // namespace
}  // namespace vm
