// Implicit FTPS sessions. RFC 4217 leaves the implicit form undescribed; what clients expect of
// it is the explicit session after AUTH TLS, PBSZ 0 and PROT P. So PBSZ and PROT are still
// answered (PROT C under 允许 turns protection off as it would there) and AUTH is answered as
// on any connection that already carries TLS.
#include "ftp/implicitftps.h"

#include "ftp/ftps.h"

ImplicitPortCheck CheckImplicitPort(int implicitPort, int port, FtpsMode mode) {
  if (implicitPort == 0) return ImplicitPortCheck::None;
  if (implicitPort < 1 || implicitPort > 65535) return ImplicitPortCheck::OutOfRange;
  if (implicitPort == port) return ImplicitPortCheck::SameAsPort;
  if (mode == FtpsMode::Off) return ImplicitPortCheck::EncryptionOff;
  return ImplicitPortCheck::Open;
}

bool StartImplicitTls(FtpSession& s) {
  if (!s.Tls || !HandshakeControl(s)) return false;
  s.TlsOn = true;
  s.PbszSeen = true;
  s.ProtPrivate = true;
  return true;
}
