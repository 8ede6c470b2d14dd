// kss-decode --connect: follows a TNC live (TCP or a serial port) through
// the session, printing one line per picture as it is written.
#pragma once

#include <QCoreApplication>

#include "CommandLine.h"

// Runs the live link the options describe and returns the exit status: 0
// when the peer closed it (or a signal ended it) and everything was
// written, 1 when anything could not be written, 3 when no connection was
// made, 4 when the connection ended by a failure (a timeout, an error).
int RunLive(const CommandLine& options, QCoreApplication& app);
