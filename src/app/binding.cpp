// The window's settings controls and the fields of AppSettings they show: one table.
//
// Design: every control that shows a setting has one row in kBindings. Showing the settings
// walks the table; each box is read back either by a start of the service (the rows that name
// a field of StartRequest: edits made without a start are neither used nor saved) or before
// every save (all other boxes); a click on a switch flips its flag and runs the row's effects.
//
// One retention box serves two settings: RetTime while the by-age mode is shown and RetCount
// while the by-count mode is. ShownCleanMode says whose number the box holds, so the box is
// read back into that field before the mode moves on, and each mode keeps its own number.
// Its ranges, label and unit come from kCleanupModes.
#include "app/binding.h"

#include <commctrl.h>

#include "app/autoclean.h"
#include "app/cleanupchanges.h"
#include "app/ids.h"
#include "app/timers.h"
#include "app/ui.h"
#include "cleanup/cleanup.h"
#include "guard/guard.h"
#include "log/log.h"

namespace {

enum class Kind {
  Text,       // an edit holding a text setting
  Number,     // an edit holding a number setting
  Retention,  // the retention box: the number of the mode it shows
  Switch,     // an owner-drawn switch, drawn from its flag
  ModeRadio,  // the button of one cleanup mode
};

// What a click on a switch does besides flipping its flag and showing it.
struct SwitchEffects {
  LogTopic topic;
  const wchar_t* logFormat;  // its %s takes "开启" or "关闭"; null logs nothing
  bool saves;                // the flag is kept in Tavix.ini (the logon switch's store is the registry)
  void (*whenFlipped)();     // right after the flag changed
  void (*afterSave)();
};

struct Binding {
  int id;
  HWND MainControls::*control;
  Kind kind;
  std::wstring AppSettingsRecord::*text;
  int AppSettingsRecord::*number;
  bool AppSettingsRecord::*flag;
  CleanupMode mode;
  // Number: the up-down's range when high is above 0; a number read below `low` becomes `low`.
  int low, high;
  // Set: the box is read by a start of the service, as typed; unset: before every save.
  std::wstring StartRequest::*start;
  SwitchEffects effects;
};

constexpr Binding TextBox(int id, HWND MainControls::*control, std::wstring AppSettingsRecord::*field,
                          std::wstring StartRequest::*start) {
  return {id, control, Kind::Text, field, nullptr, nullptr, CleanupMode::ByAge, 0, 0, start, {}};
}
constexpr Binding NumberBox(int id, HWND MainControls::*control, int AppSettingsRecord::*field, int low, int high,
                            std::wstring StartRequest::*start = nullptr) {
  return {id, control, Kind::Number, nullptr, field, nullptr, CleanupMode::ByAge, low, high, start, {}};
}
constexpr Binding RetentionBox(int id, HWND MainControls::*control) {
  return {id, control, Kind::Retention, nullptr, nullptr, nullptr, CleanupMode::ByAge, 0, 0, nullptr, {}};
}
constexpr Binding ModeRadio(int id, HWND MainControls::*control, CleanupMode mode) {
  return {id, control, Kind::ModeRadio, nullptr, nullptr, nullptr, mode, 0, 0, nullptr, {}};
}
constexpr Binding SwitchRow(int id, HWND MainControls::*control, bool AppSettingsRecord::*flag,
                            SwitchEffects effects) {
  return {id, control, Kind::Switch, nullptr, nullptr, flag, CleanupMode::ByAge, 0, 0, nullptr, effects};
}

void StartOrStopAutoClean() {
  if (AppSettings.AutoClean) {
    AppSettings.LastAutoCleanTick = GetTickCount64();
    StartCleanupFromSettings();
  } else {
    RequestCleanupStop();
  }
}

void WriteStartAtLogon() { SetStartAtLogon(AppSettings.StartAtLogon, AppSettings.ExePath); }

// Switching the guard on again lifts a start with --no-spawn-watchdog.
void AllowWatchdogSpawn() {
  if (AppSettings.Watchdog) AppSettings.NoSpawnWatchdog = false;
}

// In the window's creation order.
constexpr Binding kBindings[] = {
    NumberBox(IdPortEdit, &MainControls::PortEdit, &AppSettingsRecord::Port, MinPort, MaxPort,
              &StartRequest::PortText),
    TextBox(IdUserEdit, &MainControls::UserEdit, &AppSettingsRecord::User, &StartRequest::User),
    TextBox(IdPassEdit, &MainControls::PassEdit, &AppSettingsRecord::Pass, &StartRequest::Pass),
    TextBox(IdPathEdit, &MainControls::PathEdit, &AppSettingsRecord::Path, &StartRequest::Path),
    ModeRadio(IdModeAge, &MainControls::ModeAge, CleanupMode::ByAge),
    ModeRadio(IdModeCount, &MainControls::ModeCount, CleanupMode::ByCount),
    ModeRadio(IdModeDisk, &MainControls::ModeDisk, CleanupMode::ByDisk),
    RetentionBox(IdRetentionEdit, &MainControls::RetentionEdit),
    NumberBox(IdDiskFreeEdit, &MainControls::DiskFreeEdit, &AppSettingsRecord::DiskFreeG, 1, 0),
    NumberBox(IdDiskDaysEdit, &MainControls::DiskDaysEdit, &AppSettingsRecord::DiskDays, 1, 0),
    SwitchRow(IdAutoCleanSwitch, &MainControls::AutoCleanSwitch, &AppSettingsRecord::AutoClean,
              {LogTopic::Cleanup, L"自动清图已%s", true, StartOrStopAutoClean, ArmAutoCleanTimer}),
    SwitchRow(IdAutoStartSwitch, &MainControls::AutoStartSwitch, &AppSettingsRecord::AutoStartSrv,
              {LogTopic::Config, L"启动即开服已%s", true, nullptr, nullptr}),
    SwitchRow(IdLogonSwitch, &MainControls::LogonSwitch, &AppSettingsRecord::StartAtLogon,
              {LogTopic::StartAtLogon, nullptr, false, WriteStartAtLogon, nullptr}),
    SwitchRow(IdWatchdogSwitch, &MainControls::WatchdogSwitch, &AppSettingsRecord::Watchdog,
              {LogTopic::Guard, L"进程守护已%s", true, AllowWatchdogSpawn, ApplyWatchdog}),
};

constexpr bool EveryModeHasAButton() {
  for (const CleanupModeRow& row : kCleanupModes) {
    bool found = false;
    for (const Binding& b : kBindings) found = found || (b.kind == Kind::ModeRadio && b.mode == row.mode);
    if (!found) return false;
  }
  return true;
}
static_assert(EveryModeHasAButton(), "each cleanup mode needs its button row");

// GetIntText's reach: a box's number is read from this many characters at most.
constexpr size_t kNumberBoxChars = 31;

const Binding* FindBinding(int id) {
  for (const Binding& b : kBindings) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

bool ReadBeforeSave(const Binding& b) {
  return (b.kind == Kind::Text || b.kind == Kind::Number || b.kind == Kind::Retention) && !b.start;
}

// The field the retention box holds while `shown` is shown; none in disk mode, where it is hidden.
int AppSettingsRecord::*RetentionField(CleanupMode shown) {
  if (shown == CleanupMode::ByAge) return &AppSettingsRecord::RetTime;
  if (shown == CleanupMode::ByCount) return &AppSettingsRecord::RetCount;
  return nullptr;
}

// Retention is RetCount in disk mode, so the box takes the by-count range there.
const CleanupModeRow& RetentionRow(CleanupMode mode) {
  return CleanupModeInfo(mode == CleanupMode::ByAge ? CleanupMode::ByAge : CleanupMode::ByCount);
}

// False when the text is no number the field can take; the field then keeps its value.
bool TakeNumberText(int& field, const std::wstring& text, int lowest) {
  const std::optional<int> v = ValidBoxNumber(text, lowest);
  if (v) field = *v;
  return v.has_value();
}

bool TakeRetentionText(AppSettingsRecord& s, const std::wstring& text) {
  bool valid = true;
  if (int AppSettingsRecord::*field = RetentionField(s.ShownCleanMode))
    valid = TakeNumberText(s.*field, text, CleanupModeInfo(s.ShownCleanMode).retentionMin);
  for (CleanupMode m : {CleanupMode::ByAge, CleanupMode::ByCount}) {
    int& v = s.*RetentionField(m);
    if (v < CleanupModeInfo(m).retentionMin) v = CleanupModeInfo(m).retentionMin;
  }
  return valid;
}

// The field a number box or the retention box writes to now; none for other boxes.
int AppSettingsRecord::*NumberField(const Binding& b, const AppSettingsRecord& s) {
  if (b.kind == Kind::Number) return b.number;
  if (b.kind == Kind::Retention) return RetentionField(s.ShownCleanMode);
  return nullptr;
}

// False when a number box held no valid number.
bool TakeBoxText(const Binding& b, const std::wstring& text, AppSettingsRecord& s) {
  if (b.kind == Kind::Text) s.*b.text = text;
  else if (b.kind == Kind::Number) return TakeNumberText(s.*b.number, text, b.low);
  else if (b.kind == Kind::Retention) return TakeRetentionText(s, text);
  return true;
}

std::wstring BoundControlText(int id) {
  const Binding* b = FindBinding(id);
  return b ? GetControlText(Ui.*b->control) : std::wstring();
}

const wchar_t* OnOff(bool on) { return on ? L"开启" : L"关闭"; }

void SetSwitch(HWND sw, bool on) {
  SendMessageW(sw, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  InvalidateRect(sw, nullptr, TRUE);
}

void ShowBinding(const Binding& b, const AppSettingsRecord& s) {
  HWND h = Ui.*b.control;
  switch (b.kind) {
    case Kind::Text: SetWindowTextW(h, (s.*b.text).c_str()); break;
    case Kind::Number: SetIntText(h, s.*b.number); break;
    case Kind::Retention: {
      const CleanupModeRow& row = RetentionRow(s.CleanMode);
      SendMessageW(Ui.RetentionUpDown, UDM_SETRANGE32, row.retentionMin, row.retentionMax);
      SetIntText(h, s.Retention);
      break;
    }
    case Kind::Switch: SetSwitch(h, s.*b.flag); break;
    case Kind::ModeRadio:
      if (b.mode == s.CleanMode) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
      break;
  }
}

void FlipSwitch(const Binding& b) {
  bool& flag = AppSettings.*b.flag;
  flag = !flag;
  if (b.effects.whenFlipped) b.effects.whenFlipped();
  SetSwitch(Ui.*b.control, flag);
  if (b.effects.logFormat) LogLine(b.effects.topic, b.effects.logFormat, OnOff(flag));
  if (b.effects.saves) SaveSettings();
  if (b.effects.afterSave) b.effects.afterSave();
}

}  // namespace

int BoxNumber(const std::wstring& text, int lowest) {
  const int v = ParseLeadingInt(text.substr(0, kNumberBoxChars));
  return v < lowest ? lowest : v;
}

std::optional<int> ValidBoxNumber(const std::wstring& text, int lowest) {
  size_t first = 0, end = text.size();
  while (first < end && iswspace(text[first])) ++first;
  while (end > first && iswspace(text[end - 1])) --end;
  if (first == end || end - first > kNumberBoxChars) return std::nullopt;
  long long v = 0;
  for (size_t i = first; i < end; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    v = v * 10 + (text[i] - L'0');
    if (v > INT_MAX) return std::nullopt;
  }
  if (v < lowest) return std::nullopt;
  return static_cast<int>(v);
}

std::vector<int> TakeSavedBoxes(AppSettingsRecord& s, const BoxTextOf& textOf) {
  std::vector<int> invalid;
  for (const Binding& b : kBindings) {
    if (ReadBeforeSave(b) && !TakeBoxText(b, textOf(b.id), s)) invalid.push_back(b.id);
  }
  s.CleanMode = s.ShownCleanMode;
  s.Retention = ActiveRetention(s);
  return invalid;
}

std::optional<int> SwitchShownMode(AppSettingsRecord& s, const std::wstring& retentionText, CleanupMode selected) {
  TakeRetentionText(s, retentionText);
  s.ShownCleanMode = selected;
  if (int AppSettingsRecord::*field = RetentionField(selected)) return s.*field;
  return std::nullopt;
}

void ShowSettingsInControls() {
  for (const Binding& b : kBindings) ShowBinding(b, AppSettings);
}

StartRequest ReadStartRequest() {
  StartRequest request;
  for (const Binding& b : kBindings) {
    if (b.start) request.*b.start = GetControlText(Ui.*b.control);
  }
  return request;
}

HWND AttachUpDown(HWND parent, HWND edit, int low, int high) {
  HWND ud = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                            WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS |
                                UDS_HOTTRACK,
                            0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
  SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SendMessageW(ud, UDM_SETRANGE32, low, high);
  return ud;
}

HWND AttachBoundUpDown(HWND parent, int id) {
  const Binding* b = FindBinding(id);
  if (!b) return nullptr;
  if (b->kind == Kind::Retention) {
    const CleanupModeRow& row = RetentionRow(AppSettings.CleanMode);
    return AttachUpDown(parent, Ui.*b->control, row.retentionMin, row.retentionMax);
  }
  return AttachUpDown(parent, Ui.*b->control, b->low, b->high);
}

bool CleanupControlsExist() {
  for (const Binding& b : kBindings) {
    if (ReadBeforeSave(b) && !IsWindow(Ui.*b.control)) return false;
  }
  return true;
}

// The window's cleanup boxes into AppSettings; a box that held no valid number shows the
// value kept again, and every change since `before` is logged.
void TakeCleanupBoxes(const AppSettingsRecord& before) {
  for (int id : TakeSavedBoxes(AppSettings, BoundControlText)) {
    const Binding* b = FindBinding(id);
    int AppSettingsRecord::*field = NumberField(*b, AppSettings);
    if (!field) continue;
    LogInvalidCleanupNumber(BoundControlText(id), CleanupNumberOf(field), AppSettings.*field);
    SetIntText(Ui.*b->control, AppSettings.*field);
  }
  LogCleanupChanges(before, AppSettings);
}

void ReadCleanupControls() {
  const AppSettingsRecord before = AppSettings;
  TakeCleanupBoxes(before);
}

void ReadCleanupControlsIfShown() {
  if (CleanupControlsExist()) ReadCleanupControls();
}

void UpdateModeControls() {
  const CleanupModeRow& row = CleanupModeInfo(SelectedCleanMode());
  SetWindowTextW(Ui.ParamLabel, row.paramLabel);
  SetWindowTextW(Ui.UnitLabel, row.unitLabel);
  if (row.retentionBox) SendMessageW(Ui.RetentionUpDown, UDM_SETRANGE32, row.retentionMin, row.retentionMax);
  const int retention = row.retentionBox ? SW_SHOW : SW_HIDE, disk = row.retentionBox ? SW_HIDE : SW_SHOW;
  for (HWND h : {Ui.RetentionEdit, Ui.RetentionUpDown, Ui.UnitLabel}) ShowWindow(h, retention);
  for (HWND h : {Ui.DiskFreeLabel, Ui.DiskFreeEdit, Ui.DiskDaysLabel, Ui.DiskDaysEdit}) ShowWindow(h, disk);
}

CleanupMode SelectedCleanMode() {
  // With no button checked at all the mode reads as by disk.
  for (const Binding& b : kBindings) {
    if (b.kind == Kind::ModeRadio && SendMessageW(Ui.*b.control, BM_GETCHECK, 0, 0) == BST_CHECKED) return b.mode;
  }
  return CleanupMode::ByDisk;
}

void SwitchCleanMode() {
  const AppSettingsRecord before = AppSettings;
  const std::wstring typed = GetControlText(Ui.RetentionEdit);
  const CleanupMode wasShown = AppSettings.ShownCleanMode;
  const std::optional<int> shown = SwitchShownMode(AppSettings, typed, SelectedCleanMode());
  if (int AppSettingsRecord::*field = RetentionField(wasShown);
      field && !ValidBoxNumber(typed, CleanupModeInfo(wasShown).retentionMin))
    LogInvalidCleanupNumber(typed, CleanupNumberOf(field), AppSettings.*field);
  if (shown) SetIntText(Ui.RetentionEdit, *shown);
  UpdateModeControls();
  TakeCleanupBoxes(before);
  SaveSettings();
}

const bool* BoundSwitchFlag(int id) {
  const Binding* b = FindBinding(id);
  return b && b->kind == Kind::Switch ? &(AppSettings.*b->flag) : nullptr;
}

bool OnBoundControlCommand(int id, int code) {
  const Binding* b = FindBinding(id);
  if (!b || (b->kind != Kind::Switch && b->kind != Kind::ModeRadio)) return false;
  if (code != BN_CLICKED) return true;
  if (b->kind == Kind::Switch) FlipSwitch(*b);
  else SwitchCleanMode();
  return true;
}

std::wstring GetControlText(HWND control) {
  int len = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(len) + 1, L'\0');
  int got = GetWindowTextW(control, text.data(), len + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

int GetIntText(HWND control) { return BoxNumber(GetControlText(control)); }

void SetIntText(HWND control, int value) { SetWindowTextW(control, std::to_wstring(value).c_str()); }
