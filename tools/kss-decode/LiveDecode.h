// kss-decode --connect: follows a TNC live (TCP or a serial port) through
// the session, printing one line per picture as it is written.
#pragma once

#include <QCoreApplication>

#include "CommandLine.h"

// Runs the live link the options describe and returns the exit status: 0
// when it ended and everything was written, 1 when anything could not be
// written, 3 when no connection was made.
int RunLive(const CommandLine& options, QCoreApplication& app);
