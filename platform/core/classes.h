/*
 * Gives the platform layer its basic vocabulary: the event sender type, key codes and the enums
 * for closing, window state and cursor.
 */
#pragma once

#include "platform/core/core_global.h"

#include <QFlags>
#include <QObject>
#include <QtGlobal>

// The sender type of every event handler.
using TObject = QObject;

using Word = quint16;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCursor { crDefault, crHourGlass };

// One bit for each key, so that held keys combine: Shift with Ctrl is 0x1 | 0x4 = 0x5.
enum class TShiftStateFlag { ssShift = 0x1, ssAlt = 0x2, ssCtrl = 0x4 };
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// Virtual key codes of the platform, as the key handlers receive them.
namespace VK {
constexpr Word Back = 8;
constexpr Word Tab = 9;
constexpr Word Return = 13;
constexpr Word Shift = 16;
constexpr Word Control = 17;
constexpr Word Menu = 18;
constexpr Word Escape = 27;
constexpr Word Space = 32;
constexpr Word Prior = 33;
constexpr Word Next = 34;
constexpr Word End = 35;
constexpr Word Home = 36;
constexpr Word Left = 37;
constexpr Word Up = 38;
constexpr Word Right = 39;
constexpr Word Down = 40;
constexpr Word Insert = 45;
constexpr Word Delete = 46;
constexpr Word F1 = 112;
constexpr Word F8 = 119;
constexpr Word F9 = 120;
constexpr Word F12 = 123;
} // namespace VK

// Lets a TCloseAction be stored in a QVariant and named to Qt's meta-type system, which handlers
// called through the meta-object may rely on.
Q_DECLARE_METATYPE(TCloseAction)
