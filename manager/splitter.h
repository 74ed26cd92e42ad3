#pragma once
// The file splitter and joiner of Module1: cuts a file into numbered pieces (manager/pieceset.h)
// and joins a set of pieces back, reporting in message boxes and refreshing the splitter window's
// file list when it is open.

#include <QString>
#include <QtGlobal>

class QWidget;

// With flag true the part of path behind its last separator ("/" or "\"), the whole path when it
// has none; with flag false the part up to and including it, empty text when it has none.
QString PathPart(const QString& path, bool flag);

// Writes the piece set of the file at path into its folder, pieces of K kilobytes.
void DecoupeFichier(const QString& path, qint32 K, QWidget* parent = nullptr);

// Joins the set whose first piece is at path into its folder.
void RestitueFichiers(const QString& path, QWidget* parent = nullptr);

// Texts of the size label: " 1.5 K.Octets" for 1536 bytes.
QString SizeLabelText(qint64 bytes);
