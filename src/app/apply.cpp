// The one place a settings change takes effect.
//
// Design: the window's files only say what changed (a record before, a record after, the box
// numbers they refused); here the change lines are written, each field's effect runs from
// kFieldEffects, and the file is written once. settings/ only reads and writes the file and
// hands its errors back. A new switch: a field in AppSettingsRecord, a key in the settings
// table, a row in kBindings, and a row here when it does more than being saved.
#include "app/apply.h"

#include <windows.h>

#include "app/autoclean.h"
#include "app/cleanupchanges.h"
#include "app/timers.h"
#include "base/errorwords.h"
#include "cleanup/cleanup.h"
#include "guard/guard.h"
#include "log/detail.h"
#include "log/format.h"
#include "log/log.h"

namespace {

const wchar_t* OnOff(bool on) { return on ? L"开启" : L"关闭"; }

// What a change of one field does. Exactly one of flag and number is set.
struct FieldEffect {
  bool AppSettingsRecord::*flag;
  int AppSettingsRecord::*number;
  // False: the field's store is elsewhere (the registry), so its change alone writes no file.
  bool keptInFile;
  void (*effect)(AppSettingsRecord& s);  // first, on the record that now holds the change
  LogTopic topic;
  std::wstring (*line)(const AppSettingsRecord& s);  // null: the field writes no line
  void (*afterSave)();
};

void StartOrStopAutoClean(AppSettingsRecord& s) {
  if (s.AutoClean) {
    s.LastAutoCleanTick = GetTickCount64();
    StartCleanup(CleanupJobOf(s));
  } else {
    RequestCleanupStop();
  }
}

void WriteStartAtLogon(AppSettingsRecord& s) { SetStartAtLogon(s.StartAtLogon, s.ExePath); }

// Switching the guard on again lifts a start with --no-spawn-watchdog.
void AllowWatchdogSpawn(AppSettingsRecord& s) {
  if (s.Watchdog) s.NoSpawnWatchdog = false;
}

void HandLogKeep(AppSettingsRecord& s) { LogSetKeep(s.LogKeepDays, s.LogKeepMB); }
void HandLogDetail(AppSettingsRecord& s) { LogSetDetail(LogDetailFromNumber(s.LogDetail)); }

constexpr FieldEffect Switch(bool AppSettingsRecord::*flag, void (*effect)(AppSettingsRecord&), LogTopic topic,
                             std::wstring (*line)(const AppSettingsRecord&), void (*afterSave)() = nullptr,
                             bool keptInFile = true) {
  return {flag, nullptr, keptInFile, effect, topic, line, afterSave};
}
constexpr FieldEffect Number(int AppSettingsRecord::*number, void (*effect)(AppSettingsRecord&), LogTopic topic,
                             std::wstring (*line)(const AppSettingsRecord&)) {
  return {nullptr, number, true, effect, topic, line, nullptr};
}

const FieldEffect kFieldEffects[] = {
    Switch(&AppSettingsRecord::AutoClean, StartOrStopAutoClean, LogTopic::Cleanup,
           [](const AppSettingsRecord& s) { return FormatBounded(64, L"自动清图已%s", OnOff(s.AutoClean)); },
           ArmAutoCleanTimer),
    Switch(&AppSettingsRecord::AutoStartSrv, nullptr, LogTopic::Config,
           [](const AppSettingsRecord& s) { return FormatBounded(64, L"启动即开服已%s", OnOff(s.AutoStartSrv)); }),
    // Its own lines say what the registry did.
    Switch(&AppSettingsRecord::StartAtLogon, WriteStartAtLogon, LogTopic::StartAtLogon, nullptr, nullptr, false),
    Switch(&AppSettingsRecord::Watchdog, AllowWatchdogSpawn, LogTopic::Guard,
           [](const AppSettingsRecord& s) { return FormatBounded(64, L"进程守护已%s", OnOff(s.Watchdog)); },
           ApplyWatchdog),
    Number(&AppSettingsRecord::LogKeepDays, HandLogKeep, LogTopic::Config,
           [](const AppSettingsRecord& s) { return FormatBounded(64, L"日志保留 %d 天", s.LogKeepDays); }),
    Number(&AppSettingsRecord::LogDetail, HandLogDetail, LogTopic::Config,
           [](const AppSettingsRecord& s) {
             return FormatBounded(64, L"日志详细程度：%s", kLogDetailWords[s.LogDetail == 1 ? 1 : 0]);
           }),
    Number(&AppSettingsRecord::Ftps, nullptr, LogTopic::Config,
           [](const AppSettingsRecord& s) {
             const int mode = s.Ftps < 0 || s.Ftps > 2 ? 1 : s.Ftps;
             return FormatBounded(96, L"加密（FTPS）设为%s，下次启动服务时生效", kFtpsModeWords[mode]);
           }),
};

bool Changed(const FieldEffect& f, const AppSettingsRecord& before, const AppSettingsRecord& after) {
  return f.flag ? before.*f.flag != after.*f.flag : before.*f.number != after.*f.number;
}

// A change to nothing but fields kept elsewhere writes no file; any other change, or none at
// all (a save of what the window shows), writes it.
bool WritesTheFile(const std::vector<const FieldEffect*>& changed) {
  if (changed.empty()) return true;
  for (const FieldEffect* f : changed) {
    if (f->keptInFile) return true;
  }
  return false;
}

void SaveAndTell(const AppSettingsRecord& s) {
  if (const DWORD error = SaveSettingsTo(s.IniPath, s))
    LogLine(LogTopic::Error, L"无法保存设置 %s (错误码 %lu%s)", s.IniPath.c_str(), error, ErrorWords(error));
}

void FlipSwitch(int id, bool AppSettingsRecord::*flag) {
  const AppSettingsRecord before = AppSettings;
  AppSettingsRecord after = before;
  after.*flag = !(after.*flag);
  bool keptInFile = true;
  for (const FieldEffect& f : kFieldEffects) {
    if (f.flag == flag) keptInFile = f.keptInFile;
  }
  // A switch whose store is elsewhere neither takes the boxes nor writes the file.
  if (keptInFile) CommitWindowSettings(before, after);
  else ApplySettings(before, after);
  ShowBoundSwitch(id);
}

void SwitchCleanMode() {
  const AppSettingsRecord before = AppSettings;
  AppSettingsRecord after = before;
  const std::vector<RejectedNumber> rejected = TakeModeClick(after);
  ApplySettings(before, after, rejected);
}

}  // namespace

void ApplySettings(AppSettingsRecord before, const AppSettingsRecord& after,
                   const std::vector<RejectedNumber>& rejected) {
  AppSettings = after;
  for (const RejectedNumber& r : rejected)
    LogInvalidCleanupNumber(r.typed, CleanupNumberOf(r.field), AppSettings.*r.field);
  LogCleanupChanges(before, AppSettings);
  std::vector<const FieldEffect*> changed;
  for (const FieldEffect& f : kFieldEffects) {
    if (!Changed(f, before, AppSettings)) continue;
    changed.push_back(&f);
    if (f.effect) f.effect(AppSettings);
    if (f.line) LogLine(f.topic, L"%s", f.line(AppSettings).c_str());
  }
  if (WritesTheFile(changed)) SaveAndTell(AppSettings);
  for (const FieldEffect* f : changed) {
    if (f->afterSave) f->afterSave();
  }
}

void CommitWindowSettings(AppSettingsRecord before, AppSettingsRecord after) {
  const std::vector<RejectedNumber> rejected = TakeCleanupControls(after);
  ApplySettings(std::move(before), after, rejected);
}

void CommitWindowSettings() { CommitWindowSettings(AppSettings, AppSettings); }

bool OnSettingsCommand(int id, int code) {
  bool AppSettingsRecord::*flag = BoundSwitchField(id);
  if (!flag && !IsModeButton(id)) return false;
  if (code != BN_CLICKED) return true;
  if (flag) FlipSwitch(id, flag);
  else SwitchCleanMode();
  return true;
}

void StartCleanupFromSettings() {
  CommitWindowSettings();
  StartCleanup(CleanupJobOf(AppSettings));
}

void OnAutoCleanTimer() {
  const uint64_t now = GetTickCount64();
  if (!AutoCleanDue(AppSettings.AutoClean, AppSettings.LastAutoCleanTick, now)) return;
  // Set before the start is tried: a start skipped for a running run still counts as the hour's.
  AppSettings.LastAutoCleanTick = now;
  LogLine(LogTopic::Cleanup, L"定时自动清图开始");
  StartCleanupFromSettings();
}
