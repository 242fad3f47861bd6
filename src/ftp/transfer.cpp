// File transfers. An upload never damages what it replaces before the data connection
// is up: the target is opened without truncation, cut to zero only once the client has
// connected, and removed again if this command created it and no data connection came.
// A failed read, write or receive is never answered with 226, and neither is an upload
// whose client had already left the control connection when its data ended: in stream
// mode the end of the data is the end of the file, so only a client still there to hear
// the reply has said the file is whole.
#include "ftp/transfer.h"

#include <memory>

#include "base/errorwords.h"
#include "base/handles.h"
#include "ftp/commands.h"
#include "ftp/dataconn.h"
#include "ftp/datalinks.h"
#include "ftp/fullupload.h"
#include "ftp/ftps.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/text.h"
#include "ftp/transferctl.h"
#include "ftp/devicerecord.h"
#include "ftp/uploadfacts.h"
#include "ftp/uploads.h"
#include "log/log.h"

namespace {

// Why an upload that no error ended is still not "received", after its log line.
constexpr wchar_t UploadAbandonedReason[] = L"客户端未等确认即断开";
constexpr wchar_t UploadTakenOverReason[] = L"同名文件有新的上传，本次上传已结束";
constexpr wchar_t UploadStoppedReason[] = L"服务已停止";
// What a full disk's upload left: nothing of its own (the camera sends the picture again).
constexpr wchar_t FullDiskRemovedReason[] = L"磁盘已满，未写完的文件已删除";
constexpr wchar_t FullDiskCutBackReason[] = L"磁盘已满，文件已恢复为上传前的长度";
// An encrypted upload whose stream ended without the client's close_notify may be cut off.
constexpr wchar_t UploadTlsUnclosedReason[] = L"加密连接未正常关闭";

bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// STOR replaces the contents from `offset` on (0 unless REST came first), APPE
// continues after them.
bool PositionForUpload(HANDLE file, bool append, unsigned long long offset) {
  LARGE_INTEGER at{};
  if (append) return SetFilePointerEx(file, at, nullptr, FILE_END) != 0;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

// A REST offset may reach the end of the file, not beyond it.
bool OffsetWithinFile(HANDLE file, unsigned long long offset) {
  LARGE_INTEGER size{};
  return offset == 0 || (GetFileSizeEx(file, &size) && offset <= static_cast<unsigned long long>(size.QuadPart));
}

// A short write is retried, so that a filling volume reports its own error code.
DWORD WriteWhole(HANDLE file, const char* data, DWORD len, unsigned long long* written) {
  while (len > 0) {
    DWORD put = 0;
    if (!WriteFile(file, data, len, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    *written += put;
    data += put;
    len -= put;
  }
  return ERROR_SUCCESS;
}

// How the data loop of a transfer ended.
struct TransferEnd {
  unsigned long long bytes = 0;
  DWORD fileError = ERROR_SUCCESS;  // reading or writing the local file
  bool connectionFailed = false;    // sending or receiving on the data connection
  bool aborted = false;
  bool takenOver = false;  // a newer upload of the same file ended this one
  bool stopped = false;    // a stop of the service cut the data connection
  bool abandoned = false;  // the data ended normally, but the client had left the control connection
  FullDiskUndo undone = FullDiskUndo::None;  // what was taken back after a full disk
  unsigned long long freeAfter = 0;          // the volume's free bytes then
  bool tlsUnclosed = false;  // the TLS data stream ended without close_notify
};

TransferEnd SendFileData(FtpSession& s, HANDLE file, SOCKET data) {
  std::unique_ptr<char[]> buffer(new char[TransferBufferSize]);
  TransferEnd end;
  AbortWatch abortWatch;
  for (;;) {
    if (AbortRequested(s, abortWatch)) {
      end.aborted = true;
      break;
    }
    DWORD got = 0;
    if (!ReadFile(file, buffer.get(), static_cast<DWORD>(TransferBufferSize), &got, nullptr)) {
      end.fileError = GetLastError();
      break;
    }
    if (got == 0) break;
    if (!SendAll(data, buffer.get(), got)) {
      end.connectionFailed = true;
      end.aborted = AbortPending(s);
      break;
    }
    end.bytes += got;
  }
  return end;
}

TransferEnd ReceiveFileData(FtpSession& s, HANDLE file, SOCKET data, bool append, unsigned long long offset,
                            const UploadClaim& claim, const DataLink& link) {
  std::unique_ptr<char[]> buffer(new char[TransferBufferSize]);
  TransferEnd end;
  // The first look waits one interval: a camera's picture is in before it, and the end of the
  // data is looked after once the file is closed (StoreFile).
  AbortWatch abortWatch{GetTickCount64() + AbortPollInterval};
  if (!PositionForUpload(file, append, offset)) end.fileError = GetLastError();
  while (end.fileError == ERROR_SUCCESS) {
    if (AbortRequested(s, abortWatch)) {
      end.aborted = true;
      break;
    }
    int got = ReceiveOn(data, buffer.get(), static_cast<int>(TransferBufferSize));
    if (got <= 0) {
      // A taken-over upload's receive ends with 0 or an error, either way not the client's end of file.
      end.takenOver = claim.TakenOver();
      end.stopped = !end.takenOver && link.CutByStop();
      end.connectionFailed = got < 0;
      end.tlsUnclosed = got == 0 && !end.takenOver && !end.stopped && EndedWithoutCloseNotify(data);
      // A client that aborts closes the data connection and sends ABOR, in either order; after
      // a clean close StoreFile looks for it.
      end.aborted = !end.takenOver && !end.stopped && end.connectionFailed && AbortPending(s);
      break;
    }
    end.fileError = WriteWhole(file, buffer.get(), static_cast<DWORD>(got), &end.bytes);
  }
  return end;
}

void ReportDownload(FtpSession& s, const std::wstring& localPath, const TransferEnd& end) {
  std::wstring peer = PeerIpText(s);
  std::wstring path = LogSafe(localPath);
  if (end.connectionFailed || end.aborted) {
    ReplyInterrupted(s, end.aborted);
    LogLine(LogTopic::DownloadInterrupted, L"%s <- %s", peer.c_str(), path.c_str());
  } else if (end.fileError != ERROR_SUCCESS) {
    SendReply(s.Socket, ReplyLocalError);
    LogLine(LogTopic::DownloadInterrupted, L"%s <- %s", peer.c_str(), path.c_str());
    LogLine(LogTopic::Error, L"读取文件失败 %s (错误码 %lu%s)", path.c_str(), end.fileError, ErrorWords(end.fileError));
  } else {
    SendTransferReply(s, ReplyTransferComplete);
    LogLine(LogTopic::Download, L"%s <- %s (%llu 字节)", peer.c_str(), path.c_str(), end.bytes);
  }
}

bool UploadFailed(const TransferEnd& end) {
  return end.fileError != ERROR_SUCCESS || end.connectionFailed || end.aborted || end.takenOver || end.abandoned ||
         end.stopped || end.tlsUnclosed;
}

void ReportUpload(FtpSession& s, const std::wstring& localPath, const TransferEnd& end) {
  const wchar_t* reason = nullptr;
  if (end.fileError != ERROR_SUCCESS) {
    SendReply(s.Socket, IsDiskFull(end.fileError) ? ReplyInsufficientStorage : ReplyLocalError);
    if (end.undone == FullDiskUndo::Removed) reason = FullDiskRemovedReason;
    if (end.undone == FullDiskUndo::CutBack) reason = FullDiskCutBackReason;
  } else if (end.takenOver) {
    SendReply(s.Socket, ReplyConnectionClosed);
    reason = UploadTakenOverReason;
  } else if (end.stopped) {
    // The partial file stays: the camera sends it again to the next start.
    SendReply(s.Socket, ReplyConnectionClosed);
    reason = UploadStoppedReason;
  } else if (end.aborted || end.connectionFailed) {
    ReplyInterrupted(s, end.aborted);
  } else if (end.tlsUnclosed) {
    SendReply(s.Socket, ReplyConnectionClosed);
    reason = UploadTlsUnclosedReason;
  } else if (end.abandoned) {
    SendReply(s.Socket, ReplyConnectionClosed);
    reason = UploadAbandonedReason;
  } else {
    SendTransferReply(s, ReplyTransferComplete);
  }
  std::wstring peer = PeerIpText(s);
  std::wstring path = LogSafe(localPath);
  // Log readers count "[上传]" lines as delivered files: only a 226 writes one.
  if (!UploadFailed(end)) {
    LogLine(LogTopic::Upload, L"%s -> %s (%llu 字节)", peer.c_str(), path.c_str(), end.bytes);
  } else if (reason) {
    LogLine(LogTopic::UploadInterrupted, L"%s -> %s (%llu 字节) %s", peer.c_str(), path.c_str(), end.bytes, reason);
  } else {
    LogLine(LogTopic::UploadInterrupted, L"%s -> %s (%llu 字节)", peer.c_str(), path.c_str(), end.bytes);
  }
  NoteUploadEnd(!UploadFailed(end), IsDiskFull(end.fileError), peer, end.bytes, end.freeAfter);
  // Under PROT P on a TLS session the data connection was secured before any byte came.
  NoteDeviceUpload(peer, s.Root, localPath, end.bytes, !UploadFailed(end), IsDiskFull(end.fileError),
                   s.TlsOn && s.ProtPrivate);
  if (end.fileError != ERROR_SUCCESS) {
    LogLine(LogTopic::Error, L"写入文件失败 %s (错误码 %lu%s)", path.c_str(), end.fileError, ErrorWords(end.fileError));
  }
}

}  // namespace

void RetrieveFile(FtpSession& s, const std::wstring& localPath) {
  FileHandle file(CreateFileW(localPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(s.Transfer.RestartOffset);
  if (!OffsetWithinFile(file.get(), s.Transfer.RestartOffset) ||
      !SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
    SendReply(s.Socket, ReplyOffsetPastEnd);
    return;
  }
  SocketHandle data = OpenDataConnection(s, DataFlow::Outbound);
  if (!data.valid()) {
    file.reset();
    SendReply(s.Socket, ReplyCantOpenData);
    return;
  }
  const bool opened = SendTransferReply(s, ReplyOpeningData);
  DataLink link(data.get());
  if (!opened || !SecureDataConnection(s, data.get())) return;
  TransferEnd end = SendFileData(s, file.get(), data.get());
  // Closed before the final reply: the client reads the end of the data as the end of the file.
  CloseDataTls();
  link.End();
  data.reset();
  file.reset();
  ReportDownload(s, localPath, end);
}

void StoreFile(FtpSession& s, const std::wstring& localPath, bool append) {
  bool createdHere = false;
  FileHandle file = OpenUploadFile(localPath, &createdHere);
  if (!file.valid()) {
    SendReply(s.Socket, ReplyCantCreateFile);
    return;
  }
  unsigned long long offset = append ? 0 : s.Transfer.RestartOffset;
  bool offsetOk = OffsetWithinFile(file.get(), offset);
  const UploadStart start = UploadStartOf(file.get(), createdHere, append, offset);
  SocketHandle data;
  if (offsetOk) data = OpenDataConnection(s, DataFlow::Inbound);
  if (!data.valid()) {
    // Without a data connection the upload leaves no trace.
    file.reset();
    if (createdHere) DeleteFileW(localPath.c_str());
    SendReply(s.Socket, offsetOk ? ReplyCantOpenData : ReplyOffsetPastEnd);
    return;
  }
  const bool opened = SendTransferReply(s, ReplyOpeningData);
  DataLink link(data.get());
  if (!opened || !SecureDataConnection(s, data.get())) {
    file.reset();
    if (createdHere) DeleteFileW(localPath.c_str());
    return;
  }
  UploadClaim claim(localPath, data.get());
  // A file this upload made is empty (and its offset 0): writing from its end cuts nothing.
  TransferEnd end = ReceiveFileData(s, file.get(), data.get(), append || createdHere, offset, claim, link);
  // Out of the registries before the socket closes, so no other thread shuts a handle reused since.
  claim.End();
  CloseDataTls();
  link.End();
  data.reset();
  // Taken back before the reply, so a camera's next try finds nothing of this one.
  if (IsDiskFull(end.fileError)) {
    end.undone = UndoFullDiskUpload(file, localPath, start);
    end.freeAfter = FreeBytesBeside(localPath);
  }
  // The file is complete on disk before the client hears 226.
  file.reset();
  if (!UploadFailed(end)) {
    const AfterUpload after = LookAfterUpload(s);
    end.aborted = after == AfterUpload::Aborted;
    end.abandoned = after == AfterUpload::Left;
  }
  ReportUpload(s, localPath, end);
}

void CmdRetr(FtpSession& s, const std::wstring& arg) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg);
  DWORD attrs = target ? GetFileAttributesW(target->Local.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SendReply(s.Socket, ReplyFileNotFound);
    return;
  }
  RetrieveFile(s, target->Local);
}

void CmdStore(FtpSession& s, const std::wstring& arg, bool append) {
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, arg, PathUse::NewName);
  if (!target) {
    SendReply(s.Socket, ReplyInvalidFileName);
    return;
  }
  StoreFile(s, target->Local, append);
}
