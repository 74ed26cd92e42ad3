#pragma once
// Colour numbers of the window system and Qt colours. A number holds blue, green and red in its
// low 24 bits (0x00BBGGRR), or, with its top bit set, the index of a system colour, which is taken
// from the widget palette in use.

#include <QColor>
#include <QPalette>
#include <QtGlobal>
#include <optional>

// True for 0..0xFFFFFF and for the system colours that ColorFromNumber knows.
bool IsColorNumber(qint64 number);

// The palette role that stands for a system colour index, when it is a known one.
std::optional<QPalette::ColorRole> SystemColorRole(int index);

// The colour of a number; an invalid number gives an invalid QColor.
QColor ColorFromNumber(qint32 number, const QPalette& palette);

// The number of an RGB colour (alpha dropped).
qint32 NumberFromColor(const QColor& color);
