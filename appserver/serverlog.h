#pragma once

#include <QString>
#include <QStringView>

// One line on stderr, stamped with the time; lines of different threads never mix. Every
// character that is not printable goes out escaped (see logEscaped), so that no text can
// break a line, fake one or turn the rest of it around.
void logLine(const QString &text);

// A text from a client made fit for the log: its length capped.
QString loggable(const QString &text);

// The text with every character that is not printable written as \u{XXXX}: controls
// (C0, DEL, C1 with U+0085), line and paragraph separators, format characters (the bidi
// controls among them), unassigned code points and lone surrogates; a backslash is doubled.
QString logEscaped(QStringView text);
