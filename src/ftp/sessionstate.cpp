// The log lines every part of a session writes about its client.
#include "ftp/sessionstate.h"

#include "ftp/text.h"
#include "log/log.h"

std::wstring PeerIpText(const FtpSession& session) { return PeerAddressText(session.Peer.Address); }

void LogCommand(const FtpSession& s, const std::wstring& word, const std::wstring& arg) {
  if (word == L"PASS") {
    LogLine(LogTopic::Command, L"%s:%d > PASS ******", PeerIpText(s).c_str(), s.Peer.Port);
  } else {
    LogLine(LogTopic::Command, L"%s:%d > %s %s", PeerIpText(s).c_str(), s.Peer.Port, LogSafe(word).c_str(), LogSafe(arg).c_str());
  }
}
