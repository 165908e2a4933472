#pragma once

#include <QString>

// One line on stderr, stamped with the time; lines of different threads never mix.
void logLine(const QString &text);

// A text from a client made fit for the log: control characters replaced, length capped.
QString loggable(const QString &text);
