// The vexa application's own part of the frame: its profile and hooks.
#pragma once

#include <cstdint>

// Identity texts, default ports and the -s option table into g_app and the
// start-up settings. Called by main before anything else.
void app_priv_profile();
