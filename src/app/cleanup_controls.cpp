// The cleanup mode and numbers between the window's boxes and AppSettings.
//
// One retention box serves two settings: RetTime while the by-age mode is shown and
// RetCount while the by-count mode is. ShownCleanMode says whose number the box
// holds, so the box is always read back into that field before the mode moves on,
// and each mode keeps its own number across clicks.
#include "app/cleanup_controls.h"

#include "app/window.h"
#include "settings/settings.h"

namespace {

int AtLeastOne(int v) { return v < 1 ? 1 : v; }

void TakeRetentionBox() {
  if (AppSettings.ShownCleanMode == CleanupMode::ByAge) AppSettings.RetTime = GetIntText(Ui.RetentionEdit);
  else if (AppSettings.ShownCleanMode == CleanupMode::ByCount) AppSettings.RetCount = GetIntText(Ui.RetentionEdit);
  AppSettings.RetTime = AtLeastOne(AppSettings.RetTime);
  AppSettings.RetCount = AtLeastOne(AppSettings.RetCount);
}

}  // namespace

bool CleanupControlsExist() {
  return Ui.RetentionEdit && Ui.DiskFreeEdit && Ui.DiskDaysEdit && IsWindow(Ui.RetentionEdit) &&
         IsWindow(Ui.DiskFreeEdit) && IsWindow(Ui.DiskDaysEdit);
}

void ReadCleanupControls() {
  TakeRetentionBox();
  AppSettings.CleanMode = AppSettings.ShownCleanMode;
  AppSettings.Retention = ActiveRetention(AppSettings);
  AppSettings.DiskFreeG = AtLeastOne(GetIntText(Ui.DiskFreeEdit));
  AppSettings.DiskDays = AtLeastOne(GetIntText(Ui.DiskDaysEdit));
}

void ReadCleanupControlsIfShown() {
  if (CleanupControlsExist()) ReadCleanupControls();
}

void SwitchCleanMode() {
  TakeRetentionBox();
  AppSettings.ShownCleanMode = SelectedCleanMode();
  if (AppSettings.ShownCleanMode == CleanupMode::ByAge) SetIntText(Ui.RetentionEdit, AppSettings.RetTime);
  else if (AppSettings.ShownCleanMode == CleanupMode::ByCount) SetIntText(Ui.RetentionEdit, AppSettings.RetCount);
  UpdateModeControls();
  ReadCleanupControls();
  SaveSettings();
}
