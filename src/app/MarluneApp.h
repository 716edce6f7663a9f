#pragma once

// Process entry after the display check: the two command-line modes or the normal start. The wiring of every
// service lives here; the delegate (app/MarluneDelegate.h) starts and stops them.
int runMarlune(int argc, char** argv);
