// Directory listings. Lines are gathered into one 64 KiB buffer and sent in pieces
// of at least that size, so a folder of any size costs one buffer and few sends.
#include "ftp/listing.h"

#include "base/fileinfo.h"
#include "base/handles.h"
#include "base/text.h"
#include "ftp/commands.h"
#include "ftp/dataconn.h"
#include "ftp/datalinks.h"
#include "ftp/ftps.h"
#include "ftp/machinelist.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/transferctl.h"
#include "ftp/wildcard.h"
#include "log/format.h"

namespace {

// Turns folder entries into LIST, NLST or MLSD text and sends it over a data connection.
// ServeListing resolves the path and turns away unusable targets before it opens that connection,
// then passes a folder to SendEntries and a file to SendSingleEntry. SendEntries runs each found
// entry through EntryLine, which filters it and appends its line to the pending buffer. How the
// sending ended chooses the final reply, given once the data connection is closed.
const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

std::wstring NameLine(const wchar_t* name, size_t bufferChars) { return FormatBounded(bufferChars, L"%s\r\n", name); }

// A file target is listed by its bare name, whatever the command.
bool SendSingleEntry(SOCKET data, const std::wstring& localPath) {
  size_t slash = localPath.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? localPath : localPath.substr(slash + 1);
  std::string bytes = WideToUtf8(NameLine(name.c_str(), SingleEntryChars));
  return SendAll(data, bytes.data(), bytes.size());
}

// Appends the entry's line in the asked form; false when the entry is not listed.
// "." and ".." appear only in MLSD, as cdir and pdir, and never with a pattern.
bool EntryLine(const WIN32_FIND_DATAW& entry, const ListingRequest& request, std::string* out) {
  if (IsDotEntry(entry.cFileName)) {
    // Only "." and ".." get this far, so the second character tells them apart.
    bool dot = entry.cFileName[1] == L'\0';
    if (request.Form != ListingForm::Facts || !request.Pattern.empty() || (!dot && request.AtRoot)) return false;
    *out += WideToUtf8(FormatFactLine(entry, dot ? FactType::CurrentDir : FactType::ParentDir));
    return true;
  }
  // Dot entries were settled above, so a pattern such as "*" cannot bring them back in.
  if (!request.Pattern.empty() && !WildcardMatch(request.Pattern, entry.cFileName)) return false;
  switch (request.Form) {
    case ListingForm::Long: *out += WideToUtf8(FormatLongLine(entry)); break;
    case ListingForm::NamesOnly:
      *out += WideToUtf8(NameLine((request.NamePrefix + entry.cFileName).c_str(), ListingLineChars));
      break;
    case ListingForm::Facts:
      *out += WideToUtf8(FormatFactLine(
          entry, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FactType::Dir : FactType::File));
      break;
  }
  return true;
}

}  // namespace

std::wstring FormatLongLine(const std::wstring& name, bool isDirectory, unsigned long long size,
                            const SYSTEMTIME& local) {
  // The other overload passes an all-zero time when the conversion fails. Month 0 would index
  // before the table, so it falls back to January and the line shows "Jan 00 00:00".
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
  return FormatLongLine(entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, FileSizeOf(entry),
                        local);
}

std::wstring StripListOptions(const std::wstring& arg) {
  if (arg.empty() || arg[0] != L'-') return arg;
  size_t space = arg.find(L' ');
  // An argument that is only options becomes empty, which ResolveVirtualPath takes as the current
  // directory.
  return space == std::wstring::npos ? std::wstring() : arg.substr(space + 1);
}

bool SendListing(SOCKET data, const std::wstring& folder, bool namesOnly) {
  ListingRequest request;
  request.Form = namesOnly ? ListingForm::NamesOnly : ListingForm::Long;
  // With no session to watch, Aborted cannot come back, so anything but Sent is a failed send.
  return SendEntries(data, folder, request, nullptr) == ListingEnd::Sent;
}

ListingEnd SendEntries(SOCKET data, const std::wstring& folder, const ListingRequest& request, FtpSession* watch) {
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry));
  // A folder that cannot be enumerated counts as an empty listing, not as a failed send.
  if (!find.valid()) return ListingEnd::Sent;

  std::string pending;
  pending.reserve(ListingFlushSize);
  ListingEnd end = ListingEnd::Sent;
  AbortWatch abortWatch;
  do {
    // In a do-while loop, continue jumps to the condition, so a skipped entry still advances to
    // the next one.
    if (!EntryLine(entry, request, &pending)) continue;
    // Tested after a whole line is appended, so a piece may exceed the flush size by part of a
    // line, but a line is not split between pieces.
    if (pending.size() >= ListingFlushSize) {
      if (!SendAll(data, pending.data(), pending.size())) {
        end = ListingEnd::SendFailed;
      } else if (watch != nullptr && AbortRequested(*watch, abortWatch)) {
        end = ListingEnd::Aborted;
      }
      pending.clear();
    }
  } while (end == ListingEnd::Sent && FindNextFileW(find.get(), &entry));
  // Let go of the folder before the last send, which a slow client may hold up.
  find.reset();

  // Sends the remainder below the flush size. After a failure or an abort nothing more may go out,
  // and an empty folder sends no bytes.
  if (end == ListingEnd::Sent && !pending.empty() && !SendAll(data, pending.data(), pending.size())) {
    end = ListingEnd::SendFailed;
  }
  return end;
}

void ServeListing(FtpSession& s, const std::wstring& path, ListingForm form) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, path, PathUse::ListPattern);
  // A refused path gets the same value as a missing file. The test below then stops at its first
  // half and does not touch the empty target.
  DWORD attrs = target ? GetFileAttributesW(target->Local.c_str()) : INVALID_FILE_ATTRIBUTES;
  bool isDir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attrs == INVALID_FILE_ATTRIBUTES || (!target->Pattern.empty() && !isDir)) {
    SendReply(s.Socket, ReplyNotFound);
    return;
  }
  if (form == ListingForm::Facts && !isDir) {
    SendReply(s.Socket, ReplyNotADirectory);
    return;
  }
  ListingRequest request;
  request.Form = form;
  request.Pattern = target->Pattern;
  if (!request.Pattern.empty()) request.NamePrefix = path.substr(0, path.find_last_of(L"/\\") + 1);
  request.AtRoot = target->Virtual == L"/";
  SocketHandle data = OpenDataConnection(s, DataFlow::Outbound);
  if (!data.valid()) {
    SendReply(s.Socket, ReplyCantOpenData);
    return;
  }
  const bool opened = SendTransferReply(s, ReplyOpeningData);
  DataLink link(data.get());
  if (!opened || !SecureDataConnection(s, data.get())) return;
  ListingEnd end = isDir ? SendEntries(data.get(), target->Local, request, &s)
                         : (SendSingleEntry(data.get(), target->Local) ? ListingEnd::Sent : ListingEnd::SendFailed);
  // The client takes the closed data connection as the listing's end, before 226.
  CloseDataTls();
  // The link was built from the raw socket, so it ends before reset gives that socket up.
  link.End();
  data.reset();
  if (end == ListingEnd::Sent) {
    SendTransferReply(s, ReplyTransferComplete);
  } else {
    ReplyInterrupted(s, end == ListingEnd::Aborted);
  }
}

void CmdList(FtpSession& s, const std::wstring& arg, bool namesOnly) {
  ServeListing(s, StripListOptions(arg), namesOnly ? ListingForm::NamesOnly : ListingForm::Long);
}

// Unlike LIST and NLST, the argument is not stripped of options, so a leading "-" belongs to the
// name.
void CmdMlsd(FtpSession& s, const std::wstring& arg) { ServeListing(s, arg, ListingForm::Facts); }
