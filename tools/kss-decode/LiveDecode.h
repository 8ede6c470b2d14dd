// kss-decode --connect: follows a KISS TCP TNC live through the session
// library, printing one line per picture as it is written.
#pragma once

// True when the arguments ask for a live session (they hold --connect
// before any "--").
bool IsLiveCommand(int argc, char** argv);

// Runs the live session the arguments describe and returns the exit status:
// 0 when the session ended and everything was written, 1 when anything
// could not be written, 2 for a usage error, 3 when no connection was made.
int RunLiveCommand(int argc, char** argv);
