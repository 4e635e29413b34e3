#pragma once

#include "console/operator_aids.h"

class TIniFile;

// The window's keys, read once at start-up and handed to the window (TMainForm::BeginStartUp).
// The member initialisers are the defaults.
struct TConsoleSettings {
    // "play_sound" (section setup): play the arrival sound when a task comes on display.
    bool PlaySound = true;
    // Section "operator".
    TOperatorAids Aids;

    // The keys as Ini gives them, defaults for what is missing or not a number.
    static TConsoleSettings Read(const TIniFile& Ini);
};
