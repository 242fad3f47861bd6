// The log's record of refused replies: what counts, and the per-session rate bound.
#include "ftp/refusals.h"

#include "base/text.h"
#include "ftp/devicerecord.h"
#include "ftp/text.h"
#include "log/log.h"

bool IsRefusalReply(const std::string& reply) {
  return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') && reply[1] >= '0' && reply[1] <= '9' &&
         reply[2] >= '0' && reply[2] <= '9';
}

bool IsExistenceProbe(const std::wstring& word, const std::string& reply) {
  if (reply.compare(0, 3, "550") != 0) return false;
  for (const wchar_t* probe : {L"CWD", L"XCWD", L"SIZE", L"MDTM", L"MLST"}) {
    if (word == probe) return true;
  }
  return false;
}

RefusalLogStep NoteRefusal(RefusalLogLimit& limit, ULONGLONG now) {
  RefusalLogStep step;
  if (!limit.Started || now - limit.WindowStart >= RefusalWindowMs) {
    step.EarlierUnlogged = limit.Started ? limit.Unlogged : 0;
    limit = RefusalLogLimit{now, 0, 0, true};
  }
  ++limit.InWindow;
  if (limit.InWindow <= RefusalLinesPerWindow) {
    step.Line = true;
  } else {
    ++limit.Unlogged;
    step.Summary = limit.InWindow == RefusalLinesPerWindow + 1;
  }
  return step;
}

void LogRefusal(RefusalLogLimit& limit, const Endpoint& from, const std::wstring& word, const std::string& reply) {
  if (!IsRefusalReply(reply) || IsExistenceProbe(word, reply)) return;
  // A camera told its folder or file is not allowed stays refused until someone changes it.
  if ((reply.compare(0, 3, "550") == 0 || reply.compare(0, 3, "553") == 0) &&
      (word == L"STOR" || word == L"APPE")) {
    NoteDeviceFailure(PeerAddressText(from.Address), DeviceFailure::PathRefused);
  }
  const RefusalLogStep step = NoteRefusal(limit, GetTickCount64());
  const std::wstring peer = PeerAddressText(from.Address);
  if (step.EarlierUnlogged > 0)
    LogLine(LogTopic::Refused, L"%s:%d 上一分钟另有 %d 次拒绝未逐条记录", peer.c_str(), from.Port, step.EarlierUnlogged);
  if (step.Line) {
    const std::string firstLine = reply.substr(0, reply.find_first_of("\r\n"));
    LogLine(LogTopic::Refused, L"%s:%d < %s", peer.c_str(), from.Port, LogSafe(Utf8ToWide(firstLine)).c_str());
  } else if (step.Summary) {
    LogLine(LogTopic::Refused, L"%s:%d 一分钟内已有 %d 次拒绝，本分钟余下的不再逐条记录", peer.c_str(), from.Port,
            RefusalLinesPerWindow);
  }
}
