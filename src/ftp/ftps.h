// Explicit FTPS: AUTH, PBSZ, PROT and CCC, the gate the 加密 setting puts before a login or a
// transfer, and the TLS side of each data connection.
#pragma once

#include <winsock2.h>

#include <string>

#include "ftp/sessionstate.h"
#include "ftp/tls.h"

// What AUTH with `arg` gets, before any handshake.
enum class AuthAnswer { StartTls, TurnedOff, UnknownMechanism, AlreadySecure };
AuthAnswer AnswerAuth(FtpsMode mode, bool alreadySecure, const std::wstring& arg);

// What PROT with `arg` gets.
enum class ProtAnswer { Private, Clear, NeedsPbsz, ClearRefused, LevelUnsupported, LevelUnknown };
ProtAnswer AnswerProt(FtpsMode mode, bool secure, bool pbszSeen, const std::wstring& arg);

// Commands that open a data connection.
bool IsTransferCommand(const std::wstring& word);

// Why the 加密 setting refuses `word` in this session's state now (nullptr: it does not):
// 必须 refuses USER and PASS before AUTH and transfers without PROT P.
const wchar_t* FtpsRefusal(FtpsMode mode, bool secure, bool protPrivate, const std::wstring& word);
// Sends the refusal of `word` when there is one, and logs it; true then.
bool RefusedForFtps(FtpSession& s, const std::wstring& word);

void CmdAuth(FtpSession& s, const std::wstring& arg);
void CmdPbsz(FtpSession& s, const std::wstring& arg);
void CmdProt(FtpSession& s, const std::wstring& arg);
void CmdCcc(FtpSession& s, const std::wstring& arg);

// The server side of the control connection's handshake (after AUTH, or first on the implicit
// port), which the login deadline bounds; both outcomes are logged. False: the session is to end.
bool HandshakeControl(FtpSession& s);

// Under PROT P, the server side of the data connection's handshake, after its 150 reply;
// false when it failed (logged, 425 sent). Plain sessions pass at once.
bool SecureDataConnection(FtpSession& s, SOCKET data);
