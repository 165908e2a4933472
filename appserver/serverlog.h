#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// One line on stderr, stamped with the time; lines of different threads never mix. Every
// character that is not printable goes out escaped (see logEscaped), so that no text can
// break a line, fake one or turn the rest of it around.
// Lines are written by a thread of their own, so that a log read too slowly stalls nothing;
// flushLog() waits until they are out.
void logLine(const QString &text);
void flushLog();
// The line as it goes out: prefix, local time, escaped text and the line end.
QByteArray stamped(const QString &text, qint64 msecsSinceEpoch);

// A text from a client made fit for the log: its length capped.
QString loggable(const QString &text);

// The text with every character that is not printable written as \u{XXXX}: controls
// (C0, DEL, C1 with U+0085), line and paragraph separators, format characters (the bidi
// controls among them), unassigned code points and lone surrogates; a backslash is doubled.
QString logEscaped(QStringView text);
