#pragma once
// Texts of a ZIP entry's sizes and saving, shared by the ZIP list and the properties dialog.

#include <QLocale>
#include <QString>
#include <cmath>
#include <limits>

// "###,###": digits grouped by thousands with the locale's separator, nothing at all for 0.
inline QString GroupedSize(quint64 size)
{
    return size == 0 ? QString() : QLocale().toString(static_cast<qulonglong>(size));
}

// The saving in per cent, (1 - compressed / size) x 100 rounded half to even; 0 for an empty
// entry, negative when the entry grew. Worked out on the full 64-bit sizes.
inline qint64 SavingPercent(quint64 compressed, quint64 size)
{
    if (size == 0)
        return 0;
    const double rate = std::nearbyint((1.0 - static_cast<double>(compressed) / static_cast<double>(size)) * 100.0);
    // A packed size some 10^17 times the size would not fit: the lowest value stands for it.
    constexpr double lowest = -9223372036854775808.0;
    return rate <= lowest ? std::numeric_limits<qint64>::min() : static_cast<qint64>(rate);
}

inline QString SavingText(quint64 compressed, quint64 size)
{
    return QString::number(SavingPercent(compressed, size)) + QLatin1Char('%');
}
