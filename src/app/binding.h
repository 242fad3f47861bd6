// The window's settings controls bound to the fields of AppSettings through one table (binding.cpp).
#pragma once

#include <windows.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/service_start.h"
#include "settings/settings.h"

// Fills every bound box, switch and mode button from AppSettings.
void ShowSettingsInControls();
// The boxes a start of the service takes, as typed.
StartRequest ReadStartRequest();
// An up-down on `edit` for numbers from `low` to `high`.
HWND AttachUpDown(HWND parent, HWND edit, int low, int high);
// A bound edit's up-down, with the range the table gives it.
HWND AttachBoundUpDown(HWND parent, int id);

// The cleanup boxes and mode buttons, read back into AppSettings before every save.
bool CleanupControlsExist();
void ReadCleanupControls();
// The settings' before-save hook: ReadCleanupControls while the controls exist.
void ReadCleanupControlsIfShown();
// A click on a mode button: the box's number stays with the mode it belonged to, then the
// row shows the new mode and the settings are saved.
void SwitchCleanMode();
CleanupMode SelectedCleanMode();
// The parameter row for the mode the buttons select (label, unit, range, which boxes show).
void UpdateModeControls();

// The flag a bound switch is drawn from (not the button's check state); null for any other id.
const bool* BoundSwitchFlag(int id);
// WM_COMMAND from a bound switch or mode button (acting on clicks only); false for any other id.
bool OnBoundControlCommand(int id, int code);

std::wstring GetControlText(HWND control);
int GetIntText(HWND control);
void SetIntText(HWND control, int value);

// The pure side, for the tests.

// A number box's text as a number: its first 31 characters read as a decimal integer
// (none gives 0), raised to `lowest`. Larger numbers than an up-down offers are kept.
int BoxNumber(const std::wstring& text, int lowest = INT_MIN);
// The text of the bound box with the given control id.
using BoxTextOf = std::function<std::wstring(int id)>;
// A cleanup box's number: its text, blanks around it aside, is decimal digits only (at most 31)
// for a number from `lowest` up to INT_MAX; anything else is none, never a guess.
std::optional<int> ValidBoxNumber(const std::wstring& text, int lowest);
// Takes the boxes that are read before each save (every box a start does not take) into `s`;
// the retention box goes to the number of the mode it shows and is not read in disk mode.
// A number box without a valid number leaves its field as it was; their ids are returned, so
// the window can show the kept value again. CleanMode and Retention then follow ShownCleanMode.
std::vector<int> TakeSavedBoxes(AppSettingsRecord& s, const BoxTextOf& textOf);
// A mode button click with `selected` checked: the retention box's text goes to the mode that
// was shown (unless it is no valid number), `selected` becomes the shown mode, and the number
// its box now shows is returned (none in disk mode, where the box is hidden).
std::optional<int> SwitchShownMode(AppSettingsRecord& s, const std::wstring& retentionText, CleanupMode selected);
