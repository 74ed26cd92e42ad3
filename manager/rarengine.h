#pragma once
// The RAR engine of the archive window (module Extraction): lists a RAR archive into the
// window's RAR list, or extracts it whole while the RAR progress window shows how far it got.
// The archive itself is read by platform/unrar.

#include <QString>

// How a run of ExtractionRAR ended.
enum class RarRunEnd {
    Refused, // the name test failed; the library was not called
    OpenFailed,
    Completed, // the loop ran to the end of the entries (or of the readable headers)
    Stopped, // STOP was pressed
    ExtractFailed, // an entry could not be extracted; the run ended there
};

// mode "ObtainList" or "Extract" (exact words). The engine reports to the user itself; the
// result only lets the progress window word its last message.
RarRunEnd ExtractionRAR(
    const QString& mode, const QString& archive, const QString& destFolder, const QString& password);

// A DOS date-time (decimal text of the 32-bit value) as "dd/mm/yyyy hh:mm"; a value that names no
// real moment gives its fields unformatted ("0/0/1980  0:0").
QString NiceDosDate(const QString& value);

// A byte count (decimal text) in bytes, kilo-, mega- or gigabytes: "1023 Octets", "1,5 Koct.".
QString NiceFileSize(const QString& value);
