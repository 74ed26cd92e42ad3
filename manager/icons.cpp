#include "manager/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace
{

QPixmap canvas(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

QPixmap drawBox(int size)
{
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;
    p.scale(s, s);
    // Body and lid of a cardboard box.
    p.setPen(QPen(QColor(0x6b, 0x45, 0x1e), 1.2));
    p.setBrush(QColor(0xd9, 0xa4, 0x5b));
    p.drawRect(QRectF(4, 11, 24, 17));
    p.setBrush(QColor(0xe8, 0xbf, 0x80));
    QPainterPath lid;
    lid.moveTo(2, 11);
    lid.lineTo(8, 5);
    lid.lineTo(24, 5);
    lid.lineTo(30, 11);
    lid.closeSubpath();
    p.drawPath(lid);
    // The zip down the middle.
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    for (int y = 12; y < 27; y += 2) {
        p.drawLine(QLineF(14.5, y, 16, y));
        p.drawLine(QLineF(16, y + 1, 17.5, y + 1));
    }
    p.setBrush(QColor(0xb0, 0xb0, 0xb0));
    p.drawRect(QRectF(14, 24, 4, 4));
    return pm;
}

QPixmap drawBooks(int size)
{
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    const qreal s = size / 16.0;
    p.scale(s, s);
    p.setPen(QPen(Qt::black, 0.6));
    const QColor colours[] = { QColor(0xb0, 0x30, 0x30), QColor(0x30, 0x60, 0xb0), QColor(0x30, 0x90, 0x40) };
    for (int i = 0; i < 3; ++i) {
        p.setBrush(colours[i]);
        p.drawRect(QRectF(2 + i * 0.8, 10.5 - i * 4, 12 - i * 1.6, 3.5));
    }
    return pm;
}

QPixmap drawKeyOn(const QPixmap& base)
{
    QPixmap pm = base;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = pm.width() / 16.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.0));
    p.setBrush(QColor(0xf0, 0xc0, 0x20));
    p.drawEllipse(QRectF(7.5, 8.5, 4, 4));
    p.drawLine(QLineF(11.5, 10.5, 15.5, 10.5));
    p.drawLine(QLineF(14.5, 10.5, 14.5, 12.5));
    p.drawLine(QLineF(13, 10.5, 13, 12));
    return pm;
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64 })
        icon.addPixmap(drawBox(size));
    return icon;
}

QIcon RowIcon(const QStyle* style)
{
    return style->standardIcon(QStyle::SP_FileIcon);
}

QIcon RarRowIcon(const QStyle* style, int index)
{
    switch (index) {
    case 1:
        return style->standardIcon(QStyle::SP_FileIcon);
    case 2:
        return style->standardIcon(QStyle::SP_DirIcon);
    case 3: {
        QIcon icon;
        for (int size : { 16, 32 })
            icon.addPixmap(drawBooks(size));
        return icon;
    }
    case 4: {
        QIcon icon;
        const QIcon file = style->standardIcon(QStyle::SP_FileIcon);
        for (int size : { 16, 32 })
            icon.addPixmap(drawKeyOn(file.pixmap(size, size)));
        return icon;
    }
    default:
        return QIcon();
    }
}

QIcon ToolbarIcon(const QStyle* style, int index)
{
    switch (index) {
    case 1:
        return style->standardIcon(QStyle::SP_DialogOpenButton);
    case 2:
        return style->standardIcon(QStyle::SP_ArrowDown);
    case 3:
        return style->standardIcon(QStyle::SP_FileDialogNewFolder);
    case 4:
        return style->standardIcon(QStyle::SP_TrashIcon);
    case 5:
        return ProgramIcon();
    case 6:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case 7:
        return style->standardIcon(QStyle::SP_DialogHelpButton);
    case 8:
        return style->standardIcon(QStyle::SP_DialogCloseButton);
    default:
        return QIcon();
    }
}
