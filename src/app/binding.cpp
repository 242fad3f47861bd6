// The window's settings controls and the fields of AppSettings they show: one table.
//
// Design: every control that shows a setting has one row in kBindings. Showing the settings
// walks the table; each box is read back either by a start of the service (the rows that name
// a field of StartRequest: edits made without a start are neither used nor saved) or before
// every save (all other boxes). What a change does (its lines, its effects, the save) is
// apply.cpp's: this file only maps controls to a settings record and back.
//
// One retention box serves two settings: RetTime while the by-age mode is shown and RetCount
// while the by-count mode is. ShownCleanMode says whose number the box holds, so the box is
// read back into that field before the mode moves on, and each mode keeps its own number.
// Its ranges, label and unit come from kCleanupModes.
#include "app/binding.h"

#include <commctrl.h>

#include "app/ids.h"
#include "app/ui.h"

namespace {

enum class Kind {
  Text,       // an edit holding a text setting
  Number,     // an edit holding a number setting
  Retention,  // the retention box: the number of the mode it shows
  Switch,     // an owner-drawn switch, drawn from its flag
  ModeRadio,  // the button of one cleanup mode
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
};

constexpr Binding TextBox(int id, HWND MainControls::*control, std::wstring AppSettingsRecord::*field,
                          std::wstring StartRequest::*start) {
  return {id, control, Kind::Text, field, nullptr, nullptr, CleanupMode::ByAge, 0, 0, start};
}
constexpr Binding NumberBox(int id, HWND MainControls::*control, int AppSettingsRecord::*field, int low, int high,
                            std::wstring StartRequest::*start = nullptr) {
  return {id, control, Kind::Number, nullptr, field, nullptr, CleanupMode::ByAge, low, high, start};
}
constexpr Binding RetentionBox(int id, HWND MainControls::*control) {
  return {id, control, Kind::Retention, nullptr, nullptr, nullptr, CleanupMode::ByAge, 0, 0, nullptr};
}
constexpr Binding ModeRadio(int id, HWND MainControls::*control, CleanupMode mode) {
  return {id, control, Kind::ModeRadio, nullptr, nullptr, nullptr, mode, 0, 0, nullptr};
}
constexpr Binding SwitchRow(int id, HWND MainControls::*control, bool AppSettingsRecord::*flag) {
  return {id, control, Kind::Switch, nullptr, nullptr, flag, CleanupMode::ByAge, 0, 0, nullptr};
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
    SwitchRow(IdAutoCleanSwitch, &MainControls::AutoCleanSwitch, &AppSettingsRecord::AutoClean),
    SwitchRow(IdAutoStartSwitch, &MainControls::AutoStartSwitch, &AppSettingsRecord::AutoStartSrv),
    SwitchRow(IdLogonSwitch, &MainControls::LogonSwitch, &AppSettingsRecord::StartAtLogon),
    SwitchRow(IdWatchdogSwitch, &MainControls::WatchdogSwitch, &AppSettingsRecord::Watchdog),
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

}  // namespace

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

HWND AttachBoundUpDown(HWND parent, int id) {
  const Binding* b = FindBinding(id);
  if (!b) return nullptr;
  if (b->kind == Kind::Retention) {
    const CleanupModeRow& row = RetentionRow(AppSettings.CleanMode);
    return AttachUpDown(parent, Ui.*b->control, row.retentionMin, row.retentionMax);
  }
  return AttachUpDown(parent, Ui.*b->control, b->low, b->high);
}

std::vector<RejectedNumber> TakeCleanupControls(AppSettingsRecord& s) {
  std::vector<RejectedNumber> rejected;
  for (const Binding& b : kBindings) {
    if (ReadBeforeSave(b) && !IsWindow(Ui.*b.control)) return rejected;
  }
  for (int id : TakeSavedBoxes(s, BoundControlText)) {
    const Binding* b = FindBinding(id);
    int AppSettingsRecord::*field = NumberField(*b, s);
    if (!field) continue;
    rejected.push_back({BoundControlText(id), field});
    SetIntText(Ui.*b->control, s.*field);
  }
  return rejected;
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

std::vector<RejectedNumber> TakeModeClick(AppSettingsRecord& s) {
  std::vector<RejectedNumber> rejected;
  const std::wstring typed = GetControlText(Ui.RetentionEdit);
  const CleanupMode wasShown = s.ShownCleanMode;
  const std::optional<int> shown = SwitchShownMode(s, typed, SelectedCleanMode());
  if (int AppSettingsRecord::*field = RetentionField(wasShown);
      field && !ValidBoxNumber(typed, CleanupModeInfo(wasShown).retentionMin))
    rejected.push_back({typed, field});
  if (shown) SetIntText(Ui.RetentionEdit, *shown);
  UpdateModeControls();
  for (RejectedNumber& r : TakeCleanupControls(s)) rejected.push_back(std::move(r));
  return rejected;
}

const bool* BoundSwitchFlag(int id) {
  const Binding* b = FindBinding(id);
  return b && b->kind == Kind::Switch ? &(AppSettings.*b->flag) : nullptr;
}

bool AppSettingsRecord::*BoundSwitchField(int id) {
  const Binding* b = FindBinding(id);
  return b && b->kind == Kind::Switch ? b->flag : nullptr;
}

void ShowBoundSwitch(int id) {
  const Binding* b = FindBinding(id);
  if (b && b->kind == Kind::Switch) SetSwitch(Ui.*b->control, AppSettings.*b->flag);
}

bool IsModeButton(int id) {
  const Binding* b = FindBinding(id);
  return b && b->kind == Kind::ModeRadio;
}
