// File-system commands: one file-system call each, one reply, a log line for every change.
// A path naming a device or holding U+0000 never reaches the file system; it gets the
// command's ordinary failure reply.
#include "base/fileinfo.h"
#include "ftp/commands.h"
#include "ftp/modtime.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/text.h"
#include "log/log.h"

namespace {

// False covers both a path that does not resolve and one the file system cannot read, so callers
// have one failure reply for the two. `data` is filled only on true; callers leave it
// uninitialised and must not read it otherwise.
bool ReadAttributes(const FtpSession& s, const std::wstring& arg, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  return target && GetFileAttributesExW(target->Local.c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

void CmdPwd(FtpSession& s, const std::wstring&) {
  SendReply(s.Socket, ReplyCurrentDir, s.CurrentDir.c_str());
}

// The session keeps the virtual path while the disk is asked about the local one. CurrentDir
// changes only once the target is known to be an existing directory, so a failed CWD leaves the
// client where it was.
void CmdCwd(FtpSession& s, const std::wstring& arg) {
  if (std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg)) {
    DWORD attrs = GetFileAttributesW(target->Local.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would pass for a
    // missing path: 0xFFFFFFFF & 0x10 is 0x10.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      s.CurrentDir = target->Virtual;
      SendReply(s.Socket, ReplyCwdOk);
      return;
    }
  }
  SendReply(s.Socket, ReplyDirectoryNotFound);
}

void CmdCdup(FtpSession& s, const std::wstring&) {
  // Unlike CmdCwd, nothing here checks that the parent exists on disk.
  s.CurrentDir = ResolveVirtualPath(s.CurrentDir, L"..");
  SendReply(s.Socket, ReplyCdupOk);
}

void CmdDele(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  if (target && DeleteFileW(target->Local.c_str())) {
    SendReply(s.Socket, ReplyFileDeleted);
    LogLine(LogTopic::Delete, L"%s 删除了 %s", PeerIpText(s).c_str(), LogSafe(target->Local).c_str());
  } else {
    SendReply(s.Socket, ReplyDeleteFailed);
  }
}

void CmdMkd(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg, PathUse::NewName);
  if (!target) {
    SendReply(s.Socket, ReplyInvalidName);
    return;
  }
  // An existing file or directory of that name makes this fail, so a repeated MKD gets the failure
  // reply and no log line.
  if (CreateDirectoryW(target->Local.c_str(), nullptr)) {
    SendReply(s.Socket, ReplyDirectoryCreated, target->Virtual.c_str());
    LogLine(LogTopic::MakeDir, L"%s 创建了 %s", PeerIpText(s).c_str(), LogSafe(target->Local).c_str());
  } else {
    SendReply(s.Socket, ReplyCreateDirectoryFailed);
  }
}

void CmdRmd(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  // RemoveDirectoryW takes only an empty directory; one with content stays and gets the failure
  // reply.
  if (target && RemoveDirectoryW(target->Local.c_str())) {
    SendReply(s.Socket, ReplyDirectoryRemoved);
    LogLine(LogTopic::RemoveDir, L"%s 删除了 %s", PeerIpText(s).c_str(), LogSafe(target->Local).c_str());
  } else {
    SendReply(s.Socket, ReplyRemoveDirectoryFailed);
  }
}

void CmdRnfr(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  if (target && GetFileAttributesW(target->Local.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // The resolved local path is kept, not the argument, so a CWD between RNFR and RNTO does not
    // change which file is renamed.
    s.RenameFrom = target->Local;
    SendReply(s.Socket, ReplyReadyForRnto);
  } else {
    SendReply(s.Socket, ReplyFileNotFound);
  }
}

void CmdRnto(FtpSession& s, const std::wstring& arg) {
  if (s.RenameFrom.empty()) {
    SendReply(s.Socket, ReplyNeedRnfr);
    return;
  }
  std::wstring from;
  // Emptying the session's copy before the target is looked at uses up the RNFR whatever the
  // outcome: after a failed rename, another RNTO gets ReplyNeedRnfr.
  from.swap(s.RenameFrom);
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  // MoveFileW does not replace an existing target, so a rename never overwrites a file.
  if (target && MoveFileW(from.c_str(), target->Local.c_str())) {
    SendReply(s.Socket, ReplyRenamed);
    LogLine(LogTopic::Rename, L"%s -> %s", LogSafe(from).c_str(), LogSafe(target->Local).c_str());
  } else {
    SendReply(s.Socket, ReplyRenameFailed);
  }
}

void CmdSize(FtpSession& s, const std::wstring& arg) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!ReadAttributes(s, arg, &data)) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  SendReply(s.Socket, ReplySize, FileSizeOf(data));
}

void CmdMdtm(FtpSession& s, const std::wstring& arg) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring stamp;
  // The order matters: the time stamp is read only after ReadAttributes has filled `data`. A time
  // that cannot be formatted gets the same reply as a missing file.
  if (!ReadAttributes(s, arg, &data) || !FormatUtcStamp(data.ftLastWriteTime, &stamp)) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  SendReply(s.Socket, ReplyModifyTime, stamp.c_str());
}
