// Implicit FTPS: a second port where TLS starts with the connection's first byte, for camera
// firmware that knows no AUTH TLS. Its sessions are the explicit ones with the handshake moved
// ahead of the greeting and the data connections protected from the start.
#pragma once

#include "ftp/sessionstate.h"
#include "ftp/tls.h"

// What the settings ask of the implicit port. `implicitPort` 0 is none; it must be a port
// other than the main `port`, and 加密 关闭 leaves it closed.
enum class ImplicitPortCheck { None, Open, OutOfRange, SameAsPort, EncryptionOff };
ImplicitPortCheck CheckImplicitPort(int implicitPort, int port, FtpsMode mode);

// The first step of a session accepted on the implicit port: the server side of the control
// connection's handshake, bounded by the login deadline and logged as after AUTH TLS. True with
// the session encrypted and PROT P in force; false (the failure logged) when it is to end unheard.
bool StartImplicitTls(FtpSession& s);
