// STUB: replaced by the control session.
#include "ftp/session.h"

unsigned __stdcall SessionThread(void* socketArg) { return 0; }
void SendReply(SOCKET s, const wchar_t* fmt, ...) {}
bool SendAll(SOCKET s, const char* data, size_t len) { return false; }
std::wstring PeerIpText(const FtpSession& session) { return std::wstring(); }
void AssembleLines(std::string& pending, const char* chunk, size_t len, std::vector<std::string>& lines) {}
void SplitCommand(const std::wstring& line, std::wstring* word, std::wstring* arg) {}
