// The facts line and the health it shows, on the window's own timer.
#pragma once

#include <windows.h>

#include "app/health.h"

// Timer 4 and every server start or stop: reads the facts, shows them and the health they make.
void RefreshHealth();
// The owner asked for a stop: the next turn to stopped pops no balloon.
void ExpectOwnerStop();
// The health last shown; the facts line also warns (attention colour) of a default password.
Health ShownHealth();
// The facts line's place: right of the settings rows, as wide as the client leaves.
RECT FactsRect(int clientW);
