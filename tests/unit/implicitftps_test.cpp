#include <gtest/gtest.h>

#include "ftp/implicitftps.h"

namespace {

TEST(ImplicitFtps, PortIsCheckedAgainstTheRangeTheMainPortAndTheSetting) {
  using C = ImplicitPortCheck;
  constexpr FtpsMode kOff = FtpsMode::Off, kAllowed = FtpsMode::Allowed, kRequired = FtpsMode::Required;
  const struct {
    int implicitPort;
    int port;
    FtpsMode mode;
    C want;
  } cases[] = {
      {0, 21, kAllowed, C::None},       {0, 21, kOff, C::None},
      {990, 21, kAllowed, C::Open},     {990, 21, kRequired, C::Open},
      {1, 21, kAllowed, C::Open},       {65535, 21, kAllowed, C::Open},
      {65536, 21, kAllowed, C::OutOfRange}, {-990, 21, kAllowed, C::OutOfRange},
      {21, 21, kAllowed, C::SameAsPort},   {2121, 2121, kRequired, C::SameAsPort},
      // A bad value is told as such even while 加密 is 关闭: the owner learns of it before turning TLS on.
      {990, 21, kOff, C::EncryptionOff}, {70000, 21, kOff, C::OutOfRange}, {21, 21, kOff, C::SameAsPort},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckImplicitPort(c.implicitPort, c.port, c.mode), c.want)
        << c.implicitPort << " beside " << c.port << " mode " << static_cast<int>(c.mode);
  }
}

}  // namespace
