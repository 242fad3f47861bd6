// Directory listings. Lines are gathered into one 64 KiB buffer and sent in pieces
// of at least that size, so a folder of any size costs one buffer and few sends.
#include "ftp/listing.h"

#include <cwchar>

#include "ftp/commands.h"
#include "ftp/dataconn.h"
#include "ftp/paths.h"
#include "ftp/text.h"
#include "log/format.h"

namespace {

const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

bool IsDotEntry(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

std::wstring NameLine(const wchar_t* name, size_t bufferChars) { return FormatBounded(bufferChars, L"%s\r\n", name); }

// A file target is listed by its bare name, whatever the command.
bool SendSingleEntry(SOCKET data, const std::wstring& localPath) {
  size_t slash = localPath.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? localPath : localPath.substr(slash + 1);
  std::string bytes = WideToUtf8(NameLine(name.c_str(), SingleEntryChars));
  return SendAll(data, bytes.data(), bytes.size());
}

}  // namespace

std::wstring FormatLongLine(const std::wstring& name, bool isDirectory, unsigned long long size,
                            const SYSTEMTIME& local) {
  const wchar_t* month = (local.wMonth >= 1 && local.wMonth <= 12) ? kMonths[local.wMonth - 1] : kMonths[0];
  return FormatBounded(ListingLineChars, L"%s 1 owner group %10llu %s %02d %02d:%02d %s\r\n",
                       isDirectory ? L"drwxr-xr-x" : L"-rw-r--r--", size, month, int{local.wDay},
                       int{local.wHour}, int{local.wMinute}, name.c_str());
}

std::wstring FormatLongLine(const WIN32_FIND_DATAW& entry) {
  FILETIME localTime{};
  SYSTEMTIME local{};
  if (!FileTimeToLocalFileTime(&entry.ftLastWriteTime, &localTime) || !FileTimeToSystemTime(&localTime, &local)) {
    local = SYSTEMTIME{};
  }
  unsigned long long size = (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  return FormatLongLine(entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, size, local);
}

std::wstring StripListOptions(const std::wstring& arg) {
  if (arg.empty() || arg[0] != L'-') return arg;
  size_t space = arg.find(L' ');
  return space == std::wstring::npos ? std::wstring() : arg.substr(space + 1);
}

bool SendListing(SOCKET data, const std::wstring& folder, bool namesOnly) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return true;

  std::string pending;
  pending.reserve(ListingFlushSize);
  bool sent = true;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    pending += WideToUtf8(namesOnly ? NameLine(entry.cFileName, ListingLineChars) : FormatLongLine(entry));
    if (pending.size() >= ListingFlushSize) {
      sent = SendAll(data, pending.data(), pending.size());
      pending.clear();
    }
  } while (sent && FindNextFileW(find, &entry));
  FindClose(find);

  if (sent && !pending.empty()) sent = SendAll(data, pending.data(), pending.size());
  return sent;
}

void CmdList(FtpSession& s, const std::wstring& arg, bool namesOnly) {
  std::wstring target = ResolveVirtualPath(s.CurrentDir, StripListOptions(arg));
  std::wstring local;
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (!IsUnsafeVirtualPath(target)) {
    local = VirtualToLocal(target, s.Root);
    attrs = GetFileAttributesW(local.c_str());
  }
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    SendReply(s.Socket, L"550 Not found.");
    return;
  }
  SOCKET data = OpenDataConnection(s);
  if (data == INVALID_SOCKET) {
    SendReply(s.Socket, ReplyCantOpenData);
    return;
  }
  SendReply(s.Socket, ReplyOpeningData);
  bool sent = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? SendListing(data, local, namesOnly)
                                                      : SendSingleEntry(data, local);
  closesocket(data);
  SendReply(s.Socket, sent ? ReplyTransferComplete : ReplyConnectionClosed);
}
