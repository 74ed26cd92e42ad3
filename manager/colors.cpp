#include "manager/colors.h"

namespace
{

constexpr quint32 SystemFlag = 0x80000000u;

} // namespace

std::optional<QPalette::ColorRole> SystemColorRole(int index)
{
    // The window system's colour indexes, each to the palette role that plays its part here.
    switch (index) {
    case 0: // scroll bars
        return QPalette::Button;
    case 1: // desktop
        return QPalette::Dark;
    case 2: // active caption
        return QPalette::Highlight;
    case 3: // inactive caption
        return QPalette::Mid;
    case 4: // menu
        return QPalette::Window;
    case 5: // window background
        return QPalette::Base;
    case 6: // window frame
        return QPalette::Shadow;
    case 7: // menu text
        return QPalette::WindowText;
    case 8: // window text
        return QPalette::Text;
    case 9: // caption text
        return QPalette::HighlightedText;
    case 10: // active border
    case 11: // inactive border
        return QPalette::Window;
    case 12: // application workspace
        return QPalette::Dark;
    case 13: // highlight
        return QPalette::Highlight;
    case 14: // highlighted text
        return QPalette::HighlightedText;
    case 15: // button face
        return QPalette::Button;
    case 16: // button shadow
        return QPalette::Dark;
    case 17: // grey text
        return QPalette::PlaceholderText;
    case 18: // button text
        return QPalette::ButtonText;
    case 19: // inactive caption text
        return QPalette::WindowText;
    case 20: // button highlight
        return QPalette::Light;
    case 21: // 3-D dark shadow
        return QPalette::Shadow;
    case 22: // 3-D light
        return QPalette::Midlight;
    case 23: // tooltip text
        return QPalette::ToolTipText;
    case 24: // tooltip background
        return QPalette::ToolTipBase;
    case 26: // hot-tracked item
        return QPalette::Link;
    case 27: // gradient of the active caption
        return QPalette::Highlight;
    case 28: // gradient of the inactive caption
        return QPalette::Mid;
    case 29: // menu highlight
        return QPalette::Highlight;
    case 30: // menu bar
        return QPalette::Window;
    default:
        return std::nullopt;
    }
}

bool IsColorNumber(qint64 number)
{
    if (number >= 0 && number <= 0xFFFFFF)
        return true;
    if (number < 0 && number >= qint64(INT32_MIN)) {
        const quint32 bits = static_cast<quint32>(static_cast<qint32>(number));
        const quint32 index = bits & ~SystemFlag;
        return index <= 30 && SystemColorRole(static_cast<int>(index)).has_value();
    }
    return false;
}

QColor ColorFromNumber(qint32 number, const QPalette& palette)
{
    if (!IsColorNumber(number))
        return QColor();
    const quint32 bits = static_cast<quint32>(number);
    if (bits & SystemFlag)
        return palette.color(QPalette::Active, *SystemColorRole(static_cast<int>(bits & ~SystemFlag)));
    return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

qint32 NumberFromColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return static_cast<qint32>(quint32(rgb.red()) | (quint32(rgb.green()) << 8) | (quint32(rgb.blue()) << 16));
}
